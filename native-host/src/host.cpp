// The host's run: connect once, then relay both ways, or wait for a start request.
#include "kestrava/native_host/host.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "kestrava/native_host/frames.hpp"
#include "kestrava/platform/socket_path.hpp"

namespace kestrava::native_host {
namespace {

// A connected socket whose peer is the application beside the host, or -1 when there is none
// to reach (no socket file, nobody listening, a path too long, or a listener that is some other
// program: the host relays to nothing but `kestrava`).
int connect_bridge(const std::filesystem::path& path, const platform::PeerRequirement& app) {
    const std::string& text = path.native();
    if (text.find('\0') != std::string::npos || text.size() >= platform::kSocketPathLimit) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.data(), text.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !platform::peer_meets_requirement(fd, app)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The relay thread: frames from standard input to the socket until either ends; then the
// connection is shut down both ways, which ends the main thread's reading too.
void relay_stdin_to_socket(int socket) {
    auto input = std::make_unique<FdSource>(STDIN_FILENO);
    for (;;) {
        auto frame = read_frame(*input);
        if (!frame || !*frame || !write_frame(socket, **frame)) break;
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

int relay(int socket) {
    const int duplicate = ::fcntl(socket, F_DUPFD_CLOEXEC, 3);
    if (duplicate < 0) {
        ::close(socket);
        return 1;
    }
    try {
        std::thread(relay_stdin_to_socket, duplicate).detach();
    } catch (const std::system_error&) {
        ::close(duplicate);
        ::close(socket);
        return 1;
    }
    auto from_app = std::make_unique<FdSource>(socket);
    int status = 0;
    for (;;) {
        auto frame = read_frame(*from_app);
        if (!frame) {
            status = 1;
            break;
        }
        if (!*frame) break;
        if (!write_frame(STDOUT_FILENO, **frame)) {
            status = 1;
            break;
        }
    }
    ::close(socket);
    return status;
}

// Nothing to relay to: say so, and start the application only when the extension asks.
int wait_for_start(const std::filesystem::path& own_executable) {
    (void)write_frame(STDOUT_FILENO, kAppUnavailable);
    auto input = std::make_unique<FdSource>(STDIN_FILENO);
    for (;;) {
        auto frame = read_frame(*input);
        if (!frame || !*frame) return 1;
        if (!is_start_app(**frame)) continue;
        if (!launch_app(own_executable)) return 1;
        (void)write_frame(STDOUT_FILENO, kAppStarting);
        return 0;
    }
}

}  // namespace

int host_main(const platform::PeerRequirement& parents) {
    if (!parent_is_allowed(parents)) {
        (void)write_all(STDERR_FILENO,
                        std::span(reinterpret_cast<const std::uint8_t*>(kRefusal.data()), kRefusal.size()));
        return 1;
    }
    const auto path = platform::bridge_socket_path();
    if (!path) return 1;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    platform::PeerRequirement app;
    if (!ec && self.is_absolute()) app.executables.push_back(self.parent_path() / "kestrava");

    const int socket = connect_bridge(*path, app);
    if (socket >= 0) return relay(socket);
    return wait_for_start(self);
}

}  // namespace kestrava::native_host
