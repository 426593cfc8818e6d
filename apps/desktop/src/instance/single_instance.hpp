// One running copy per data folder: the running copy holds a lock on instance.lock and
// listens on instance.sock; a later copy connects, names its launch mode in one byte (or
// sends 'u', a 4-byte big-endian length and a kestrava:// link) and ends.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::lib {

enum class LaunchMode : std::uint8_t { Normal = 0, Toggle = 1, Hidden = 2 };

char launch_mode_byte(LaunchMode mode);
std::optional<LaunchMode> launch_mode_from_byte(char byte);
std::string_view launch_mode_name(LaunchMode mode);

struct LaunchSwitches {
    LaunchMode mode = LaunchMode::Normal;
    int retries = 0;                 // 100 with "--takes-over"
    std::optional<vault::SecretString> url;  // the first argument that is a kestrava: link
};

// "--start-hidden" sets hidden and the walk goes on; "--toggle" sets toggle and ends it;
// other arguments are ignored.
LaunchSwitches read_switches(std::span<const std::string> args);

// Longest link accepted on the socket.
inline constexpr std::uint32_t kMaxLinkBytes = 64 * 1024;

// An owned descriptor, closed on destruction.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The lock is always held; the listener is missing when nothing could listen at the socket's
// path (the error was written to standard error): later copies then find the lock taken and
// give up rather than run beside this one.
struct Owner {
    UniqueFd lock;
    UniqueFd listener;
};
struct NoLock {};       // the error was written to standard error
struct AnotherCopy {};  // hand the launch over
using SingleInstance = std::variant<Owner, NoLock, AnotherCopy>;

// instance.sock for this data folder (shortened under the caches folder when too long).
std::filesystem::path instance_socket_path(const std::filesystem::path& data_dir);

// Takes the lock (retrying `retries` times, 100 ms apart, while another copy holds it),
// removes a stale socket file and listens. instance.lock is never followed through a link and
// must be a regular file of this user. Main thread, before any thread of ours runs.
SingleInstance take_single_instance(const std::filesystem::path& data_dir, int retries);

// A listening Unix stream socket (close-on-exec) bound to `path`; neither removes an
// existing file nor changes the socket file's mode.
[[nodiscard]] std::expected<UniqueFd, std::error_code> bind_unix_listener(const std::filesystem::path& path);

// Sends the mode (or the link) to the running copy: up to 40 tries, 50 ms apart; after the
// last writes "kestrava: another copy is running and didn't answer". Before sending, the
// listening process must pass the peer check (this user, running this program); when it
// does not, nothing is sent and a line saying so goes to standard error.
void hand_over_launch(const std::filesystem::path& data_dir, LaunchMode mode);
void hand_over_link(const std::filesystem::path& data_dir, std::string_view url);

// A link may carry an account key, so it travels in a zeroing buffer.
using InstanceMessage = std::variant<LaunchMode, vault::SecretString>;

// The listener thread's body: serves every connection at once, each reading one message
// under its own 2-second limit, so idle connections delay nobody; messages go to `send` in
// the order they complete. Ends when `send` answers false (the receiving end is gone), then
// closes the lock file and the listener.
void serve_instance_socket(UniqueFd lock, UniqueFd listener,
                           const std::function<bool(InstanceMessage)>& send);

}  // namespace kestrava::lib
