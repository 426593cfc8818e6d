// Starting the application beside the host, detached from the browser's process group.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>

#include "kestrava/native_host/host.hpp"

extern char** environ;

namespace kestrava::native_host {

std::expected<void, std::string> launch_app(const std::filesystem::path& own_executable) {
    std::error_code ec;
    const auto folder = own_executable.parent_path();
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        return std::unexpected(std::string("the host is in no folder"));
    }
    const auto app = folder / "kestrava";
    if (!std::filesystem::is_regular_file(app, ec))
        return std::unexpected(std::string("no app beside the host"));

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Its own session, so a browser ending the host's process group leaves the application
    // running; and the host's ignored SIGPIPE is not handed on.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    char name[] = "kestrava";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    const int started = posix_spawn(&pid, app.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0) return std::unexpected(std::string(std::strerror(started)));
    return {};
}

}  // namespace kestrava::native_host
