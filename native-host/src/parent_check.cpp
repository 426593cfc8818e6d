// The parent check: the process that started the host must run a known browser's executable.
#include <sys/syscall.h>
#include <unistd.h>

#include "kestrava/native_host/host.hpp"

namespace kestrava::native_host {

platform::PeerRequirement allowed_parents() {
    platform::PeerRequirement parents{{
        "/usr/lib/chromium/chromium",
        "/opt/google/chrome/chrome",
        "/opt/google/chrome-beta/chrome",
        "/opt/google/chrome-unstable/chrome",
        "/opt/google/chrome-for-testing/chrome",
        "/opt/brave.com/brave/brave",
        "/opt/microsoft/msedge/msedge",
        "/opt/microsoft/msedge-beta/msedge",
        "/opt/microsoft/msedge-dev/msedge",
        "/opt/vivaldi/vivaldi-bin",
    }};
    // Set only by the test build's CMake option, so an installed host never admits them.
#ifdef KESTRAVA_NATIVE_HOST_TEST_PARENTS
    for (const char* test_program : {KESTRAVA_NATIVE_HOST_TEST_PARENTS})
        parents.executables.emplace_back(test_program);
#endif
    return parents;
}

bool parent_is_allowed(const platform::PeerRequirement& parents) {
    const pid_t parent = getppid();
    // Parent 1 (or none) means the browser is gone and the host was handed to init.
    if (parent <= 1) return false;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
    if (pidfd < 0) return false;
    const bool runs_browser = platform::process_meets_requirement(parent, pidfd, parents);
    ::close(pidfd);
    return runs_browser && getppid() == parent;
}

}  // namespace kestrava::native_host
