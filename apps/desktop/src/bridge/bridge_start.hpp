// Start-up of the browser bridge: the private folders, the paired extensions, the server's
// shared record, the socket and its accept thread, the `Bridge` global, the main-thread pump of
// the bridge's events and the owner's answer to a pairing request. Main thread.
#pragma once

#include <filesystem>
#include <functional>

#include "bridge/bridge_events.hpp"
#include "globals/globals.hpp"
#include "kestrava/bridge/owner_check.hpp"
#include "kestrava/bridge/pairings.hpp"

namespace kestrava::bridge {

inline constexpr std::string_view kCannotConnect = "kestrava: the browser extension can't connect: ";
inline constexpr std::string_view kOtherCopy =
    "kestrava: another copy of Kestrava serves the browser extension; this one runs without it\n";

struct BridgeStartInput {
    std::filesystem::path data_dir;
    // None: the platform's path of the bridge socket.
    std::optional<std::filesystem::path> socket_path;
    PrivateFileWriter writer;
    std::function<bool(int socket)> peer_allowed;
    BridgeEventActions actions;
    HubLimits limits;
    // 0 no vault on this computer, 1 locked, 2 open.
    std::uint8_t vault_status = 0;
    // The `submitAfterFill` setting.
    bool submit_after_fill = true;
    // Asks the owner before a passkey is used or created; none answers those requests
    // touch_id_failed.
    std::shared_ptr<OwnerConfirmer> confirmer;
};

// True when the server runs; otherwise one line on standard error says why and start-up goes on.
bool start_bridge(globals::Globals& globals, BridgeStartInput input);

}  // namespace kestrava::bridge
