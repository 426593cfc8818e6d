/*
 * Runs the bridge's local socket: it accepts connections, pairs them with the owner's consent, and
 * carries sealed requests and pushes. Each connection has its own reading thread, which turns a
 * frame into a Step through transition and then replies, asks the owner or calls the service. The
 * connection's state and outbox are shared with other threads and are used under write_lock, while
 * the socket is written outside it by whichever thread was told to drain. pending_lock and
 * write_lock are not held together.
 */
#include "kestrava/bridge/hub.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::bridge {
namespace {

using namespace std::chrono_literals;

// Splits the milliseconds for timeval: 1500 gives 1 second and 500000 microseconds. For the two
// socket timeouts a value of 0 means no limit, not an instant timeout.
bool set_timeout(int socket, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return ::setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// The parent of the peer process: the browser that started the native host.
std::optional<pid_t> peer_parent(int socket) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred ||
        cred.pid <= 0)
        return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(cred.pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The command name stands in parentheses and may itself hold spaces or a ')', so parsing
    // starts after the last one: in "4321 (a) b) S 1200" the state is S and the parent 1200. An
    // unreadable file gives an empty string and ends here with nullopt.
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    char state = 0;
    long parent = -1;
    if (std::sscanf(stat.c_str() + end + 1, " %c %ld", &state, &parent) != 2 || parent < 0)
        return std::nullopt;
    return static_cast<pid_t>(parent);
}

enum class FollowUp { None, AskOwner, HandleRequest, Close };

// The outcome of one frame. The defaults are the refusal: a Step left as built is Closed, has no
// reply and asks for Close, so a handler must set follow_up to keep the connection.
struct Step {
    ConnectionState state = Closed{};
    std::optional<ReplyFrame> reply;
    FollowUp follow_up = FollowUp::Close;
    PairingPromptInfo prompt;
    vault::SecretBytes plaintext;
};

Step close_step() {
    return Step{};
}

std::vector<std::uint8_t> plain(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

Step on_fresh(ExtensionFrame& frame, const std::shared_ptr<PairingStore>& store) {
    if (auto* start = std::get_if<PairStart>(&frame)) {
        auto commitment = decode_base64(start->commitment.view());
        // The copy below writes as many bytes as were decoded, so the length must be settled here.
        if (!commitment || commitment->size() != 32) return close_step();
        auto scalar = draw_scalar();
        auto nonce = draw_nonce();
        if (!scalar || !nonce) return close_step();
        auto public_key = public_key_bytes(*scalar);
        if (!public_key) return close_step();
        PairStarted next;
        next.client = std::string(start->client.view());
        std::copy(commitment->begin(), commitment->end(), next.commitment.begin());
        next.scalar = std::move(*scalar);
        next.nonce = *nonce;
        next.public_key = *public_key;
        Step step;
        step.reply = PairReply{plain(*public_key), plain(*nonce)};
        step.state = std::move(next);
        step.follow_up = FollowUp::None;
        return step;
    }
    if (auto* hello = std::get_if<Hello>(&frame)) {
        auto extension_nonce = decode_base64(hello->nonce.view());
        if (!extension_nonce || extension_nonce->size() != 32 || !store) return close_step();
        auto key = store->key_of(hello->pairing.view());
        Step step;
        step.follow_up = FollowUp::None;
        // An unknown pairing leaves the connection Fresh, so the extension can start pairing on
        // the same socket.
        if (!key) {
            step.state = Fresh{};
            step.reply = UnknownPairing{};
            return step;
        }
        if (key->size() != 32) return close_step();
        auto nonce = draw_nonce();
        if (!nonce) return close_step();
        vault::Key pairing_key(std::span<const std::uint8_t, 32>(key->data(), 32));
        InSession session;
        session.pairing_id = std::string(hello->pairing.view());
        // Mixes the stored key with both nonces, so a repeated hello with the same extension nonce
        // still meets a newly drawn one of ours.
        session.keys = derive_session_keys(pairing_key, *extension_nonce, *nonce);
        session.notices = hello->notices;
        step.state = std::move(session);
        step.reply = HelloReply{plain(*nonce)};
        return step;
    }
    return close_step();
}

Step on_pair_started(PairStarted& started, ExtensionFrame& frame) {
    auto* reveal = std::get_if<PairReveal>(&frame);
    if (!reveal) return close_step();
    auto public_key = decode_base64(reveal->public_key.view());
    auto nonce = decode_base64(reveal->nonce.view());
    if (!public_key || !nonce || nonce->size() != 32) return close_step();
    const auto expected = commitment_of(*public_key, *nonce);
    // The extension committed to its key and nonce before it was sent ours, so it can't pick them
    // to suit our values. The check has to come before either is used for the shared secret or the
    // code.
    if (!vault::equal_in_constant_time(expected.data(), expected.size(), started.commitment.data(), 32))
        return close_step();
    auto shared = shared_secret(started.scalar, *public_key);
    if (!shared) return close_step();
    auto code = pairing_code(*shared, *public_key, started.public_key, *nonce, started.nonce);
    Step step;
    step.follow_up = FollowUp::AskOwner;
    // The 0 is not used; ask_owner draws the number that the prompt carries.
    step.prompt = PairingPromptInfo{code.code, started.client, 0};
    step.state = AwaitingDecision{started.client, std::move(code.pairing_key)};
    return step;
}

Step on_session(InSession& session, ExtensionFrame& frame) {
    auto* sealed = std::get_if<Sealed>(&frame);
    if (!sealed) return close_step();
    auto data = decode_base64(sealed->data.view());
    if (!data) return close_step();
    auto opened = open_next(session.keys, *data);
    if (!opened) return close_step();
    // Opening a frame shows that the peer derived the same keys. Until then
    // send_to_bridge_connection sends it nothing.
    session.confirmed = true;
    Step step;
    step.follow_up = FollowUp::HandleRequest;
    step.plaintext = std::move(*opened);
    step.state = std::move(session);
    return step;
}

// AwaitingDecision and Closed accept no frame at all: an extension that sends something while the
// owner is deciding loses the connection, and its prompt with it.
Step transition(ConnectionState& taken, ExtensionFrame& frame, const std::shared_ptr<PairingStore>& store) {
    if (std::holds_alternative<Fresh>(taken)) return on_fresh(frame, store);
    if (auto* started = std::get_if<PairStarted>(&taken)) return on_pair_started(*started, frame);
    if (auto* session = std::get_if<InSession>(&taken)) return on_session(*session, frame);
    return close_step();
}

void shut(int socket) {
    ::shutdown(socket, SHUT_RDWR);
}

// Under the write lock: the connection ends, and nothing queued for it is written any more.
void close_connection(BridgeConnection& connection) {
    connection.state = Closed{};
    connection.outbox.clear();
    connection.outbox_bytes = 0;
    // Shutting down also wakes a recv blocked on the read descriptor, since both descriptors name
    // the same socket. The write descriptor stays open until the destructor, so no thread still
    // using it can meet a reused number.
    shut(connection.write_socket);
}

// For callers that must not wait for the peer (the main thread, an expiry).
void drain_elsewhere(std::shared_ptr<BridgeConnection> connection) {
    std::thread([connection = std::move(connection)] { drain_bridge_connection(*connection); }).detach();
}

// Runs at the end of the reading thread, which owns read_socket. The connection is closed, taken
// off the list and stripped of a waiting prompt, each under its own lock, so none are nested.
void tear_down(BridgeHub& hub, BridgeConnection& connection, int read_socket) {
    ::close(read_socket);
    {
        std::lock_guard guard(connection.write_lock);
        close_connection(connection);
    }
    {
        std::lock_guard guard(hub.list_lock);
        std::erase_if(hub.connections, [&](const auto& c) { return c->number() == connection.number(); });
    }
    bool cleared = false;
    {
        std::lock_guard guard(hub.pending_lock);
        if (hub.pending && hub.pending->connection->number() == connection.number()) {
            hub.pending.reset();
            cleared = true;
        }
    }
    // Called after pending_lock is released, because publish_pending_pairing takes that lock
    // itself.
    if (cleared) publish_pending_pairing(hub);
}

// Puts the request before the owner. Only one can be pending: a second connection that asks
// meanwhile is rejected at once, without disturbing the prompt already shown.
void ask_owner(const std::shared_ptr<BridgeHub>& hub, const std::shared_ptr<BridgeConnection>& connection,
               PairingPromptInfo prompt) {
    const std::uint32_t number = hub->counter.fetch_add(1);
    {
        std::unique_lock guard(hub->pending_lock);
        if (hub->pending) {
            guard.unlock();
            bool drain = false;
            {
                std::lock_guard write(connection->write_lock);
                auto frame = complete_pairing(connection->state, *hub->pairings, false,
                                              std::chrono::system_clock::now());
                if (frame) drain = write_bridge_reply(*connection, *frame);
            }
            if (drain) drain_bridge_connection(*connection);
            return;
        }
        hub->pending = PendingPairing{prompt.code, prompt.client, number, connection};
    }
    publish_pending_pairing(*hub);
    // Each prompt gets an expiry thread; if the owner answers first, it finds another number or
    // none and does nothing.
    std::thread(expire_pairing_request, hub, number).detach();
}

// Hands one opened request to the service and sends its sealed reply.
bool handle_request(BridgeHub& hub, BridgeConnection& connection, int read_socket,
                    vault::SecretBytes plaintext) {
    // From the first opened request on, the connection may stay idle without limit; the receive
    // timeout covers only what comes before.
    if (!set_timeout(read_socket, SO_RCVTIMEO, 0ms)) return false;
    {
        std::lock_guard guard(connection.last_request_lock);
        connection.last_request = std::chrono::steady_clock::now();
    }
    // Called without write_lock, so a slow request does not hold up pushes. The state may change
    // meanwhile, which is why the session is looked up afterwards.
    vault::SecretString reply = hub.service->handle_request(plaintext);
    bool drain = false;
    {
        std::lock_guard guard(connection.write_lock);
        auto* session = std::get_if<InSession>(&connection.state);
        if (!session || !session->confirmed) return true;
        // Sealing and queueing happen under one hold of write_lock, so frames leave in the order
        // in which they were sealed.
        auto sealed = seal_next(
            session->keys,
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
        if (sealed) drain = write_bridge_reply(connection, SealedReply{std::move(*sealed)});
    }
    if (drain) drain_bridge_connection(connection);
    return true;
}

}  // namespace

BridgeConnection::~BridgeConnection() {
    if (write_socket >= 0) ::close(write_socket);
}

// Queues one reply; the caller must hold write_lock. True obliges the caller to drain the queue
// after releasing the lock. False means that a drainer is already at work, or that the connection
// was closed because the frame or the queue would pass its limit.
bool write_bridge_reply(BridgeConnection& connection, const ReplyFrame& frame) {
    vault::SecretString text = reply_frame_json(frame);
    const std::size_t size = 4 + text.size();
    if (text.size() > kMaxFrame || connection.outbox.size() >= kOutboxFrames ||
        connection.outbox_bytes + size > kOutboxBytes) {
        close_connection(connection);
        return false;
    }
    connection.outbox_bytes += size;
    connection.outbox.push_back(std::move(text));
    if (connection.draining) return false;
    connection.draining = true;
    return true;
}

// Writes queued frames until none is left. draining keeps this the only writer, and it is cleared
// under the same lock that finds the queue empty, so a frame queued a moment later gets a new
// drainer instead of being stranded.
void drain_bridge_connection(BridgeConnection& connection) {
    for (;;) {
        vault::SecretString text;
        {
            std::lock_guard guard(connection.write_lock);
            if (connection.outbox.empty()) {
                connection.draining = false;
                return;
            }
            text = std::move(connection.outbox.front());
            connection.outbox.pop_front();
            // Subtracted when the frame leaves the queue, not after the write: close_connection
            // may set the counter to 0 during the write, and a later subtraction would then spoil
            // it.
            connection.outbox_bytes -= 4 + text.size();
        }
        if (!write_socket_frame(connection.write_socket, text.view())) {
            std::lock_guard guard(connection.write_lock);
            close_connection(connection);
            connection.draining = false;
            return;
        }
    }
}

bool send_to_bridge_connection(BridgeConnection& connection, std::string_view text, PushAudience audience) {
    bool drain = false;
    {
        std::lock_guard guard(connection.write_lock);
        auto* session = std::get_if<InSession>(&connection.state);
        if (!session || !session->confirmed) return false;
        if (audience == PushAudience::Notices && !session->notices) return false;
        auto sealed = seal_next(
            session->keys,
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (!sealed) return false;
        drain = write_bridge_reply(connection, SealedReply{std::move(*sealed)});
        // write_bridge_reply returns false both for an active drainer and for a connection it had
        // to close, so the state tells which it was.
        if (std::holds_alternative<Closed>(connection.state)) return false;
    }
    if (drain) drain_elsewhere(connection.shared_from_this());
    return true;
}

bool push_to_bridge_connections(BridgeHub& hub, std::string_view text, PushAudience audience) {
    bool any = false;
    for (const auto& connection : list_bridge_connections(hub)) {
        // The call stands left of the ||, so it is made for each connection; the other way round,
        // the first success would stop the rest.
        any = send_to_bridge_connection(*connection, text, audience) || any;
    }
    return any;
}

// Ends the wait for the owner, under the caller's write_lock, and returns the frame to send, or
// nothing if the connection is no longer waiting. Closed is set first and Fresh only once the
// pairing is stored, so a failure shuts out further frames while the socket can still carry
// PairRejected.
std::optional<ReplyFrame> complete_pairing(ConnectionState& state, PairingStore& store, bool accept,
                                           std::chrono::system_clock::time_point now) {
    if (!std::holds_alternative<AwaitingDecision>(state)) return std::nullopt;
    AwaitingDecision awaiting = std::move(std::get<AwaitingDecision>(state));
    state = Closed{};
    if (!accept) return PairRejected{};
    auto id = new_pairing_id();
    if (!id) return PairRejected{};
    const auto since = now.time_since_epoch();
    const auto seconds =
        since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
    StoredPairing pairing{*id, clean_client_name(awaiting.client),
                          vault::SecretBytes(awaiting.pairing_key.data(), awaiting.pairing_key.data() + 32),
                          static_cast<std::uint64_t>(seconds)};
    if (!store.add(std::move(pairing))) return PairRejected{};
    state = Fresh{};
    const auto proof = pairing_proof(awaiting.pairing_key, *id);
    return PairDone{*id, plain(proof)};
}

void publish_pending_pairing(BridgeHub& hub) {
    // announce_lock spans both the copy and the call, so prompts reach the service in the order of
    // the states they describe; without it, an older copy could be announced last. pending_lock is
    // already free during the call.
    std::lock_guard announce(hub.announce_lock);
    std::optional<PairingPromptInfo> copy;
    {
        std::lock_guard guard(hub.pending_lock);
        if (hub.pending)
            copy = PairingPromptInfo{hub.pending->code, hub.pending->client, hub.pending->number};
    }
    hub.service->pairing_prompt(std::move(copy));
}

// Applies the owner's answer, or an expiry, to the prompt with this number. Taking the prompt out
// under pending_lock lets only one of several answers win; the others get kNothingDone.
int answer_pairing_request(BridgeHub& hub, std::uint32_t number, bool accept,
                           std::chrono::system_clock::time_point now) {
    std::shared_ptr<BridgeConnection> connection;
    {
        std::lock_guard guard(hub.pending_lock);
        if (!hub.pending || hub.pending->number != number) return kNothingDone;
        connection = std::move(hub.pending->connection);
        hub.pending.reset();
    }
    int outcome = kNothingDone;
    bool drain = false;
    {
        std::lock_guard guard(connection->write_lock);
        auto frame = complete_pairing(connection->state, *hub.pairings, accept, now);
        if (frame) {
            // PairDone gives kPaired; a rejection is kFailed if the owner had accepted, for
            // example when storing failed, and kRefused otherwise.
            outcome = std::holds_alternative<PairDone>(*frame) ? kPaired : accept ? kFailed : kRefused;
            drain = write_bridge_reply(*connection, *frame);
        }
    }
    if (drain) drain_elsewhere(connection);
    publish_pending_pairing(hub);
    return outcome;
}

// Waits for the deadline or for the hub to stop, and then refuses the request in either case.
void expire_pairing_request(std::shared_ptr<BridgeHub> hub, std::uint32_t number) {
    const auto deadline = std::chrono::steady_clock::now() + hub->limits.pairing_timeout;
    {
        std::unique_lock guard(hub->stop_lock);
        hub->stop_signal.wait_until(guard, deadline, [&] { return hub->stopping.load(); });
    }
    (void)answer_pairing_request(*hub, number, false, std::chrono::system_clock::now());
}

// Accepts until accept4 fails while stopping is set; the flag alone does not end a blocked accept.
// Other failures pause for accept_retry, so that a lasting one, such as too many open files, does
// not spin.
void serve_bridge_socket(std::shared_ptr<BridgeHub> hub, int listener) {
    for (;;) {
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (hub->stopping) return;
            if (errno != EINTR) std::this_thread::sleep_for(hub->limits.accept_retry);
            continue;
        }
        std::thread(admit_bridge_connection, hub, socket).detach();
    }
}

// Runs on its own thread, so a slow accept_peer does not hold up accepting. Until the connection
// object exists, each early return must close the descriptors by hand.
void admit_bridge_connection(std::shared_ptr<BridgeHub> hub, int socket) {
    if (!hub->service->accept_peer(socket)) {
        ::close(socket);
        return;
    }
    // A second descriptor for the same socket lets the reading thread close its own while writers
    // keep the other; the 3 keeps it off the standard streams.
    const int read_socket = ::fcntl(socket, F_DUPFD_CLOEXEC, 3);
    if (read_socket < 0) {
        ::close(socket);
        return;
    }
    if (!set_timeout(socket, SO_SNDTIMEO, hub->limits.send_timeout) ||
        !set_timeout(read_socket, SO_RCVTIMEO, hub->limits.receive_timeout)) {
        ::close(read_socket);
        ::close(socket);
        return;
    }
    auto connection = std::make_shared<BridgeConnection>(hub->counter.fetch_add(1), socket, hub->pairings);
    if (auto parent = peer_parent(socket)) {
        connection->browser_known = true;
        connection->browser_process = *parent;
    }
    {
        std::lock_guard guard(hub->list_lock);
        // The limit check and the insertion share one hold of list_lock, so two connections
        // arriving together can't both take the last place.
        if (hub->connections.size() >= hub->limits.max_connections) {
            std::lock_guard write(connection->write_lock);
            connection->state = Closed{};
            shut(socket);
            ::close(read_socket);
            return;  // the write socket closes with the connection
        }
        hub->connections.push_back(connection);
    }
    std::thread(serve_bridge_connection, hub, connection, read_socket).detach();
}

void serve_bridge_connection(std::shared_ptr<BridgeHub> hub, std::shared_ptr<BridgeConnection> connection,
                             int read_socket) {
    for (;;) {
        auto payload = read_socket_frame(read_socket);
        if (!payload) break;
        Step step;
        bool drain = false;
        {
            std::lock_guard guard(connection->write_lock);
            // Closed stands in while the frame is worked on, so a break below leaves the
            // connection refusing work; only an accepted frame puts a state back.
            ConnectionState taken = std::exchange(connection->state, Closed{});
            auto frame = parse_extension_frame(
                std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
            if (!frame) break;
            step = transition(taken, *frame, connection->pairings);
            if (step.follow_up == FollowUp::Close) break;
            connection->state = std::move(step.state);
            if (step.reply) drain = write_bridge_reply(*connection, *step.reply);
        }
        if (drain) drain_bridge_connection(*connection);
        if (step.follow_up == FollowUp::AskOwner) {
            ask_owner(hub, connection, std::move(step.prompt));
        } else if (step.follow_up == FollowUp::HandleRequest) {
            if (!handle_request(*hub, *connection, read_socket, std::move(step.plaintext))) break;
        }
    }
    tear_down(*hub, *connection, read_socket);
}

std::vector<std::shared_ptr<BridgeConnection>> list_bridge_connections(BridgeHub& hub) {
    std::lock_guard guard(hub.list_lock);
    return hub.connections;
}

std::expected<void, std::error_code> remove_extension_pairing(BridgeHub& hub, std::string_view pairing_id) {
    // The store goes first, so a later hello no longer finds the key. A hello that found it
    // earlier set its session under write_lock, which the loop below takes, so that session is
    // closed as well.
    auto removed = hub.pairings->remove(pairing_id);
    if (!removed) return removed;
    for (const auto& connection : list_bridge_connections(hub)) {
        std::lock_guard guard(connection->write_lock);
        auto* session = std::get_if<InSession>(&connection->state);
        if (session && session->pairing_id == pairing_id) close_connection(*connection);
    }
    return {};
}

void stop_bridge_hub(BridgeHub& hub) {
    {
        std::lock_guard guard(hub.stop_lock);
        // Set under stop_lock, so a waiter can't check the flag, miss the notification and then
        // sleep out its whole timeout.
        hub.stopping = true;
    }
    hub.stop_signal.notify_all();
}

std::expected<int, BindError> bind_bridge_listener(const std::filesystem::path& path) {
    const std::string text = path.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (text.find('\0') != std::string::npos)
        return std::unexpected(BindError{BindFailure::Failed, "paths must not contain interior null bytes"});
    // The path must leave room for a terminating zero: where sun_path has 108 bytes, 107 are the
    // most it may use.
    if (text.size() >= sizeof address.sun_path)
        return std::unexpected(BindError{BindFailure::Failed, "path must be shorter than SUN_LEN"});
    std::memcpy(address.sun_path, text.data(), text.size());
    const auto* addr = reinterpret_cast<const sockaddr*>(&address);

    // A listener that answers belongs to another running copy: leave it alone.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return std::unexpected(BindError{BindFailure::Failed, std::strerror(errno)});
    const bool live = ::connect(probe, addr, sizeof address) == 0;
    ::close(probe);
    if (live) return std::unexpected(BindError{BindFailure::InUse, "another copy serves the bridge"});

    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link, even one to a socket, counts as another
    // file and is not removed.
    if (::lstat(text.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return std::unexpected(
                BindError{BindFailure::Failed, "a file that is not a socket lies at " + text});
        if (::unlink(text.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(BindError{BindFailure::Failed, std::strerror(errno)});
    }

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return std::unexpected(BindError{BindFailure::Failed, std::strerror(errno)});
    // The mask keeps the socket closed to other users from the moment bind creates it, before
    // chmod sets 0600. It belongs to the whole process, so it is put back at once.
    const mode_t old_mask = ::umask(077);
    const int bound = ::bind(listener, addr, sizeof address);
    const int bind_errno = errno;
    ::umask(old_mask);
    if (bound != 0 || ::chmod(text.c_str(), 0600) != 0 || ::listen(listener, SOMAXCONN) != 0) {
        const int error = bound != 0 ? bind_errno : errno;
        ::close(listener);
        return std::unexpected(BindError{BindFailure::Failed, std::strerror(error)});
    }
    return listener;
}

}  // namespace kestrava::bridge
