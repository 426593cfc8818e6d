// The command window's way to the browser extensions: the bridge server's live connections as
// the window reads them and sealed sends to them. Main thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <vector>

#include "command/actions/browser_link.hpp"
#include "kestrava/bridge/hub.hpp"
#include "shell/shell_state.hpp"

namespace kestrava::bridge {

class HubBrowserBridge final : public command::actions::BrowserBridge {
  public:
    explicit HubBrowserBridge(std::weak_ptr<BridgeHub> hub) : hub_(std::move(hub)) {}

    // A connection is ready once its extension has sent a sealed request in its session: only
    // then may anything be sealed towards it. The time is that of its latest request.
    [[nodiscard]] std::vector<command::actions::BridgeConnectionInfo> connections() const override;
    // Queues the sealed message for the connection; false when it is no confirmed session, has
    // gone, or the index lies outside the last snapshot.
    bool send(std::size_t index, std::string_view message) override;
    // No request of the extension leaves a page waiting for the window to fill.
    [[nodiscard]] bool fill_waiting() const override { return false; }

  private:
    std::weak_ptr<BridgeHub> hub_;
    mutable std::vector<std::shared_ptr<BridgeConnection>> snapshot_;
};

// The global shortcut's browser branch: sends {"type":"open_popup"} to one confirmed session of
// the browser whose process is `browser`, the one whose extension made a request last (another
// only when that send fails: each session that takes it opens a popup of its own); whether one
// took it and whether that one has made a request since; none once the server is gone.
[[nodiscard]] std::optional<shell::PopupAsked> ask_browser_popup(const std::weak_ptr<BridgeHub>& hub,
                                                                 pid_t browser);

}  // namespace kestrava::bridge
