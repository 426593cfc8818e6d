// flock on instance.lock, the instance socket's listener and the hand-over client.
#include "instance/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "kestrava/platform/paths.hpp"
#include "kestrava/platform/peer_check.hpp"
#include "kestrava/platform/socket_path.hpp"

namespace kestrava::instance {
namespace {

using namespace std::chrono_literals;

// Keeps one owner process per data folder and carries later launches to it. take_single_instance
// either wins the flock and binds the socket or reports that another copy holds the lock; the
// hand_over functions then encode a mode or links and send them once the peer check passes. The
// owner's descriptors go to serve_instance_socket, whose poll loop gives each connection its own
// buffer; message_size works out from the bytes so far how many are needed, and to_message decodes
// only when they are all there. The lock must be won before the old socket file is unlinked, since
// that file may belong to a live listener.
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

// The path must leave room in sun_path for the terminator, which the zeroed struct supplies: with
// Linux's 108-byte array, 107 characters fit and 108 do not. An embedded NUL would cut the path
// short, so it is refused.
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

// send may take only part of the bytes, so each pass continues from `done`. MSG_NOSIGNAL makes a
// closed peer an ordinary error return; without it the default SIGPIPE action would end this
// process.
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
    // The running copy may hold the lock and not listen yet, so a failed connect is retried; the
    // pauses add up to 40 × 50 ms = 2 s. The address is the same on each try, but the socket is
    // new.
    for (int attempt = 0; attempt < 40; ++attempt) {
        auto addr = socket_address(path);
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd && addr && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
            // A link can carry the account key: only our own program may hear it.
            if (!platform::peer_meets_requirement(fd.get(), requirement)) {
                std::fprintf(
                    stderr,
                    "kestrava: the program listening at %s is not this application; nothing was sent\n",
                    path.c_str());
                // A wrong peer ends the whole hand-over, not just this try.
                return;
            }
            // After a failed send the next try opens a new connection and starts again from the
            // first byte; the receiver drops a message that was cut short.
            if (send_all(fd.get(), message)) return;
        }
        // Closed before the pause, so the other end sees the connection finish at once.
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

// More keeps the connection waiting, Done means a whole message is buffered, Drop ends it without
// a word, and Refused ends it with a line on standard error.
enum class Progress { More, Done, Drop, Refused };

// The caller must have checked that four bytes exist from `at`. Reading through unsigned char
// keeps a byte of 0x80 or more from being sign-extended into the higher bits.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
           std::uint32_t(b[3]);
}

// The inverse of read_u32, highest byte first: 258 goes out as 00 00 01 02.
void put_u32(vault::SecretString& out, std::uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

// How many bytes the message needs in all, as far as its first bytes tell; a malformed
// message is dropped, one beyond the bounds refused.
struct Need {
    // Counted from the start of the message, not from what has arrived. 0 without a refusal means
    // the first byte is unknown and the message is dropped.
    std::size_t bytes = 0;
    std::optional<BatchRefusal> refused;  // set with bytes 0
};

Need need_bytes(std::size_t bytes) {
    return Need{bytes, std::nullopt};
}
Need refuse(BatchRefusal why) {
    return Need{0, why};
}

// Walks the length prefixes from the start on each call and asks only for the next part whose size
// is known. For two links of 3 and 2 bytes the answers are 5, 9, 12, 16 and 18: header, first
// length, first link, second length, second link.
Need batch_size(std::string_view bytes) {
    if (bytes.size() < 5) return need_bytes(5);
    const std::uint32_t count = read_u32(bytes, 1);
    if (count == 0) return refuse(BatchRefusal::Empty);
    if (count > kMaxBatchLinks) return refuse(BatchRefusal::TooManyLinks);
    std::size_t at = 5;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (bytes.size() < at + 4) return need_bytes(at + 4);
        const std::uint32_t len = read_u32(bytes, at);
        if (len == 0) return refuse(BatchRefusal::Empty);
        if (len > kMaxLinkBytes) return refuse(BatchRefusal::LinkTooLong);
        total += len;
        // Judged from the prefix, before that link's bytes are read. Sixteen links of 64 KiB make
        // exactly 1 MiB and pass; any seventeenth link is refused, although the count and each
        // length are within their own bounds.
        if (total > kMaxBatchBytes) return refuse(BatchRefusal::TooManyBytes);
        at += 4 + len;
        if (bytes.size() < at) return need_bytes(at);
    }
    return need_bytes(at);
}

Need message_size(std::string_view bytes) {
    if (bytes.empty()) return need_bytes(1);
    // A mode byte is a whole message by itself, so the mode letters must stay distinct from 'b'
    // and 'u', which are tested after it.
    if (launch_mode_from_byte(bytes[0])) return need_bytes(1);
    if (bytes[0] == 'b') return batch_size(bytes);
    if (bytes[0] != 'u') return need_bytes(0);
    if (bytes.size() < 5) return need_bytes(5);
    const std::uint32_t len = read_u32(bytes, 1);
    if (len == 0) return refuse(BatchRefusal::Empty);
    if (len > kMaxLinkBytes) return refuse(BatchRefusal::LinkTooLong);
    return need_bytes(5 + std::size_t(len));
}

// Reads what has arrived, never past the end of the message.
Progress read_some(Incoming& in, std::optional<BatchRefusal>& refused) {
    char chunk[4096];
    for (;;) {
        // Worked out again after every chunk, because a chunk may complete a length that raises
        // the total.
        const Need need = message_size(in.bytes.view());
        if (need.refused) {
            refused = need.refused;
            return Progress::Refused;
        }
        if (need.bytes == 0) return Progress::Drop;
        if (in.bytes.size() >= need.bytes) return Progress::Done;
        // Never asks for more than the message is known to need, so the buffer cannot outgrow the
        // bounds that message_size has already applied.
        const std::size_t want = std::min(sizeof chunk, need.bytes - in.bytes.size());
        ssize_t n = ::recv(in.fd.get(), chunk, want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::More;
        // 0 means the peer closed before the message was complete; a partial message is never
        // acted on.
        if (n <= 0) return Progress::Drop;
        in.bytes.append(std::string_view(chunk, std::size_t(n)));
        // A chunk can hold link secrets, so the stack copy is wiped as soon as it has been
        // appended, before any later return.
        sodium_memzero(chunk, sizeof chunk);
    }
}

// Call only after read_some answered Done: the first byte, the count and the lengths are used here
// without another bounds check, because message_size has already covered them.
InstanceMessage to_message(const vault::SecretString& bytes) {
    const std::string_view view = bytes.view();
    if (auto mode = launch_mode_from_byte(view[0])) return *mode;
    LinkBatch batch;
    if (view[0] == 'u') {
        // Skips the type byte and the four length bytes.
        batch.emplace_back(view.substr(5));
        return batch;
    }
    const std::uint32_t count = read_u32(view, 1);
    batch.reserve(count);
    std::size_t at = 5;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t len = read_u32(view, at);
        batch.emplace_back(view.substr(at + 4, len));
        at += 4 + len;
    }
    return batch;
}

// Digits, "+", "-" and "." count only after the first character, so "otpauth-migration" is
// accepted whole while "-x" fails at once.
bool scheme_char(char c, bool first) {
    if (std::isalpha(static_cast<unsigned char>(c))) return true;
    return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// "@", ":" and "[" are left out on purpose of the scan in link_for_log: stopping at one of them
// makes it reject a link with user information, a port or a bracketed address.
bool host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// Only `a` is folded, so `lower` must already be in lower case.
bool same_letters(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
    }
    return true;
}

}  // namespace

// These letters are the wire format; launch_mode_from_byte has to accept the same ones, or a
// hand-over is dropped as an unknown message.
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
        // No mode is not yet an error: message_size goes on to try the link formats.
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
            // Stopping here makes toggle win in either order: "--start-hidden --toggle" and
            // "--toggle --start-hidden" both give Toggle.
            break;
        }
    }
    // A separate walk, because the break above would otherwise hide a link or "--takes-over" that
    // comes after "--toggle". At 100 ms a retry, 100 retries wait about 10 s for the other copy to
    // end.
    for (const auto& a : args) {
        if (a == "--takes-over") s.retries = 100;
        if (!s.url && a.starts_with("kestrava:")) s.url = vault::SecretString(a);
    }
    return s;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number, which the
    // system may hand out again for something else.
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
        UniqueFd lock(
            ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (!lock) {
            report_no_lock(lock_path, errno_error());
            return NoLock{};
        }
        struct stat st {};
        // Looks at the opened descriptor and not at the path, so the checks describe the very file
        // that is locked below, even if the path is replaced meanwhile.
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
        // A lock file an earlier version left open to others becomes this user's alone.
        if ((st.st_mode & 0077) != 0) (void)::fchmod(lock.get(), st.st_mode & 0700);
        // LOCK_NB makes a held lock return at once with EWOULDBLOCK, the one error that means
        // another holder; any other error leaves the question open and gives NoLock.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                report_no_lock(lock_path, errno_error());
                return NoLock{};
            }
            lock = UniqueFd();
            // `retries` counts the attempts after the first: 2 means three attempts with two
            // pauses between them, and 0 answers at once. Each attempt goes through the folder and
            // file checks again.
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
        // Closing a listener does not remove its socket file, and bind fails on a path that
        // exists, so a leftover has to go first. Finding none is the normal case on a first run.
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
    // bind creates the socket file and fails if the path is taken; a caller that wants to replace
    // an old file must unlink it beforehand, as take_single_instance does under the lock.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        return std::unexpected(errno_error());
    }
    // Only this user connects (the folder above is 0700 too); before listening, so no
    // connection is ever taken under a wider mode.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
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
    vault::SecretString message;
    // One type byte, four length bytes and the link: a 20-byte link makes a message of 25.
    message.reserve(5 + url.size());
    message += 'u';
    put_u32(message, static_cast<std::uint32_t>(url.size()));
    message += url;
    hand_over(data_dir, message.view());
}

// Only the scheme is compared; nothing after the colon is looked at, so "kestrava:" alone already
// counts, while text without a colon does not.
bool is_link_argument(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scheme = text.substr(0, colon);
    return same_letters(scheme, "kestrava") || same_letters(scheme, "otpauth") ||
           same_letters(scheme, "otpauth-migration");
}

std::string link_for_log(std::string_view url) {
    std::size_t i = 0;
    while (i < url.size() && scheme_char(url[i], i == 0)) ++i;
    if (i == 0 || url.substr(i, 3) != "://") return std::string(kUnclearLink);
    const std::size_t host_start = i + 3;
    std::size_t host_end = host_start;
    while (host_end < url.size() && host_char(url[host_end])) ++host_end;
    // User information, a port or any other character in the authority: not a clean link.
    if (host_end == host_start) return std::string(kUnclearLink);
    if (host_end < url.size() && url[host_end] != '/' && url[host_end] != '?' && url[host_end] != '#')
        return std::string(kUnclearLink);
    return std::string(url.substr(0, host_end));
}

// The figures are written out in the texts, so they have to change together with kMaxBatchLinks,
// kMaxLinkBytes and kMaxBatchBytes.
std::string_view batch_refusal_text(BatchRefusal why) {
    switch (why) {
        case BatchRefusal::Empty:
            return "an empty link";
        case BatchRefusal::TooManyLinks:
            return "more than 64 links";
        case BatchRefusal::LinkTooLong:
            return "a link longer than 64 KiB";
        case BatchRefusal::TooManyBytes:
            return "more than 1 MiB of links";
    }
    return "an empty link";
}

// The sender's side of the bounds that batch_size applies on arrival. The total is compared after
// the loop, so an empty or overlong link is reported ahead of an excessive total.
std::optional<BatchRefusal> check_batch(std::span<const vault::SecretString> links) {
    if (links.empty()) return BatchRefusal::Empty;
    if (links.size() > kMaxBatchLinks) return BatchRefusal::TooManyLinks;
    std::size_t total = 0;
    for (const auto& link : links) {
        if (link.empty()) return BatchRefusal::Empty;
        if (link.size() > kMaxLinkBytes) return BatchRefusal::LinkTooLong;
        total += link.size();
    }
    if (total > kMaxBatchBytes) return BatchRefusal::TooManyBytes;
    return std::nullopt;
}

std::string batch_refused_line(BatchRefusal why, std::span<const vault::SecretString> links) {
    std::string line = "kestrava: the links were not opened (";
    line += batch_refusal_text(why);
    line += "):";
    for (std::size_t i = 0; i < links.size(); ++i) {
        line += i == 0 ? " " : ", ";
        line += link_for_log(links[i].view());
    }
    line += '\n';
    return line;
}

std::expected<vault::SecretString, BatchRefusal> batch_message(std::span<const vault::SecretString> links) {
    // Comes before any encoding, so the count and each length are known to fit the 32-bit fields
    // they are cast to.
    if (auto refused = check_batch(links)) return std::unexpected(*refused);
    std::size_t total = 0;
    for (const auto& link : links) total += link.size();
    vault::SecretString message;
    // The type byte and count take 5 bytes and each link adds a 4-byte length: links of 3 and 2
    // bytes need 5 + 8 + 5 = 18, the total batch_size arrives at.
    message.reserve(5 + 4 * links.size() + total);
    message += 'b';
    put_u32(message, static_cast<std::uint32_t>(links.size()));
    for (const auto& link : links) {
        put_u32(message, static_cast<std::uint32_t>(link.size()));
        message += link.view();
    }
    return message;
}

void hand_over_links(const std::filesystem::path& data_dir, std::span<const vault::SecretString> links) {
    auto message = batch_message(links);
    if (!message) {
        std::fputs(batch_refused_line(message.error(), links).c_str(), stderr);
        return;
    }
    hand_over(data_dir, message->view());
}

// Each pass builds the poll set, reads the ready connections, removes the finished ones and
// accepts at most one new one. Both descriptors are owned here, so they are closed whichever way
// the loop ends.
void serve_instance_socket(UniqueFd lock, UniqueFd listener,
                           const std::function<bool(InstanceMessage)>& send) {
    // Enough for every real launch; beyond it the longest-waiting connection makes room.
    constexpr std::size_t kMaxWaiting = 64;
    std::vector<Incoming> waiting;
    std::vector<pollfd> fds;
    bool serving = true;
    while (serving) {
        const auto now = std::chrono::steady_clock::now();
        // With no connection waiting there is no deadline, and -1 lets poll sleep until someone
        // connects.
        int timeout = -1;
        // Entry 0 is the listener and entry i + 1 belongs to waiting[i], so `waiting` must not
        // change between here and the end of the read loop.
        fds.assign(1, pollfd{listener.get(), POLLIN, 0});
        for (const auto& in : waiting) {
            fds.push_back(pollfd{in.fd.get(), POLLIN, 0});
            // Rounded up, so that poll does not wake just before the deadline and spin: 0.4 ms
            // left becomes 1 ms, not 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(in.deadline - now).count();
            // A deadline already passed gives 0; a negative timeout would make poll wait without
            // limit.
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
            // Any event leads to a read, a hang-up or error included; read_some then takes what is
            // buffered or finds the end and drops the connection.
            if (ev != 0) {
                std::optional<BatchRefusal> refused;
                const auto progress = read_some(waiting[i], refused);
                if (progress == Progress::More) continue;
                finished[i] = true;
                // False from `send` stops the read loop at once, so messages completed behind this
                // one are not delivered.
                if (progress == Progress::Done) serving = send(to_message(waiting[i].bytes));
                if (progress == Progress::Refused) {
                    const auto why = batch_refusal_text(*refused);
                    std::fprintf(stderr, "kestrava: the links of a later copy were not opened (%.*s)\n",
                                 int(why.size()), why.data());
                }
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
            // One accept a pass is enough: if more connections are queued, the next poll returns
            // immediately.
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
    // The listener goes before the lock, so a copy that wins the lock next never finds this one
    // still listening.
    listener = UniqueFd();
    lock = UniqueFd();
}

}  // namespace kestrava::instance
