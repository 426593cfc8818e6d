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

// True only when `socket` is a connected Unix socket whose peer runs as this user and whose
// executable (/proc/PID/exe) is in the requirement's list. Every failure is false; nothing
// is logged and the socket is left as it was. Any thread.
bool peer_meets_requirement(int socket, const PeerRequirement& requirement);

}  // namespace kestrava::platform
