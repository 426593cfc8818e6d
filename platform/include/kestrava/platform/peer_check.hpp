// Whether the process at the other end of a local socket is one of our own programs: the
// same user, running an executable from an allow list (this system's stand-in for a
// code-signing requirement).
#pragma once

#include <filesystem>
#include <vector>

namespace kestrava::platform {

struct PeerRequirement {
    // Absolute paths of the executables that may connect; compared after resolving links.
    std::vector<std::filesystem::path> executables;
};

// The kernel's record of the process at the other end of a Unix socket, taken when it
// connected (or, seen from a client, when the server listened).
struct PeerProcess {
    long pid = -1;
    long uid = -1;
    // A pidfd of that process (SO_PEERPIDFD, Linux 6.5 and later), owned by the caller; -1
    // where the kernel has none to give.
    int pidfd = -1;
};
[[nodiscard]] PeerProcess peer_process(int socket);

// True only when `socket` is a connected Unix socket whose peer runs as this user and whose
// executable (/proc/PID/exe) is in the requirement's list. Where the kernel gives a pidfd of
// the peer, the process read is checked to be the one that connected (a process id reused
// after the peer ended is refused). A peer that replaces its own program (exec) after
// connecting keeps its process and is judged by the program it runs when checked, as
// process_meets_requirement judges it. Every
// failure is false; nothing is logged and the socket is left as it was. Any thread.
bool peer_meets_requirement(int socket, const PeerRequirement& requirement);

// True only when process `pid` runs an executable in the requirement's list. The same program
// still counts once its file has no name left ("(deleted)": replaced by a package upgrade or a
// rebuild while it runs), and, for a program in an install folder ("<install>/bin/<name>" beside
// the marker "kestrava.bundle"), once the updater has moved that folder aside to put a new copy
// in its place ("<install's parent>/.kestrava-update-N/previous/bin/<name>", deleted or not):
// the running copy stays the same program until it restarts. With a pidfd of that process
// (>= 0), it must still stand for `pid` before and after the executable is read. The caller
// keeps the pidfd. Any thread.
bool process_meets_requirement(long pid, int pidfd, const PeerRequirement& requirement);

}  // namespace kestrava::platform
