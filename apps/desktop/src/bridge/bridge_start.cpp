/*
 * Brings the bridge up in a fixed order: folders, pairing store, shared record and hub, then the
 * socket, and only after a successful bind the accept thread, the pump and the globals. A failure
 * up to the bind therefore leaves no thread running and no global set. The accept thread starts
 * before the pump exists; events sent in between wait in the channel for the pump's first drain.
 * The callbacks given to other parts of the application hold the hub weakly and cope with its
 * absence.
 */
#include "bridge/bridge_start.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>

#include "bridge/bridge_global.hpp"
#include "bridge/bridge_service.hpp"
#include "bridge/bridge_status.hpp"
#include "bridge/browser_bridge.hpp"
#include "command/pairing.hpp"
#include "kestrava/platform/socket_path.hpp"
#include "shell/shell_state.hpp"
#include "usage/track_event.hpp"

namespace kestrava::bridge {
namespace {

void say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Creates the folder with its parents and makes it private. A folder that was already there is
// changed only when it is the application's own: the data folder's parent can be any folder a
// user named (their home, /tmp), and taking other users' access to it is not ours to do.
bool private_folder(const std::filesystem::path& folder, bool existing_is_ours) {
    std::error_code error;
    // Noted before the folder is created, since afterwards a new folder and an old one look alike.
    const bool existed = std::filesystem::is_directory(folder, error);
    error.clear();
    std::filesystem::create_directories(folder, error);
    // `create_directories` leaves the mode to the umask, so 0700 is set separately. Parents
    // created on the way keep the mode they got.
    if (!error && (existing_is_ours || !existed) && ::chmod(folder.c_str(), 0700) != 0)
        error = std::error_code(errno, std::generic_category());
    if (error) say(std::string(kCannotConnect) + error.message() + "\n");
    return !error;
}

command::BridgeAnswer to_answer(int outcome) {
    switch (outcome) {
        case kPaired:
            return command::BridgeAnswer::Paired;
        case kRefused:
            return command::BridgeAnswer::Refused;
        case kFailed:
            return command::BridgeAnswer::Failed;
        default:
            // Any other outcome reads as nothing pending, the same answer the pairing callback
            // gives once the hub is gone.
            return command::BridgeAnswer::NothingPending;
    }
}

}  // namespace

bool start_bridge(globals::Globals& globals, BridgeStartInput input) {
    // A bare relative name has no parent: `data` gives ".", while `/srv/app/data` gives
    // `/srv/app`. The pairings file goes into this parent, beside the data folder and not inside
    // it.
    const auto parent =
        input.data_dir.has_parent_path() ? input.data_dir.parent_path() : std::filesystem::path(".");
    const auto socket = input.socket_path ? input.socket_path : platform::bridge_socket_path();
    if (!socket) {
        say(std::string(kCannotConnect) + "no home folder\n");
        return false;
    }
    // The socket's folder is the application's own; by default the data folder's parent is the same.
    if (!private_folder(parent, false) || !private_folder(socket->parent_path(), true)) return false;

    auto store = std::make_shared<PairingStore>(parent / kPairingsFile, load_pairings(parent / kPairingsFile),
                                                std::move(input.writer));
    auto shared = std::make_shared<BridgeShared>();
    shared->vault_path = input.data_dir / "vault.sqlite";
    shared->device_path = input.data_dir / "device.json";
    shared->events = std::make_shared<BridgeEventChannel>();
    shared->confirmer = std::move(input.confirmer);
    auto hub = std::make_shared<BridgeHub>(
        input.limits, std::make_unique<AppBridgeService>(shared, std::move(input.peer_allowed)), store);

    auto listener = bind_bridge_listener(*socket);
    if (!listener) {
        // A socket already in use gets a line of its own; any other bind failure is reported with
        // its message.
        if (listener.error().kind == BindFailure::InUse)
            say(kOtherCopy);
        else
            say(std::string(kCannotConnect) + listener.error().message + "\n");
        return false;
    }
    // Nothing joins this thread. Its own copy of the pointer keeps the hub alive for as long as it
    // runs.
    std::thread(serve_bridge_socket, hub, *listener).detach();

    // The pump lives as long as the globals.
    new BridgeEventPump(shared->events, std::move(input.actions), &globals);
    // The empty shortcut and the dark theme are placeholders. `watch_bridge_state` looks this
    // global up and fills them in, so it has to come after this line.
    globals.set(Bridge{hub, shared, input.vault_status, {}, false, input.submit_after_fill});
    watch_bridge_state(globals);
    std::weak_ptr<BridgeHub> weak = hub;
    globals.set(command::actions::BrowserBridgeLink{std::make_shared<HubBrowserBridge>(weak)});
    auto* hooks = globals.try_get<shell::ShellHooks>();
    // Made only when absent: replacing an existing `ShellHooks` would lose the hooks others have
    // already put there.
    if (hooks == nullptr) hooks = &globals.set(shell::ShellHooks{});
    hooks->ask_browser_popup = [weak](pid_t browser) { return ask_browser_popup(weak, browser); };
    auto& pairing = globals.set(command::PairingBridge{});
    pairing.answer = [weak](std::uint32_t number, bool accept, std::int64_t now_ms) {
        auto hub = weak.lock();
        if (!hub) return command::BridgeAnswer::NothingPending;
        const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms));
        return to_answer(answer_pairing_request(*hub, number, accept, now));
    };
    pairing.track_event = [](std::string_view event) { usage::track_named_event(event); };
    return true;
}

}  // namespace kestrava::bridge
