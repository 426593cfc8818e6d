// The bridge socket's server: the accept loop, the admission of each peer, one thread per
// connection driving its state through pairing, the session and its sealed requests, the one
// pairing request that waits for the owner, and the tear-down. It owns no request logic: the
// application's `BridgeService` checks peers, announces pairing requests and answers requests.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kestrava/bridge/channel.hpp"
#include "kestrava/bridge/frames.hpp"
#include "kestrava/bridge/pairing_crypto.hpp"
#include "kestrava/bridge/pairings.hpp"

namespace kestrava::bridge {

// What the windows are shown of the pending pairing request.
struct PairingPromptInfo {
    std::string code;
    std::string client;
    std::uint32_t number = 0;
};

// The application's side of the server. Every operation may run on any bridge thread.
class BridgeService {
  public:
    virtual ~BridgeService() = default;
    // The reply text for the opened plaintext of one sealed request.
    virtual vault::SecretString handle_request(std::span<const std::uint8_t> plaintext) = 0;
    // Announces the pending pairing request, or that none is pending.
    virtual void pairing_prompt(std::optional<PairingPromptInfo> pending) = 0;
    // Whether the peer of an accepted socket may use the bridge.
    virtual bool accept_peer(int socket) = 0;
};

struct HubLimits {
    std::chrono::milliseconds pairing_timeout{std::chrono::seconds(120)};
    std::chrono::milliseconds send_timeout{std::chrono::seconds(5)};
    // Until the connection's first sealed request; none after it.
    std::chrono::milliseconds receive_timeout{std::chrono::seconds(180)};
    std::size_t max_connections = 16;
    // The pause after a failed accept, so that a lasting failure (no descriptors left) does not
    // spin a processor.
    std::chrono::milliseconds accept_retry{100};
};

struct Fresh {};
struct PairStarted {
    std::string client;
    std::array<std::uint8_t, 32> commitment{};
    Scalar scalar;
    Nonce32 nonce{};
    PublicPoint public_key{};
};
struct AwaitingDecision {
    std::string client;
    vault::Key pairing_key;
};
struct InSession {
    std::string pairing_id;
    SessionKeys keys;
    bool confirmed = false;
    bool notices = false;
};
struct Closed {};
// Secrets in every state are zeroed when it is dropped or replaced.
using ConnectionState = std::variant<Fresh, PairStarted, AwaitingDecision, InSession, Closed>;

// A connection's frames leave through its outbox: whoever seals a frame queues it under the
// write lock, and one drainer at a time writes the queue out without holding that lock, so a
// peer that stops reading holds up only the thread draining for it, never the main thread.
inline constexpr std::size_t kOutboxFrames = 64;
inline constexpr std::size_t kOutboxBytes = 2 * 1024 * 1024;

class BridgeConnection : public std::enable_shared_from_this<BridgeConnection> {
  public:
    BridgeConnection(std::uint32_t number, int write_socket, std::shared_ptr<PairingStore> pairings)
        : pairings(std::move(pairings)), write_socket(write_socket), number_(number) {}
    ~BridgeConnection();
    BridgeConnection(const BridgeConnection&) = delete;
    BridgeConnection& operator=(const BridgeConnection&) = delete;

    std::uint32_t number() const noexcept { return number_; }

    bool browser_known = false;
    pid_t browser_process = -1;

    std::mutex last_request_lock;
    std::chrono::steady_clock::time_point last_request = std::chrono::steady_clock::now();

    // Guards the state, the store reference and the write socket, from sealing to the end of
    // the write.
    std::mutex write_lock;
    ConnectionState state = Fresh{};
    std::shared_ptr<PairingStore> pairings;
    int write_socket;
    // Frame payloads waiting to be written, in the order their send
    // counters were drawn; `draining` while a thread writes them out.
    std::deque<vault::SecretString> outbox;
    std::size_t outbox_bytes = 0;
    bool draining = false;

  private:
    std::uint32_t number_;
};

struct PendingPairing {
    std::string code;
    std::string client;
    std::uint32_t number = 0;
    std::shared_ptr<BridgeConnection> connection;
};

struct BridgeHub {
    BridgeHub(HubLimits limits, std::unique_ptr<BridgeService> service,
              std::shared_ptr<PairingStore> pairings)
        : limits(limits), service(std::move(service)), pairings(std::move(pairings)) {}

    const HubLimits limits;
    const std::unique_ptr<BridgeService> service;
    const std::shared_ptr<PairingStore> pairings;

    std::mutex list_lock;
    std::vector<std::shared_ptr<BridgeConnection>> connections;

    std::mutex pending_lock;
    std::optional<PendingPairing> pending;

    std::mutex announce_lock;
    std::atomic<std::uint32_t> counter{1};

    // Set once when the server is stopped (tests; the application serves until it quits).
    std::atomic<bool> stopping{false};
    std::mutex stop_lock;
    std::condition_variable stop_signal;
};

// Outcomes of answer_pairing_request.
enum PairingOutcome : int { kPaired = 0, kRefused = 1, kFailed = 2, kNothingDone = 3 };

// The accept loop; returns only after stop_bridge_hub and a failure of accept.
void serve_bridge_socket(std::shared_ptr<BridgeHub> hub, int listener);
// Peer check, socket set-up and the live-connection limit, then the connection's thread.
void admit_bridge_connection(std::shared_ptr<BridgeHub> hub, int socket);
// The connection's loop until the peer leaves or a frame ends it; then the tear-down.
void serve_bridge_connection(std::shared_ptr<BridgeHub> hub, std::shared_ptr<BridgeConnection> connection,
                             int read_socket);
// Applies the owner's decision on pending request `number`.
int answer_pairing_request(BridgeHub& hub, std::uint32_t number, bool accept,
                           std::chrono::system_clock::time_point now);
// Announces the pending request, or its absence, through the service.
void publish_pending_pairing(BridgeHub& hub);
// Waits the pairing time-out, then refuses request `number` (a no-op when it was answered).
void expire_pairing_request(std::shared_ptr<BridgeHub> hub, std::uint32_t number);

// The pairing-finishing step on a connection's state (held under its write lock): only in
// AwaitingDecision; gives pair_done (pairing stored, state Fresh) or pair_rejected (state
// Closed), or nothing in any other state.
std::optional<ReplyFrame> complete_pairing(ConnectionState& state, PairingStore& store, bool accept,
                                           std::chrono::system_clock::time_point now);

// Queues one frame under the caller's write lock. A frame above the frame limit, or one that
// would take the outbox past kOutboxFrames or kOutboxBytes, closes the connection instead (state
// Closed, queue dropped, socket shut down). True when the caller must drain the outbox once it
// has released the lock (no other thread drains it now).
[[nodiscard]] bool write_bridge_reply(BridgeConnection& connection, const ReplyFrame& frame);

// Writes the outbox out, frame by frame, under the socket's send time-out and without the write
// lock; a failed write closes the connection. Runs on the thread that write_bridge_reply told to.
void drain_bridge_connection(BridgeConnection& connection);

// Which sessions a pushed message goes to.
enum class PushAudience : std::uint8_t {
    // Every session whose extension has already sent a sealed request.
    Confirmed,
    // Of those, the ones whose extension asked for notices in its hello.
    Notices,
};

// Seals `text` for the connection and queues it without waiting for the peer (a thread of its
// own writes it): true when the connection is a session of `audience` and the frame was queued.
// A peer whose outbox is full is closed instead. Main thread or any other; never blocks on a
// socket.
bool send_to_bridge_connection(BridgeConnection& connection, std::string_view text,
                               PushAudience audience = PushAudience::Confirmed);

// Sends `text` to every live connection of `audience`; whether any took it.
bool push_to_bridge_connections(BridgeHub& hub, std::string_view text,
                                PushAudience audience = PushAudience::Confirmed);

// A snapshot of the live connections, in admission order.
std::vector<std::shared_ptr<BridgeConnection>> list_bridge_connections(BridgeHub& hub);

// Removes a pairing from the store, then ends every session of it. When saving fails the
// pairing stays, its sessions stay open, and the failure is returned.
[[nodiscard]] std::expected<void, std::error_code> remove_extension_pairing(BridgeHub& hub,
                                                                            std::string_view pairing_id);

// Lets the accept loop and waiting expiry threads end (tests).
void stop_bridge_hub(BridgeHub& hub);

enum class BindFailure {
    // Another copy's live listener answers at the path.
    InUse,
    // The system refused; `message` says why.
    Failed,
};
struct BindError {
    BindFailure kind;
    std::string message;
};
// A listening socket at `path`: when a live listener already answers there, InUse; a stale
// socket file is removed first. Bound with the file-creation mask 077, then the file is set to
// 0600. The socket is close-on-exec.
[[nodiscard]] std::expected<int, BindError> bind_bridge_listener(const std::filesystem::path& path);

}  // namespace kestrava::bridge
