// The socket path rule shared by the application and the native-messaging host.
#include "kestrava/platform/socket_path.hpp"

#include <cstdio>
#include <string>

#include "kestrava/platform/paths.hpp"

namespace kestrava::platform {

// Picks the path of a socket, moving it to a short hashed name under the caches folder when the
// plain one reaches kSocketPathLimit. The FNV-1a hash of the folder stands in for the folder, so
// both ends must hash the same bytes to meet. Unsigned bytes keep values from 0x80 up from being
// sign-extended.
std::uint64_t fnv1a_64(std::string_view bytes) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::filesystem::path socket_path(const std::optional<std::filesystem::path>& caches,
                                  const std::filesystem::path& folder, std::string_view name) {
    std::filesystem::path joined = folder / std::filesystem::path(std::string(name));
    // Without a caches folder even a long path is returned as it is.
    if (!caches || joined.native().size() < kSocketPathLimit) return joined;

    // Sixteen hex digits and the closing zero.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(fnv1a_64(folder.native())));
    std::string file = digits;
    if (name == "bridge.sock") {
        file += ".sock";
    } else {
        file += '.';
        file += name;
    }
    return *caches / (std::string(kBundleId) + ".sockets") / file;
}

std::optional<std::filesystem::path> bridge_socket_path() {
    auto home = home_folder();
    // A home is required even when XDG_DATA_HOME is set.
    if (!home) return std::nullopt;
    return socket_path(caches_folder(), data_home(*home) / kBundleId, "bridge.sock");
}

}  // namespace kestrava::platform
