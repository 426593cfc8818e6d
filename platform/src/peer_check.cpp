// Peer check through SO_PEERCRED and the peer's /proc entry.
#include "kestrava/platform/peer_check.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace kestrava::platform {

bool peer_meets_requirement(int socket, const PeerRequirement& requirement) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    if (cred.pid <= 0 || cred.uid != getuid()) return false;

    std::error_code ec;
    // A replaced or deleted executable reads as "... (deleted)" and so matches nothing.
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(cred.pid) + "/exe", ec);
    if (ec || exe.empty()) return false;
    for (const auto& allowed : requirement.executables) {
        auto resolved = std::filesystem::weakly_canonical(allowed, ec);
        if (!ec && resolved.is_absolute() && resolved == exe) return true;
    }
    return false;
}

}  // namespace kestrava::platform
