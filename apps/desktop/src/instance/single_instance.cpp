// flock on instance.lock, the instance socket's listener and the hand-over client.
#include "instance/single_instance.hpp"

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
#include <vector>

#include <sodium.h>

#include "kestrava/platform/paths.hpp"
#include "kestrava/platform/peer_check.hpp"
#include "kestrava/platform/socket_path.hpp"

namespace kestrava::lib {
namespace {

using namespace std::chrono_literals;

std::error_code errno_error() {
    return {errno, std::system_category()};
}

// Creates the folder and parents, then sets the folder's mode to 0700.
std::error_code make_folder_0700(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec && ::chmod(folder.c_str(), 0700) != 0) ec = errno_error();
    return ec;
}

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    const std::string& p = path.native();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (p.empty() || p.size() >= sizeof addr.sun_path || p.find('\0') != std::string::npos)
        return std::nullopt;
    std::memcpy(addr.sun_path, p.data(), p.size());
    return addr;
}

void report_no_lock(const std::filesystem::path& path, std::string_view reason) {
    std::fprintf(stderr, "kestrava: could not tell whether another copy is running: %s: %.*s\n", path.c_str(),
                 int(reason.size()), reason.data());
}

void report_no_lock(const std::filesystem::path& path, const std::error_code& ec) {
    report_no_lock(path, ec.message());
}

bool send_all(int fd, std::span<const char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The program a listener must run: this very executable.
platform::PeerRequirement own_program() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return platform::PeerRequirement{{self}};
}

void hand_over(const std::filesystem::path& data_dir, std::span<const char> message) {
    const auto path = instance_socket_path(data_dir);
    const auto requirement = own_program();
    for (int attempt = 0; attempt < 40; ++attempt) {
        auto addr = socket_address(path);
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd && addr && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
            // A link can carry the account key: only our own program may hear it.
            if (!platform::peer_meets_requirement(fd.get(), requirement)) {
                std::fprintf(stderr,
                             "kestrava: the program listening at %s is not this application; nothing was sent\n",
                             path.c_str());
                return;
            }
            if (send_all(fd.get(), message)) return;
        }
        fd = UniqueFd();
        std::this_thread::sleep_for(50ms);
    }
    std::fputs("kestrava: another copy is running and didn't answer\n", stderr);
}

// A connection being read: its bytes so far and the moment it is given up.
struct Incoming {
    UniqueFd fd;
    std::chrono::steady_clock::time_point deadline;
    vault::SecretString bytes;
};

enum class Progress { More, Done, Drop };

// How many bytes the message needs in all, as far as its first bytes tell; 0 when invalid.
std::size_t message_size(std::string_view bytes) {
    if (bytes.empty()) return 1;
    if (launch_mode_from_byte(bytes[0])) return 1;
    if (bytes[0] != 'u') return 0;
    if (bytes.size() < 5) return 5;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t len = std::uint32_t(b[1]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 8 |
                              std::uint32_t(b[4]);
    if (len == 0 || len > kMaxLinkBytes) return 0;
    return 5 + std::size_t(len);
}

// Reads what has arrived, never past the end of the message.
Progress read_some(Incoming& in) {
    char chunk[4096];
    for (;;) {
        const std::size_t need = message_size(in.bytes.view());
        if (need == 0) return Progress::Drop;
        if (in.bytes.size() >= need) return Progress::Done;
        const std::size_t want = std::min(sizeof chunk, need - in.bytes.size());
        ssize_t n = ::recv(in.fd.get(), chunk, want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::More;
        if (n <= 0) return Progress::Drop;
        in.bytes.append(std::string_view(chunk, std::size_t(n)));
        sodium_memzero(chunk, sizeof chunk);
    }
}

InstanceMessage to_message(const vault::SecretString& bytes) {
    if (auto mode = launch_mode_from_byte(bytes.view()[0])) return *mode;
    return vault::SecretString(bytes.view().substr(5));
}

}  // namespace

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
        if (a == "--takes-over") s.retries = 100;
        if (!s.url && a.starts_with("kestrava:")) s.url = vault::SecretString(a);
    }
    return s;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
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

SingleInstance take_single_instance(const std::filesystem::path& data_dir, int retries) {
    for (;;) {
        if (auto ec = make_folder_0700(data_dir)) {
            report_no_lock(data_dir, ec);
            return NoLock{};
        }
        // Never through a link, never blocking on a pipe, and only a file of this user.
        const auto lock_path = data_dir / "instance.lock";
        UniqueFd lock(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
        if (!lock) {
            report_no_lock(lock_path, errno_error());
            return NoLock{};
        }
        struct stat st {};
        if (::fstat(lock.get(), &st) != 0) {
            report_no_lock(lock_path, errno_error());
            return NoLock{};
        }
        if (!S_ISREG(st.st_mode)) {
            report_no_lock(lock_path, "not a regular file");
            return NoLock{};
        }
        if (st.st_uid != ::geteuid()) {
            report_no_lock(lock_path, "owned by another user");
            return NoLock{};
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                report_no_lock(lock_path, errno_error());
                return NoLock{};
            }
            lock = UniqueFd();
            if (retries <= 0) return AnotherCopy{};
            --retries;
            std::this_thread::sleep_for(100ms);
            continue;
        }
        // From here on the lock stays held whatever happens at the socket's path, so that no
        // later copy starts beside this one.
        const auto socket = instance_socket_path(data_dir);
        std::error_code ec;
        if (socket.has_parent_path()) ec = make_folder_0700(socket.parent_path());
        if (!ec && ::unlink(socket.c_str()) != 0 && errno != ENOENT) ec = errno_error();
        if (!ec) {
            auto listener = bind_unix_listener(socket);
            if (listener) return Owner{std::move(lock), std::move(*listener)};
            ec = listener.error();
        }
        std::fprintf(stderr, "kestrava: later copies cannot reach this one: %s: %s\n", socket.c_str(),
                     ec.message().c_str());
        return Owner{std::move(lock), UniqueFd()};
    }
}

std::expected<UniqueFd, std::error_code> bind_unix_listener(const std::filesystem::path& path) {
    auto addr = socket_address(path);
    if (!addr) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno_error());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0) {
        return std::unexpected(errno_error());
    }
    return fd;
}

void hand_over_launch(const std::filesystem::path& data_dir, LaunchMode mode) {
    const char byte = launch_mode_byte(mode);
    hand_over(data_dir, std::span(&byte, 1));
}

void hand_over_link(const std::filesystem::path& data_dir, std::string_view url) {
    if (url.empty() || url.size() > kMaxLinkBytes) {
        std::fputs("kestrava: the link is too long to pass to the running copy\n", stderr);
        return;
    }
    const auto len = static_cast<std::uint32_t>(url.size());
    vault::SecretString message;
    message.reserve(5 + url.size());
    message += 'u';
    message += static_cast<char>(len >> 24);
    message += static_cast<char>(len >> 16);
    message += static_cast<char>(len >> 8);
    message += static_cast<char>(len);
    message += url;
    hand_over(data_dir, message.view());
}

void serve_instance_socket(UniqueFd lock, UniqueFd listener,
                           const std::function<bool(InstanceMessage)>& send) {
    // Enough for every real launch; beyond it the longest-waiting connection makes room.
    constexpr std::size_t kMaxWaiting = 64;
    std::vector<Incoming> waiting;
    std::vector<pollfd> fds;
    bool serving = true;
    while (serving) {
        const auto now = std::chrono::steady_clock::now();
        int timeout = -1;
        fds.assign(1, pollfd{listener.get(), POLLIN, 0});
        for (const auto& in : waiting) {
            fds.push_back(pollfd{in.fd.get(), POLLIN, 0});
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(in.deadline - now).count();
            const int ms = static_cast<int>(std::max<long long>(0, left));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & (POLLNVAL | POLLERR | POLLHUP)) break;  // the listener is gone
        // Connections first, in the order they were accepted.
        std::vector<bool> finished(waiting.size(), false);
        for (std::size_t i = 0; i < waiting.size() && serving; ++i) {
            const short ev = fds[i + 1].revents;
            if (ev != 0) {
                const auto progress = read_some(waiting[i]);
                if (progress == Progress::More) continue;
                finished[i] = true;
                if (progress == Progress::Done) serving = send(to_message(waiting[i].bytes));
            } else if (std::chrono::steady_clock::now() >= waiting[i].deadline) {
                finished[i] = true;
            }
        }
        std::vector<Incoming> kept;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (!finished[i]) kept.push_back(std::move(waiting[i]));
        }
        waiting = std::move(kept);
        if (!serving) break;
        if (fds[0].revents & POLLIN) {
            UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (conn) {
                if (waiting.size() >= kMaxWaiting) waiting.erase(waiting.begin());
                waiting.push_back(Incoming{std::move(conn), std::chrono::steady_clock::now() + 2s, {}});
            } else if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) {
                break;
            }
        }
    }
    // Closing the lock file releases the lock.
    waiting.clear();
    listener = UniqueFd();
    lock = UniqueFd();
}

}  // namespace kestrava::lib
