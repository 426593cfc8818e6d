// Peer check through SO_PEERCRED, a pidfd of the peer and the peer's /proc entry.
#include "kestrava/platform/peer_check.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

// Linux 6.5 and later; Debian 12's headers predate it.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace kestrava::platform {
namespace {

// The process id that a pidfd stands for, from its fdinfo; -1 once the process has ended.
long pid_of_pidfd(int pidfd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("Pid:", 0) != 0) continue;
        std::size_t at = 4;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        long pid = -1;
        auto [end, ec] = std::from_chars(line.data() + at, line.data() + line.size(), pid);
        return ec == std::errc() ? pid : -1;
    }
    return -1;
}

}  // namespace

PeerProcess peer_process(int socket) {
    PeerProcess peer;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return peer;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    int pidfd = -1;
    len = sizeof pidfd;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) == 0 && len == sizeof pidfd && pidfd >= 0) {
        peer.pidfd = pidfd;
    }
    return peer;
}

bool peer_meets_requirement(int socket, const PeerRequirement& requirement) {
    PeerProcess peer = peer_process(socket);
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{peer.pidfd};
    if (peer.pid <= 0 || peer.uid != getuid()) return false;
    return process_meets_requirement(peer.pid, peer.pidfd, requirement);
}

bool process_meets_requirement(long pid, int pidfd, const PeerRequirement& requirement) {
    if (pid <= 0) return false;
    // The pidfd names the very process meant: it must still be that process, under that id,
    // both before and after its executable is read, or the id may have been reused.
    if (pidfd >= 0 && pid_of_pidfd(pidfd) != pid) return false;

    std::error_code ec;
    // A replaced or deleted executable reads as "... (deleted)" and so matches nothing.
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || exe.empty()) return false;
    if (pidfd >= 0 && (pid_of_pidfd(pidfd) != pid || syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0)) {
        return false;
    }
    for (const auto& allowed : requirement.executables) {
        auto resolved = std::filesystem::weakly_canonical(allowed, ec);
        if (!ec && resolved.is_absolute() && resolved == exe) return true;
    }
    return false;
}

}  // namespace kestrava::platform
