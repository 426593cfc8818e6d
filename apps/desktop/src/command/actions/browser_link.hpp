// What choosing an item needs of the world outside the window: the browser extensions' live
// connections, the system's opener of web addresses and the queue of waiting
// verification-code links. Each is an interface its own subsystem implements. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/totp/totp_record.hpp"

namespace kestrava::command::actions {

// A live browser-extension connection as a snapshot shows it.
struct BridgeConnectionInfo {
    std::optional<std::string> ready_pairing;               // the pairing id once it may receive events
    std::pair<std::int64_t, std::int64_t> last_activity{};  // seconds, nanoseconds
};

class BrowserBridge {
  public:
    virtual ~BrowserBridge() = default;
    // The live connections, taken under the connection list's lock.
    [[nodiscard]] virtual std::vector<BridgeConnectionInfo> connections() const = 0;
    // Seals the message for the connection at `index` of the last snapshot; true when written.
    virtual bool send(std::size_t index, std::string_view message) = 0;
    // True when some connection waits for a page to be filled.
    [[nodiscard]] virtual bool fill_waiting() const = 0;
};

// The application global through which the window reaches the bridge server's connections;
// absent while no bridge server runs.
struct BrowserBridgeLink {
    static constexpr std::string_view kGlobalName = "kestrava::command::actions::BrowserBridgeLink";
    std::shared_ptr<BrowserBridge> bridge;
};

class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // Opens the address with the system's default handler; false when it could not start.
    virtual bool open_url(std::string_view url) = 0;
};

// A waiting verification-code link: its code settings and its two labels.
struct CodeLink {
    vault::TotpRecord totp;
    vault::SecretString issuer;
    vault::SecretString account_name;
};

class CodeLinkQueue {
  public:
    virtual ~CodeLinkQueue() = default;
    [[nodiscard]] virtual std::optional<CodeLink> oldest() const = 0;
    virtual void drop_oldest() = 0;
    [[nodiscard]] virtual std::size_t size() const = 0;
};

// The `fill_page` event for the extensions, compact JSON in a zeroing buffer.
[[nodiscard]] vault::SecretString fill_page_message(const vault::ItemId& item, std::string_view url,
                                                    const std::optional<std::string>& open, bool submit,
                                                    bool new_tab);

}  // namespace kestrava::command::actions
