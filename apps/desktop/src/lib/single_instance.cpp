// flock on instance.lock, the instance socket's listener and the hand-over client.
#include "lib/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kestrava/platform/paths.hpp"
#include "kestrava/platform/socket_path.hpp"

namespace kestrava::lib {
namespace {

using namespace std::chrono_literals;

// Decides which copy of the program runs and carries messages from later copies to it. The owner
// is whoever holds the flock on instance.lock; it then binds the instance socket and serves it
// until the receiver refuses a message or the listener fails. A later copy connects and sends
// either one mode byte or a link with its length in front, and the reader on the other side
// expects exactly that format. Lock and listener move together from take_single_instance to
// serve_instance_socket, which closes both at the end.
std::error_code last_error() {
    return {errno, std::system_category()};
}

// Creates the folder and parents, then sets the folder's mode to 0700.
std::error_code make_folder_0700(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec && ::chmod(folder.c_str(), 0700) != 0) ec = last_error();
    return ec;
}

// A path must leave room for the terminating zero that the zeroed struct supplies: with a 108-byte
// sun_path the longest accepted path is 107 bytes. An embedded zero is refused because it would
// cut the name short.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    const std::string& p = path.native();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (p.empty() || p.size() >= sizeof addr.sun_path || p.find('\0') != std::string::npos)
        return std::nullopt;
    std::memcpy(addr.sun_path, p.data(), p.size());
    return addr;
}

void report_no_lock(const std::error_code& ec) {
    std::fprintf(stderr, "kestrava: could not tell whether another copy is running: %s\n",
                 ec.message().c_str());
}

bool send_all(int fd, std::span<const char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it
        // SIGPIPE could end the process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly `out.size()` bytes before `deadline`.
bool read_exact(int fd, std::span<char> out, std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // The remaining time is worked out again on each pass, so a sender that trickles bytes
        // can't extend the deadline. Less than a millisecond left rounds down to 0 and counts as
        // expired.
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::recv(fd, out.data() + done, out.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 means the peer closed before sending everything, which fails the read just
        // as an error does.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Tries up to 40 times with 50 ms between tries, about 2 seconds of waiting, which gives an owner
// that holds the lock but hasn't bound its socket yet time to do so. Each try opens a new socket
// and sends the message from its first byte. Success means the bytes were sent; no reply is read.
void hand_over(const std::filesystem::path& data_dir, std::span<const char> message) {
    const auto path = instance_socket_path(data_dir);
    for (int attempt = 0; attempt < 40; ++attempt) {
        auto addr = socket_address(path);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && addr && ::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 &&
            send_all(fd, message)) {
            ::close(fd);
            return;
        }
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(50ms);
    }
    std::fputs("kestrava: another copy is running and didn't answer\n", stderr);
}

// One message from an accepted connection, or none.
std::optional<InstanceMessage> read_message(int fd) {
    // One deadline covers the mode byte, the length and the link together, so a silent client
    // holds up the listener for about 2 seconds at most.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    char first = 0;
    if (!read_exact(fd, std::span(&first, 1), deadline)) return std::nullopt;
    // A mode byte is a whole message in itself, so nothing further is read after it.
    if (auto mode = launch_mode_from_byte(first)) return InstanceMessage(*mode);
    if (first != 'u') return std::nullopt;
    unsigned char len_bytes[4];
    if (!read_exact(fd, std::span(reinterpret_cast<char*>(len_bytes), 4), deadline)) return std::nullopt;
    const std::uint32_t len = std::uint32_t(len_bytes[0]) << 24 | std::uint32_t(len_bytes[1]) << 16 |
                              std::uint32_t(len_bytes[2]) << 8 | std::uint32_t(len_bytes[3]);
    // The length comes from the other side, so it is checked before a buffer of that size is
    // allocated.
    if (len == 0 || len > kMaxLinkBytes) return std::nullopt;
    std::string url(len, '\0');
    if (!read_exact(fd, url, deadline)) return std::nullopt;
    return InstanceMessage(std::move(url));
}

}  // namespace

// These bytes are the wire format between two copies: launch_mode_from_byte must map them back,
// and none may be 'u', which introduces a link.
char launch_mode_byte(LaunchMode mode) {
    switch (mode) {
        case LaunchMode::Normal:
            return 's';
        case LaunchMode::Toggle:
            return 't';
        case LaunchMode::Hidden:
            return 'h';
    }
    return 's';
}

std::optional<LaunchMode> launch_mode_from_byte(char byte) {
    switch (byte) {
        case 's':
            return LaunchMode::Normal;
        case 't':
            return LaunchMode::Toggle;
        case 'h':
            return LaunchMode::Hidden;
        default:
            return std::nullopt;
    }
}

std::string_view launch_mode_name(LaunchMode mode) {
    switch (mode) {
        case LaunchMode::Normal:
            return "normal";
        case LaunchMode::Toggle:
            return "toggle";
        case LaunchMode::Hidden:
            return "hidden";
    }
    return "normal";
}

// `--toggle` beats `--start-hidden` in either order, because the first loop stops at it while a
// hidden mode can still be overwritten. The second loop is separate so that switches after
// `--toggle` are still seen. The first argument starting with "kestrava:" becomes the link and
// later ones are ignored.
LaunchSwitches read_switches(std::span<const std::string> args) {
    LaunchSwitches s;
    for (const auto& a : args) {
        if (a == "--start-hidden") {
            s.mode = LaunchMode::Hidden;
        } else if (a == "--toggle") {
            s.mode = LaunchMode::Toggle;
            break;
        }
    }
    for (const auto& a : args) {
        // With 100 ms between tries, this waits about 10 seconds for the previous copy to let go
        // of the lock.
        if (a == "--takes-over") s.retries = 100;
        if (!s.url && a.starts_with("kestrava:")) s.url = a;
    }
    return s;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    // Without this check, assigning an object to itself would close the descriptor and then keep
    // its stale number.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path instance_socket_path(const std::filesystem::path& data_dir) {
    return platform::socket_path(platform::caches_folder(), data_dir, "instance.sock");
}

// With `retries` at 0 the lock is tried once; with 100 it is tried up to 101 times before
// AnotherCopy is returned. Failures other than a held lock end in NoLock at once, with a line on
// stderr, and the caller can carry on without single-instance handling.
SingleInstance take_single_instance(const std::filesystem::path& data_dir, int retries) {
    for (;;) {
        const auto socket = instance_socket_path(data_dir);
        if (auto ec = make_folder_0700(data_dir)) {
            report_no_lock(ec);
            return NoLock{};
        }
        if (socket.has_parent_path()) {
            if (auto ec = make_folder_0700(socket.parent_path())) {
                report_no_lock(ec);
                return NoLock{};
            }
        }
        // The lock belongs to the open file, so O_CLOEXEC matters: a program started from here
        // would otherwise inherit the descriptor and keep the lock held after this process ends.
        UniqueFd lock(::open((data_dir / "instance.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (!lock) {
            report_no_lock(last_error());
            return NoLock{};
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                report_no_lock(last_error());
                return NoLock{};
            }
            lock = UniqueFd();
            if (retries <= 0) return AnotherCopy{};
            --retries;
            std::this_thread::sleep_for(100ms);
            continue;
        }
        // A socket file left by an earlier run would make bind fail. Removing it is done after the
        // lock is won, so a copy that loses the lock never deletes the running owner's socket. A
        // missing file is the normal case.
        if (::unlink(socket.c_str()) != 0 && errno != ENOENT) {
            report_no_lock(last_error());
            return NoLock{};
        }
        auto listener = bind_unix_listener(socket);
        if (!listener) {
            report_no_lock(listener.error());
            return NoLock{};
        }
        return Owner{std::move(lock), std::move(*listener)};
    }
}

// `path` must not exist yet, since bind creates the socket file itself. From listen on, clients
// can connect and wait in the queue even though nobody accepts them yet.
std::expected<UniqueFd, std::error_code> bind_unix_listener(const std::filesystem::path& path) {
    auto addr = socket_address(path);
    if (!addr) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(last_error());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0) {
        return std::unexpected(last_error());
    }
    return fd;
}

void hand_over_launch(const std::filesystem::path& data_dir, LaunchMode mode) {
    const char byte = launch_mode_byte(mode);
    hand_over(data_dir, std::span(&byte, 1));
}

void hand_over_link(const std::filesystem::path& data_dir, std::string_view url) {
    // Uses the same limits as read_message, so a link the receiver would drop is refused here with
    // a message.
    if (url.empty() || url.size() > kMaxLinkBytes) {
        std::fputs("kestrava: the link is too long to pass to the running copy\n", stderr);
        return;
    }
    const auto len = static_cast<std::uint32_t>(url.size());
    // The length goes out with its highest byte first, and each cast keeps the low 8 bits. A link
    // of 300 bytes is sent as 'u', 0, 0, 1, 44 and then its text; the reader gets 1 * 256 + 44 =
    // 300.
    std::string message = "u";
    message += static_cast<char>(len >> 24);
    message += static_cast<char>(len >> 16);
    message += static_cast<char>(len >> 8);
    message += static_cast<char>(len);
    message += url;
    hand_over(data_dir, message);
}

// Takes ownership of both descriptors and blocks the calling thread, handling one connection at a
// time. A malformed or late message is dropped and the loop goes on; `send` returning false ends
// it.
void serve_instance_socket(UniqueFd lock, UniqueFd listener,
                           const std::function<bool(InstanceMessage)>& send) {
    for (;;) {
        UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn) {
            if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) break;  // the listener is gone
            continue;
        }
        auto message = read_message(conn.get());
        // The client's connection is closed before the message is acted on, so it isn't held open
        // while `send` runs.
        conn = UniqueFd();
        if (message && !send(std::move(*message))) break;
    }
    // Closing the lock file releases the lock.
    listener = UniqueFd();
    // Released last, so another copy can win the lock only after this listener is closed.
    lock = UniqueFd();
}

}  // namespace kestrava::lib
