// One running copy per data folder: the running copy holds a lock on instance.lock and
// listens on instance.sock; a later copy connects, names its launch mode in one byte (or
// sends its links: 'b', a 4-byte big-endian count, then per link a 4-byte big-endian length
// and its bytes; the older 'u', a length and one link, is a batch of one) and ends.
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
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::instance {

enum class LaunchMode : std::uint8_t { Normal = 0, Toggle = 1, Hidden = 2 };

char launch_mode_byte(LaunchMode mode);
std::optional<LaunchMode> launch_mode_from_byte(char byte);
std::string_view launch_mode_name(LaunchMode mode);

struct LaunchSwitches {
    LaunchMode mode = LaunchMode::Normal;
    int retries = 0;                         // 100 with "--takes-over"
    std::optional<vault::SecretString> url;  // the first argument that is a kestrava: link
};

// "--start-hidden" sets hidden and the walk goes on; "--toggle" sets toggle and ends it;
// other arguments are ignored.
LaunchSwitches read_switches(std::span<const std::string> args);

// The bounds of one launch's links on the socket; a batch beyond any of them is refused whole.
inline constexpr std::uint32_t kMaxLinkBytes = 64 * 1024;
inline constexpr std::uint32_t kMaxBatchLinks = 64;
inline constexpr std::size_t kMaxBatchBytes = 1024 * 1024;  // the links' bytes together

// Every link argument of one launch, in order. A link may carry an account key or a
// one-time-code secret, so each sits in a zeroing buffer.
using LinkBatch = std::vector<vault::SecretString>;

// True for an argument the application opens as a link: its scheme (the text before the first
// ":") is "kestrava", "otpauth" or "otpauth-migration", ASCII letters in any case.
[[nodiscard]] bool is_link_argument(std::string_view text);

// What a diagnostic line may show of a link: the scheme and host of a link of the form
// scheme "://" host [ "/" | "?" | "#" ...] with a plain host ("kestrava://add-device?key=..."
// gives "kestrava://add-device"); for anything else the fixed word kUnclearLink, never text
// taken from it.
inline constexpr std::string_view kUnclearLink = "(a link that does not parse)";
[[nodiscard]] std::string link_for_log(std::string_view url);

// Why a batch cannot travel; the text names the bound that was passed.
enum class BatchRefusal : std::uint8_t {
    Empty,         // no link, or an empty one
    TooManyLinks,  // more than kMaxBatchLinks
    LinkTooLong,   // one link longer than kMaxLinkBytes
    TooManyBytes,  // more than kMaxBatchBytes in all
};
[[nodiscard]] std::string_view batch_refusal_text(BatchRefusal why);

// Why the batch is beyond the bounds; none when it may travel.
[[nodiscard]] std::optional<BatchRefusal> check_batch(std::span<const vault::SecretString> links);
// The one line that says a batch was refused: the bound and each link as `link_for_log` shows it.
[[nodiscard]] std::string batch_refused_line(BatchRefusal why, std::span<const vault::SecretString> links);

// The 'b' message for a batch, or why it is refused.
[[nodiscard]] std::expected<vault::SecretString, BatchRefusal> batch_message(
    std::span<const vault::SecretString> links);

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

// A listening Unix stream socket (close-on-exec) bound to `path`, its file made 0600 before it
// listens; never removes an existing file.
[[nodiscard]] std::expected<UniqueFd, std::error_code> bind_unix_listener(const std::filesystem::path& path);

// Sends the mode (or the link) to the running copy: up to 40 tries, 50 ms apart; after the
// last writes "kestrava: another copy is running and didn't answer". Before sending, the
// listening process must pass the peer check (this user, running this program); when it
// does not, nothing is sent and a line saying so goes to standard error.
void hand_over_launch(const std::filesystem::path& data_dir, LaunchMode mode);
void hand_over_link(const std::filesystem::path& data_dir, std::string_view url);
// The whole batch in one message. A batch beyond the bounds is not sent: one line on standard
// error names the bound and the links as `link_for_log` shows them.
void hand_over_links(const std::filesystem::path& data_dir, std::span<const vault::SecretString> links);

using InstanceMessage = std::variant<LaunchMode, LinkBatch>;

// The listener thread's body: serves every connection at once, each reading one message
// under its own 2-second limit, so idle connections delay nobody; messages go to `send` in
// the order they complete. A batch beyond the bounds is refused with one line on standard
// error, and serving goes on. Ends when `send` answers false (the receiving end is gone), then
// closes the lock file and the listener.
void serve_instance_socket(UniqueFd lock, UniqueFd listener,
                           const std::function<bool(InstanceMessage)>& send);

}  // namespace kestrava::instance
