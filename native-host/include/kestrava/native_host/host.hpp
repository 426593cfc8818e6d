// The whole run of `kestrava-native-host`: a browser starts it for the browser extension; it
// admits only a known browser as its parent, then relays frames between the browser's pipes and
// the application's bridge socket, or, when the application is not reachable, starts it at the
// extension's request. Reads no file and no environment beyond the folders of the socket path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrava/platform/peer_check.hpp"

namespace kestrava::native_host {

inline constexpr std::string_view kRefusal = "kestrava-native-host: only a browser may start this program\n";

// The browsers that may start the host (their executables as installed by their packages);
// a test build adds the project's own test program.
[[nodiscard]] platform::PeerRequirement allowed_parents();

// True only when the parent process runs one of `parents` and is still this process's parent
// after the check (a parent that ended meanwhile is refused).
[[nodiscard]] bool parent_is_allowed(const platform::PeerRequirement& parents);

// Starts `kestrava` from the host's folder in a session of its own, its standard streams on the
// null device, without waiting for it. The error text says why it did not start.
[[nodiscard]] std::expected<void, std::string> launch_app(const std::filesystem::path& own_executable);

// The run after SIGPIPE is ignored: the exit status (0 on a clean end or a started application,
// 1 otherwise). Standard output carries frames only; standard error only the refusal.
[[nodiscard]] int host_main(const platform::PeerRequirement& parents);

}  // namespace kestrava::native_host
