/*
 * Accepts autofill connections on a Unix socket and turns request lines into events for the
 * application. An accept thread starts one detached thread per connection, which checks admission,
 * reads one line, posts the event and, for a fill or pick, blocks until the event's ReplySlot is
 * answered or dropped. The slot and its ReplyReceiver share a locked state, so the answer can come
 * from another thread. Connection threads hold the server's State through shared pointers, so they
 * may outlive the AutofillServer object.
 */
#include "kestrava/autofill/server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "kestrava/autofill/site.hpp"
#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::autofill {

struct ReplySlot::Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<Answer> answer;
    bool sender_gone = false;
    bool receiver_gone = false;
};

// Dropping the current channel first means a receiver still waiting on it gets a cancelled answer
// rather than blocking for good.
ReplySlot& ReplySlot::operator=(ReplySlot&& other) noexcept {
    if (this != &other) {
        drop();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

ReplySlot::~ReplySlot() {
    drop();
}

// Marks the sender gone and wakes the receiver. An answer already sent stays in place and can
// still be taken, since the receiver looks for it before the flag. With shared_ null, as after an
// earlier drop, nothing happens.
void ReplySlot::drop() noexcept {
    if (!shared_) return;
    {
        std::lock_guard guard(shared_->lock);
        shared_->sender_gone = true;
    }
    shared_->changed.notify_all();
    shared_.reset();
}

// Returns false when the slot is empty, the receiver has gone or an earlier answer is still
// waiting to be taken; the given answer is then discarded.
bool ReplySlot::send(Answer answer) {
    if (!shared_) return false;
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->receiver_gone || shared_->answer) return false;
        shared_->answer = std::move(answer);
    }
    shared_->changed.notify_all();
    return true;
}

ReplyReceiver::~ReplyReceiver() {
    if (!shared_) return;
    std::lock_guard guard(shared_->lock);
    shared_->receiver_gone = true;
    shared_->answer.reset();
}

// Blocks without a time limit until an answer is sent or the slot is dropped. The predicate also
// covers an answer sent before the wait began. shared_ is used unchecked, so it must not be null.
Answer ReplyReceiver::wait() {
    std::unique_lock guard(shared_->lock);
    shared_->changed.wait(guard, [this] { return shared_->answer.has_value() || shared_->sender_gone; });
    if (!shared_->answer) return CancelledAnswer{};
    Answer out = std::move(*shared_->answer);
    shared_->answer.reset();
    return out;
}

// An empty optional means the answer is still pending; a dropped slot gives CancelledAnswer
// instead, so a polling caller knows to stop.
std::optional<Answer> ReplyReceiver::try_take() {
    std::lock_guard guard(shared_->lock);
    if (shared_->answer) {
        Answer out = std::move(*shared_->answer);
        shared_->answer.reset();
        return out;
    }
    if (shared_->sender_gone) return Answer{CancelledAnswer{}};
    return std::nullopt;
}

std::pair<ReplySlot, ReplyReceiver> make_reply_channel() {
    auto shared = std::make_shared<ReplySlot::Shared>();
    return {ReplySlot(shared), ReplyReceiver(shared)};
}

std::string os_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Used by the accept thread and the connection threads at once. The atomics change while they run;
// the other fields are set before the accept thread starts.
struct AutofillServer::State {
    Admission admit;
    EventPost post;
    ServerLimits limits;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> next_number{0};
    std::atomic<std::size_t> live{0};
};

namespace {

using Clock = std::chrono::steady_clock;
using StatePtr = std::shared_ptr<AutofillServer::State>;

// Counts a socket as live from accept to the end of its connection thread.
struct LiveTicket {
    StatePtr state;
    explicit LiveTicket(StatePtr s) : state(std::move(s)) {}
    LiveTicket(LiveTicket&& other) noexcept : state(std::move(other.state)) {}
    LiveTicket(const LiveTicket&) = delete;
    ~LiveTicket() {
        if (state) state->live.fetch_sub(1);
    }
};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Up to and including the first newline, the end of the stream or the byte limit, within the
// time limit; none on a read error or when the time runs out.
std::optional<vault::SecretString> read_request_line(int fd, const ServerLimits& limits,
                                                     Clock::time_point deadline) {
    vault::SecretString line;
    char piece[8192];
    while (line.size() < limits.line_bytes) {
        // Recomputed on each pass, so a peer that sends one byte at a time can't stretch the
        // deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const std::size_t room = std::min(sizeof piece, limits.line_bytes - line.size());
        const ssize_t n = ::read(fd, piece, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        const std::string_view got(piece, static_cast<std::size_t>(n));
        const auto newline = got.find('\n');
        line.append(got.substr(0, newline == std::string_view::npos ? got.size() : newline + 1));
        std::memset(piece, 0, sizeof piece);
        if (newline != std::string_view::npos) break;
    }
    return line;
}

// A send may take only part of the bytes, so the rest is tried again. MSG_NOSIGNAL turns a closed
// peer into an error instead of SIGPIPE; the remaining bytes are then given up silently.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void answer_request(int fd, ReplyReceiver& receiver) {
    Answer answer = receiver.wait();
    {
        vault::SecretString line = reply_line(answer);
        write_all(fd, line.view());
    }
    ::shutdown(fd, SHUT_RDWR);
}

// Takes ownership of dup and reads until the stream ends or fails, throwing away what arrives,
// then posts HungUp. The shutdown in answer_request also ends that read, so HungUp follows an
// answered pick too, and its handler must accept a number that is already finished.
void watch_peer(int dup, std::uint64_t number, EventPost post) {
    std::thread([dup, number, post = std::move(post)]() mutable {
        pthread_setname_np(pthread_self(), "autofill-watch");
        char piece[64];
        while (::read(dup, piece, sizeof piece) > 0) {
        }
        (void)post(event::HungUp{number});
        ::close(dup);
    }).detach();
}

PendingRequest pending_request(ReplySlot slot, std::uint64_t number) {
    PendingRequest request;
    request.reply = std::move(slot);
    request.connection = number;
    return request;
}

void serve_connection(const StatePtr& state, std::uint64_t number, int fd, Clock::time_point deadline) {
    // A second descriptor for the same socket lets the watcher block in read on a number it owns
    // while this thread closes fd.
    int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
        ::close(fd);
        return;
    }
    std::optional<Request> request;
    if (auto line = read_request_line(dup, state->limits, deadline);
        line && vault::json_utf8_valid(line->view()))
        request = parse_autofill_request(line->view());
    if (request) {
        if (auto* fill = std::get_if<FillRequest>(&*request)) {
            // An item id that doesn't parse ends the connection without a reply; in a pick the
            // same failure only leaves the item unset.
            if (auto item = vault::parse_item_id(fill->item)) {
                auto [slot, receiver] = make_reply_channel();
                PendingRequest pending = pending_request(std::move(slot), number);
                pending.passkey = std::move(fill->passkey);
                pending.code = fill->code;
                pending.item = *item;
                if (state->post(event::Fill{std::move(pending)})) answer_request(fd, receiver);
            }
        } else if (auto* pick = std::get_if<PickRequest>(&*request)) {
            auto [slot, receiver] = make_reply_channel();
            PendingRequest pending = pending_request(std::move(slot), number);
            pending.site = request_site(pick->sites, pick->passkey);
            pending.passkey = std::move(pick->passkey);
            pending.code = pick->code;
            if (pick->item)
                if (auto item = vault::parse_item_id(*pick->item)) pending.item = *item;
            if (state->post(event::Pick{std::move(pending)})) {
                watch_peer(dup, number, state->post);
                // The watcher now closes this descriptor; -1 makes the close_fd below do nothing.
                dup = -1;
                answer_request(fd, receiver);
            }
        } else {
            (void)state->post(event::Show{});
        }
    }
    close_fd(dup);
    ::close(fd);
}

void admit_and_serve(StatePtr state, int fd, Clock::time_point deadline) {
    // Takes over the count the accept loop added, so each return path below gives it back.
    LiveTicket ticket(state);
    pthread_setname_np(pthread_self(), "autofill-request");
    if (!state->admit || !state->admit(fd)) {
        ::close(fd);
        return;
    }
    // Numbers start at 1 and go only to admitted connections, which is why admitted() can return
    // the counter itself.
    const std::uint64_t number = state->next_number.fetch_add(1) + 1;
    serve_connection(state, number, fd, deadline);
}

void accept_loop(StatePtr state) {
    while (!state->stopping.load()) {
        const int fd = ::accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (state->stopping.load()) return;
            // When descriptors run out the connection stays queued and accept4 would fail again at
            // once, so the pause avoids a busy loop.
            if (errno == EMFILE || errno == ENFILE)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Only this thread raises live, so checking and adding in two steps can't exceed the
        // limit; the connection threads only lower it.
        if (state->live.load() >= state->limits.live_connections) {
            ::close(fd);
            continue;
        }
        state->live.fetch_add(1);
        // Counted from accept, so thread start and admission use up part of the time for the
        // request line.
        const auto deadline = Clock::now() + state->limits.line_time;
        try {
            std::thread(admit_and_serve, state, fd, deadline).detach();
        } catch (const std::system_error&) {
            state->live.fetch_sub(1);
            ::close(fd);
        }
    }
}

std::expected<int, std::string> bind_listener(const std::filesystem::path& path) {
    const std::string& text = path.native();
    sockaddr_un address{};
    if (text.find('\0') != std::string::npos)
        return std::unexpected("paths must not contain interior null bytes");
    // On Linux sun_path has 108 bytes, so 103 is the longest path accepted; the zeroed rest of
    // address ends the string.
    if (text.size() >= sizeof address.sun_path - 4)
        return std::unexpected("path must be shorter than SUN_LEN");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.data(), text.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // Creates the socket file with no group or other access from the start. The mask belongs to
    // the whole process, so it is restored right after bind.
    const mode_t old = ::umask(077);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_error = errno;
    ::umask(old);
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = bound != 0 ? bind_error : errno;
        ::close(fd);
        return std::unexpected(os_error_text(error));
    }
    return fd;
}

}  // namespace

AutofillServer::AutofillServer(std::filesystem::path path, std::shared_ptr<State> state, std::thread accept)
    : path_(std::move(path)), state_(std::move(state)), accept_(std::move(accept)) {}

// Order matters: the flag is set before shutdown wakes the blocked accept, so the loop sees it and
// ends. The listener is closed only after the join, as its number could otherwise be reused while
// the loop still accepts on it.
AutofillServer::~AutofillServer() {
    state_->stopping.store(true);
    ::shutdown(state_->listener, SHUT_RDWR);
    if (accept_.joinable()) accept_.join();
    ::close(state_->listener);
}

std::uint64_t AutofillServer::admitted() const {
    return state_->next_number.load();
}
std::size_t AutofillServer::live() const {
    return state_->live.load();
}

std::expected<std::unique_ptr<AutofillServer>, std::string> AutofillServer::start(
    const std::optional<std::filesystem::path>& container, Admission admit, EventPost post,
    ServerLimits limits) {
    if (!container) return std::unexpected("entity not found");
    std::filesystem::path path = *container / "autofill.sock";
    // bind fails if the path exists, so a socket file left by an earlier run is removed first; a
    // missing one is fine.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
    auto listener = bind_listener(path);
    if (!listener) return std::unexpected(listener.error());
    if (::chmod(path.c_str(), 0600) != 0) {
        const int error = errno;
        ::close(*listener);
        return std::unexpected(os_error_text(error));
    }
    auto state = std::make_shared<State>();
    state->admit = std::move(admit);
    state->post = std::move(post);
    state->limits = limits;
    state->listener = *listener;
    try {
        std::thread accept(accept_loop, state);
        pthread_setname_np(accept.native_handle(), "autofill");
        return std::unique_ptr<AutofillServer>(new AutofillServer(std::move(path), state, std::move(accept)));
    } catch (const std::system_error& e) {
        ::close(*listener);
        return std::unexpected(os_error_text(e.code().value()));
    }
}

}  // namespace kestrava::autofill
