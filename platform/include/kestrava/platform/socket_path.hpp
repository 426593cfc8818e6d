// Paths of the local sockets. A socket that would lie too deep for a socket address gets a
// short, stable path under the caches folder; the application and the native host must
// compute the same bytes, so this rule is the only place that makes such a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrava::platform {

// Joined paths of this many bytes or more are shortened.
inline constexpr std::size_t kSocketPathLimit = 104;

// FNV-1a, 64 bits, over the bytes.
std::uint64_t fnv1a_64(std::string_view bytes) noexcept;

// `folder` / `name`, or, when that is kSocketPathLimit bytes or longer and a caches folder is
// known, caches / "<bundle id>.sockets" / short name (the folder's FNV-1a hash in 16 hex
// digits, then ".sock" for "bridge.sock", else "." and the name). Touches no file.
std::filesystem::path socket_path(const std::optional<std::filesystem::path>& caches,
                                  const std::filesystem::path& folder, std::string_view name);

// The browser bridge's socket: the XDG data folder + bundle id + "bridge.sock", shortened under
// the caches folder as above. Reads only HOME, XDG_DATA_HOME and XDG_CACHE_HOME (the
// application's own data-folder override does not move it), so the application and the native
// host arrive at the same bytes. None without a home folder. Any thread.
std::optional<std::filesystem::path> bridge_socket_path();

}  // namespace kestrava::platform
