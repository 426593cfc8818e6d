// What the bridge's threads ask the main thread to do, the channel that carries it there and
// the handling of each event. The handling is Qt-free over a table of actions that the
// start-up fills; the pump that drains the channel on the main thread is a QObject.
#pragma once

#include <QObject>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command/pairing.hpp"
#include "kestrava/bridge/hub.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::bridge {

namespace event {
struct Activity {};
struct Copy {
    vault::SecretString text;
    bool concealed = false;
};
struct ShowApp {};
// A parsed http or https page address, or none.
struct ShowPage {
    std::optional<std::string> page;
};
struct ItemSaved {};
struct PairingPrompt {
    std::optional<PairingPromptInfo> request;
};
}  // namespace event

using BridgeEvent = std::variant<event::Activity, event::Copy, event::ShowApp, event::ShowPage,
                                 event::ItemSaved, event::PairingPrompt>;

// Many senders on any thread, one receiver on the main thread, in order. Sending never waits;
// an event that cannot be queued (closed channel, full queue) is dropped, a copy text zeroed.
class BridgeEventChannel {
  public:
    static constexpr std::size_t kCapacity = 1024;

    // `wake` runs on the sender's thread after each queued event; it must not block.
    explicit BridgeEventChannel(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    bool send(BridgeEvent event);
    // Every queued event, oldest first.
    std::vector<BridgeEvent> take_all();
    void close();
    void set_wake(std::function<void()> wake);

  private:
    std::mutex lock_;
    std::deque<BridgeEvent> queue_;
    bool closed_ = false;
    std::function<void()> wake_;
};

// The services the events use, each on the main thread.
struct BridgeEventActions {
    std::function<void()> record_activity;
    std::function<void(vault::SecretString text, bool concealed)> copy_to_clipboard;
    std::function<void()> bring_app_forward;
    std::function<void(const std::string& page)> set_requested_site;
    // After an extension saved an item: the windows reread the vault, then a sync run.
    std::function<void()> notify_vault_changed;
    std::function<void()> request_sync;
    // The command window's pairing notice: read and replaced.
    std::function<std::optional<command::PairingRequest>()> pairing_notice;
    std::function<void(std::optional<command::PairingRequest>)> set_pairing_notice;
};

// Carries out one event.
void handle_bridge_event(const BridgeEventActions& actions, BridgeEvent event);

// Drains the channel on the thread it lives on (the main thread), one event at a time.
class BridgeEventPump : public QObject {
  public:
    BridgeEventPump(std::shared_ptr<BridgeEventChannel> channel, BridgeEventActions actions,
                    QObject* parent = nullptr);
    ~BridgeEventPump() override;

  private:
    void drain();

    std::shared_ptr<BridgeEventChannel> channel_;
    BridgeEventActions actions_;
};

}  // namespace kestrava::bridge
