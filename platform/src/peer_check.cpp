// Peer check through SO_PEERCRED, a pidfd of the peer and the peer's /proc entry.
#include "kestrava/platform/peer_check.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>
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

// The updater's names (sync/updates): the marker of an install folder, and where its previous
// copy waits beside it while a new one is put in place.
constexpr std::string_view kBundleMarker = "kestrava.bundle";
constexpr std::string_view kWorkFolderPrefix = ".kestrava-update-";
constexpr std::string_view kPreviousFolder = "previous";
constexpr std::string_view kDeletedSuffix = " (deleted)";

// Whether `folder` is "<prefix><decimal digits>".
bool is_work_folder(const std::string& folder) {
    if (folder.size() <= kWorkFolderPrefix.size() || !folder.starts_with(kWorkFolderPrefix)) return false;
    for (std::size_t i = kWorkFolderPrefix.size(); i < folder.size(); ++i)
        if (folder[i] < '0' || folder[i] > '9') return false;
    return true;
}

// Whether `exe` (a process's executable as /proc names it, without the deleted suffix) is the
// program that `allowed` names: that file, or the copy of it that an update of the install
// folder holding `allowed` moved aside ("<folder's parent>/.kestrava-update-N/previous/...").
bool is_program(const std::filesystem::path& exe, const std::filesystem::path& allowed) {
    if (exe == allowed) return true;
    // allowed = <install>/bin/<program>, the install folder marked as one.
    const auto bin = allowed.parent_path();
    const auto install = bin.parent_path();
    std::error_code ec;
    if (bin.filename() != "bin" || install.empty() ||
        !std::filesystem::is_regular_file(install / kBundleMarker, ec))
        return false;
    const auto work = exe.parent_path().parent_path().parent_path();
    return exe.filename() == allowed.filename() && exe.parent_path().filename() == "bin" &&
           exe.parent_path().parent_path().filename() == kPreviousFolder &&
           work.parent_path() == install.parent_path() && is_work_folder(work.filename().string());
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
    if (getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) == 0 && len == sizeof pidfd &&
        pidfd >= 0) {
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
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    auto exe = std::filesystem::read_symlink(link, ec);
    if (ec || exe.empty()) return false;
    // An executable replaced or deleted while it runs (a package upgrade, an update of the install
    // folder) reads as "<path> (deleted)". A file may carry that suffix in its real name: it is
    // that file when the name stands for the very file the process runs.
    std::string text = exe.string();
    if (text.ends_with(kDeletedSuffix)) {
        struct stat running {};
        struct stat named {};
        if (::stat(link.c_str(), &running) != 0) return false;
        const bool real_name = ::stat(text.c_str(), &named) == 0 && named.st_dev == running.st_dev &&
                               named.st_ino == running.st_ino;
        if (!real_name) exe = text.substr(0, text.size() - kDeletedSuffix.size());
    }
    if (pidfd >= 0 &&
        (pid_of_pidfd(pidfd) != pid || syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0)) {
        return false;
    }
    for (const auto& allowed : requirement.executables) {
        auto resolved = std::filesystem::weakly_canonical(allowed, ec);
        if (!ec && resolved.is_absolute() && is_program(exe, resolved)) return true;
    }
    return false;
}

}  // namespace kestrava::platform
