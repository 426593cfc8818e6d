// The bridge server on a real Unix socket, driven by an in-process client that plays the
// extension: pairing with the owner's decision, sessions, limits and every frame that must
// end a connection without a reply.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <thread>

#include "../../vault-core/tests/db_test_support.hpp"
#include "kestrava/bridge/dispatch.hpp"
#include "kestrava/bridge/hub.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An upper bound, not a delay: a wait ends as soon as its event arrives, so a passing test rarely
// spends this time.
constexpr int kWaitMs = 10'000;

// The span points into the caller's text, which has to live as long as the span is used.
std::span<const std::uint8_t> plaintext_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string b64(std::span<const std::uint8_t> b) {
    return vault::base64_encode(b);
}

// A member's string value in a compact reply (the test reads only what the server wrote).
std::string member(const std::string& json, const std::string& name) {
    // The full parse comes first to reject malformed text, which is why the walk below can ignore
    // the results of begin_object and skip_value. The tree itself is not read. Malformed text, a
    // missing member and a value that is not text all give an empty string.
    vault::JsonTree tree;
    auto root = vault::parse_json(json, tree);
    if (!root) return {};
    vault::JsonReader reader(json);
    (void)reader.begin_object();
    std::string_view key;
    // Two levels of result: the outer one is false on a read error, the inner one at the end of
    // the object. Both lead to the empty result.
    while (auto more = reader.next_member(key)) {
        if (!*more) break;
        if (key == name) {
            vault::SecretString out;
            if (!reader.read_text(out)) return {};
            return std::string(out.view());
        }
        (void)reader.skip_value();
    }
    return {};
}

// Stands in for the application behind the hub. The hub's threads call it while the test thread
// reads it, so the prompt queue is guarded by the lock and admit is atomic.
class FakeService : public BridgeService {
  public:
    // The prefix shows that a reply went through the service and is not the request sent back, and
    // the echoed text shows that the request was opened correctly.
    vault::SecretString handle_request(std::span<const std::uint8_t> plaintext) override {
        return vault::SecretString("reply:" + std::string(plaintext.begin(), plaintext.end()));
    }
    // An empty value is queued too: it is the hub's announcement that the notice is cleared, and
    // tests wait for it like for a real prompt.
    void pairing_prompt(std::optional<PairingPromptInfo> pending) override {
        std::lock_guard guard(lock);
        prompts.push_back(std::move(pending));
        changed.notify_all();
    }
    bool accept_peer(int) override { return admit; }

    // The next announcement, waiting for it.
    std::optional<PairingPromptInfo> next_prompt() {
        // An empty result has two causes. Either the clearing announcement was next, or nothing
        // came in time, and then the EXPECT has already marked the test as failed. So
        // EXPECT_FALSE(next_prompt()) does prove that the notice was cleared.
        std::unique_lock guard(lock);
        EXPECT_TRUE(
            changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return !prompts.empty(); }));
        if (prompts.empty()) return std::nullopt;
        auto p = std::move(prompts.front());
        prompts.pop_front();
        return p;
    }

    std::atomic<bool> admit{true};
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::optional<PairingPromptInfo>> prompts;
};

// The extension's side of one connection.
class Client {
  public:
    // Connecting succeeds as soon as the listener's backlog takes the connection, possibly before
    // the hub has accepted it. Tests that count connections therefore wait on live().
    explicit Client(const fs::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~Client() { close(); }
    // May be called twice: a test can hang up early, and the destructor then finds -1 and does
    // nothing.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Sends bytes without a length in front, which lets a test send a broken or oversized length.
    // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would end the
    // whole test program.
    void send_raw(std::string_view raw) {
        ASSERT_EQ(::send(fd_, raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
    }
    void send(std::string_view payload) {
        // A frame is a four-byte length in the machine's own byte order, then the payload. On a
        // little-endian machine "x" travels as 01 00 00 00 78.
        const auto size = static_cast<std::uint32_t>(payload.size());
        std::string raw(4, '\0');
        std::memcpy(raw.data(), &size, 4);
        raw.append(payload);
        send_raw(raw);
    }
    // The next frame's payload; none at the end of the stream (or nothing in time).
    std::optional<std::string> receive(int wait_ms = kWaitMs) {
        // A stream that ends inside the length or the body gives no frame at all. A length of zero
        // would give an empty string, which differs from no frame.
        std::string length = read(4, wait_ms);
        if (length.size() != 4) return std::nullopt;
        std::uint32_t size = 0;
        std::memcpy(&size, length.data(), 4);
        std::string body = read(size, wait_ms);
        if (body.size() != size) return std::nullopt;
        return body;
    }
    // True when the server ends the stream without sending a byte.
    bool ends_silently(int wait_ms = kWaitMs) {
        pollfd p{fd_, POLLIN, 0};
        // A time-out counts as "not ended". The check reads one byte if there is one, so the
        // connection's frames can't be read properly afterwards. A reset is accepted as an end
        // because a Unix socket closed with unread input reports ECONNRESET to its peer instead of
        // a plain end of stream.
        if (::poll(&p, 1, wait_ms) != 1) return false;
        char c;
        const ssize_t got = ::recv(fd_, &c, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }
    int fd() const { return fd_; }

    // The extension's state while pairing and in a session.
    Scalar scalar;
    PublicPoint public_key{};
    Nonce32 nonce{};
    SessionKeys keys;  // the extension sends with keys.send_key = the application's receive key

  private:
    // One recv may return part of a frame, so the loop goes on until n bytes are there. On a
    // time-out or the end of the stream the result is shorter than n, which receive() detects by
    // its size. The wait applies to each poll, not to the whole read.
    std::string read(std::size_t n, int wait_ms) {
        std::string out(n, '\0');
        std::size_t done = 0;
        while (done < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, wait_ms) != 1) break;
            const ssize_t got = ::recv(fd_, out.data() + done, n - done, 0);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        out.resize(done);
        return out;
    }
    int fd_ = -1;
};

// What the extension keeps from a pairing. It does not depend on the connection that made it: with
// these two values hello() can open a session on any later one.
struct Paired {
    std::string id;
    vault::Key key;
};

// Runs the hub with its accept loop on a thread of its own. A test calls start() itself, because
// the limits and the service have to be chosen before the hub exists. The values of the latest
// pairing exchange are kept in the fixture, so the next begin_pairing() overwrites them.
class BridgeHubTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it can't be a string constant. The
        // short root also keeps the socket path, 27 characters in all, well inside sun_path.
        char pattern[] = "/tmp/kbh-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void start(HubLimits limits = {},
               std::unique_ptr<FakeService> service = std::make_unique<FakeService>()) {
        // The plain pointer has to be taken before the service is moved into the hub below. It
        // stays usable because the fixture holds the hub until the test is over.
        service_ = service.get();
        store_ = std::make_shared<PairingStore>(
            root_ / "extensions.json", std::vector<StoredPairing>{},
            [this](const fs::path& path, std::string_view text) -> std::expected<void, std::error_code> {
                // The flag is read at each save, so a test can make saving fail after start(). A
                // failing save writes nothing to the file.
                if (fail_saves_) return std::unexpected(std::make_error_code(std::errc::io_error));
                std::ofstream(path, std::ios::trunc) << text;
                return {};
            });
        hub_ = std::make_shared<BridgeHub>(limits, std::move(service), store_);
        auto listener = bind_bridge_listener(socket_path());
        ASSERT_TRUE(listener) << listener.error().message;
        listener_ = *listener;
        // The thread gets its own shared pointer to the hub, and the listener it accepts on stays
        // owned by the fixture.
        accept_thread_ = std::thread(serve_bridge_socket, hub_, listener_);
    }
    void TearDown() override {
        // hub_ is null when the test ended before start(), and then there is just the directory to
        // remove.
        if (hub_) {
            stop_bridge_hub(*hub_);
            ::shutdown(listener_, SHUT_RDWR);
            // The shutdown before this wakes the thread out of its accept, otherwise the join
            // would wait forever. The descriptor is closed after the join, so its number can't be
            // reused while the thread still works with it.
            accept_thread_.join();
            ::close(listener_);
            // Shutting a socket down wakes a thread blocked on it without freeing the descriptor.
            // The wait that follows lets the connections leave the hub's list before the directory
            // and the fixture go away.
            for (auto& c : list_bridge_connections(*hub_)) ::shutdown(c->write_socket, SHUT_RDWR);
            wait_for([&] { return list_bridge_connections(*hub_).empty(); });
        }
        fs::remove_all(root_);
    }
    fs::path socket_path() const { return root_ / "bridge.sock"; }

    template <typename F>
    bool wait_for(F done) {
        // 2000 rounds of 5 ms make the ten seconds of kWaitMs. The condition is tried once more
        // after the last sleep.
        for (int i = 0; i < kWaitMs / 5; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }
    std::size_t live() { return list_bridge_connections(*hub_).size(); }

    // pair_start and pair_reveal; gives the code the client computes.
    std::string begin_pairing(Client& c, std::string client_name = "Chrome") {
        // The client draws its key and nonce first but sends just a commitment to them. It reveals
        // them after the application has sent its own key and nonce, so neither side can choose
        // its values to fit the other's.
        c.scalar = *draw_scalar();
        c.public_key = *public_key_bytes(c.scalar);
        c.nonce = *draw_nonce();
        const auto commitment = commitment_of(c.public_key, c.nonce);
        c.send(R"({"type":"pair_start","commitment":")" + b64(commitment) + R"(","client":")" + client_name +
               "\"}");
        auto reply = c.receive();
        EXPECT_TRUE(reply);
        // The function returns a value, so a fatal ASSERT is not possible here; it leaves with an
        // empty code instead of reading a missing reply.
        if (!reply) return {};
        EXPECT_EQ(reply->size(), 180u);
        EXPECT_EQ(member(*reply, "type"), "pair_reply");
        app_public_ = *vault::base64_decode(member(*reply, "public_key"));
        app_nonce_ = *vault::base64_decode(member(*reply, "nonce"));
        c.send(R"({"type":"pair_reveal","public_key":")" + b64(c.public_key) + R"(","nonce":")" +
               b64(c.nonce) + "\"}");
        auto shared = shared_secret(c.scalar, app_public_);
        EXPECT_TRUE(shared);
        // The client's values come before the application's, in keys as in nonces. Both sides have
        // to use the same order, or the codes and pairing keys would differ.
        auto code = pairing_code(*shared, c.public_key, app_public_, c.nonce, app_nonce_);
        // Kept for pair(), which checks the proof with it. The application never sends this key;
        // each side computes it.
        client_key_ = code.pairing_key;
        return code.code;
    }
    // The whole pairing with an owner who agrees. Call it when no earlier announcement is left in
    // the service's queue, since it takes the next one as its own prompt.
    Paired pair(Client& c) {
        const std::string code = begin_pairing(c);
        auto prompt = service_->next_prompt();
        EXPECT_TRUE(prompt);
        if (!prompt) return {};
        // This is the comparison the owner makes by eye: the code shown by the application against
        // the one computed by the extension.
        EXPECT_EQ(prompt->code, code);
        EXPECT_EQ(answer_pairing_request(*hub_, prompt->number, true, std::chrono::system_clock::now()),
                  kPaired);
        auto done = c.receive();
        EXPECT_TRUE(done);
        EXPECT_EQ(done->size(), 120u);
        const std::string id = member(*done, "pairing");
        // The client computes the proof again from its own key and the id it was given. A match
        // shows that the application holds the same key.
        EXPECT_EQ(b64(pairing_proof(client_key_, id)), member(*done, "proof"));
        // Taking the clearing announcement out of the queue matters as well: left there, the next
        // pairing in the same test would read it in place of its prompt.
        EXPECT_FALSE(service_->next_prompt());  // the notice is cleared
        return Paired{id, client_key_};
    }
    void hello(Client& c, const Paired& p, bool notices = false) {
        const auto nonce = *draw_nonce();
        c.send(R"({"type":"hello","pairing":")" + p.id + R"(","nonce":")" + b64(nonce) + "\"" +
               (notices ? R"(,"notices":true})" : "}"));
        auto reply = c.receive();
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->size(), 77u);
        const auto app_nonce = *vault::base64_decode(member(*reply, "nonce"));
        // derive_session_keys names the keys from the application's side, so the client swaps
        // them: the key the application receives with is the one the client sends with. Without
        // the swap neither side could open the other's frames.
        auto app_keys = derive_session_keys(p.key, nonce, app_nonce);
        c.keys.send_key = app_keys.receive_key;
        c.keys.receive_key = app_keys.send_key;
        // Both nonces are new for this session, so its keys are new too, and the counters start
        // again at 0 in both directions.
        c.keys.send_counter = c.keys.receive_counter = 0;
    }
    // Sealing uses up a counter value even when the frame is never sent. The swapped-frames case
    // relies on this.
    std::string sealed_frame(Client& c, std::string_view plaintext) {
        auto data = seal_next(c.keys, plaintext_bytes(plaintext));
        return R"({"type":"sealed","data":")" + b64(*data) + "\"}";
    }
    // Sends one sealed request and gives the opened reply.
    std::optional<std::string> request(Client& c, std::string_view plaintext) {
        // Takes the next frame as the reply. A push still waiting in the stream would be returned
        // in its place, so tests read their pushes with pushed() first.
        c.send(sealed_frame(c, plaintext));
        auto reply = c.receive();
        if (!reply || member(*reply, "type") != "sealed") return std::nullopt;
        auto data = vault::base64_decode(member(*reply, "data"));
        // Opening works in order: the receive counter has to match the one the application sealed
        // with, so no sealed frame may be skipped.
        auto opened = open_next(c.keys, *data);
        if (!opened) return std::nullopt;
        return std::string(opened->begin(), opened->end());
    }

    fs::path root_;
    // Not owned: the service belongs to the hub.
    FakeService* service_ = nullptr;
    std::shared_ptr<PairingStore> store_;
    std::shared_ptr<BridgeHub> hub_;
    int listener_ = -1;
    std::thread accept_thread_;
    // Read by the save function given to the store in start().
    bool fail_saves_ = false;
    vault::SecretBytes app_public_, app_nonce_;
    vault::Key client_key_;
};

TEST_F(BridgeHubTest, PairsThenOpensASessionOnTheSameConnection) {
    start();
    Client c(socket_path());
    const Paired p = pair(c);
    ASSERT_EQ(store_->snapshot().size(), 1u);
    EXPECT_EQ(store_->snapshot()[0].client, "Chrome");
    hello(c, p);
    // The extension's first frame uses counter 0, and so does the application's reply.
    EXPECT_EQ(request(c, R"({"id":1,"method":"status"})"), R"(reply:{"id":1,"method":"status"})");
    EXPECT_EQ(request(c, "second"), "reply:second");
    // Two replies were opened, with counters 0 and 1, so the next expected value is 2.
    EXPECT_EQ(c.keys.receive_counter, 2u);

    // Another connection opens its own session with the stored pairing.
    Client again(socket_path());
    hello(again, p);
    EXPECT_EQ(request(again, "x"), "reply:x");
}

// Opens the next pushed frame the client receives.
std::optional<std::string> pushed(Client& c, int wait_ms = kWaitMs) {
    // Pushes and replies share one receive counter, so both kinds have to be opened in the order
    // in which they arrive.
    auto frame = c.receive(wait_ms);
    if (!frame || member(*frame, "type") != "sealed") return std::nullopt;
    auto data = vault::base64_decode(member(*frame, "data"));
    auto opened = open_next(c.keys, *data);
    if (!opened) return std::nullopt;
    return std::string(opened->begin(), opened->end());
}

TEST_F(BridgeHubTest, PushesReachConfirmedSessionsOfTheirAudienceAndAStalledPeerIsDropped) {
    start();
    Client quiet(socket_path()), noticed(socket_path()), fresh(socket_path());
    const Paired p = pair(quiet);
    hello(quiet, p);
    hello(noticed, p, true);
    hello(fresh, p, true);  // says hello but never sends a sealed request
    // The first sealed request is what confirms a session, since it shows that the client holds
    // the pairing key. Quiet and noticed send one; fresh does not, and so must get no push.
    ASSERT_TRUE(request(quiet, "a"));
    ASSERT_TRUE(request(noticed, "b"));
    ASSERT_TRUE(wait_for([&] { return live() == 3; }));

    EXPECT_TRUE(push_to_bridge_connections(*hub_, "status-text"));
    EXPECT_EQ(pushed(quiet), "status-text");
    EXPECT_EQ(pushed(noticed), "status-text");
    // This audience is limited to sessions whose hello asked for notices, so noticed gets the text
    // and quiet does not.
    EXPECT_TRUE(push_to_bridge_connections(*hub_, "changed", PushAudience::Notices));
    EXPECT_EQ(pushed(noticed), "changed");
    // Showing that nothing arrives costs the full wait on every run, hence 100 ms instead of the
    // usual limit.
    EXPECT_FALSE(pushed(quiet, 100));
    EXPECT_FALSE(fresh.receive(100));

    // A peer that stops reading while its own reply is being written: the thread writing to
    // it waits on the full socket (up to the send time-out), a push only queues behind it.
    Client stalled(socket_path());
    hello(stalled, p);
    ASSERT_TRUE(request(stalled, "c"));
    // The new connection has to be in the list already, because back() is used below to pick it
    // out as the latest.
    ASSERT_TRUE(wait_for([&] { return live() == 4; }));
    // Base64 makes this about 800,000 characters. The echoed reply is just as large, and the
    // client never reads it, so the socket fills up.
    stalled.send(sealed_frame(stalled, std::string(600'000, 'y')));
    std::this_thread::sleep_for(300ms);  // the connection's thread is now blocked in its write
    const auto pushing = std::chrono::steady_clock::now();
    EXPECT_TRUE(push_to_bridge_connections(*hub_, "locked"));
    // The push must return long before the stalled peer's send time-out, or one bad reader would
    // delay the messages of all others.
    EXPECT_LT(std::chrono::steady_clock::now() - pushing, 500ms);
    EXPECT_EQ(pushed(quiet), "locked");
    // Its queue overflows: that connection is closed, the others stay.
    const auto stalled_connection = list_bridge_connections(*hub_).back();
    // At most 40 texts of 200,000 bytes, 8 MB in all, are offered. The queue's limit has to be
    // reached before that, which ends the loop with a refused send.
    const std::string big(200'000, 'x');
    const auto started = std::chrono::steady_clock::now();
    int queued = 0;
    while (queued < 40 && send_to_bridge_connection(*stalled_connection, big)) ++queued;
    EXPECT_LT(queued, 40);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // From four connections to three: the stalled one is gone, and the next push still reaches
    // quiet.
    EXPECT_TRUE(wait_for([&] { return live() == 3; }));
    EXPECT_TRUE(push_to_bridge_connections(*hub_, "still here"));
    EXPECT_EQ(pushed(quiet), "still here");
}

TEST_F(BridgeHubTest, UnknownPairingLeavesTheConnectionUsable) {
    start();
    Client c(socket_path());
    // A well-formed id that is not in the store. The reply is a normal frame, and the connection
    // can go on to pair right after it.
    c.send(R"({"type":"hello","pairing":"00112233445566778899aabbccddeeff","nonce":")" + b64(*draw_nonce()) +
           "\"}");
    EXPECT_EQ(c.receive(), R"({"type":"unknown_pairing"})");
    const Paired p = pair(c);
    // The id in upper case is another id.
    Client upper(socket_path());
    std::string id = p.id;
    // toupper is defined for unsigned char values, hence the two casts.
    for (auto& ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    upper.send(R"({"type":"hello","pairing":")" + id + R"(","nonce":")" + b64(*draw_nonce()) + "\"}");
    EXPECT_EQ(upper.receive(), R"({"type":"unknown_pairing"})");
}

TEST_F(BridgeHubTest, BadFramesEndTheConnectionWithoutAReply) {
    start();
    // The client lives just inside this lambda, so its connection is closed before the cases
    // begin. The stored pairing stays usable for the session cases.
    const Paired p = [&] {
        Client c(socket_path());
        return pair(c);
    }();
    // How far the connection is brought before the bad frame: nothing sent yet, a session opened
    // by hello, or a pairing started and answered.
    enum Setup { kNone, kSession, kStarted };
    struct Case {
        const char* name;
        Setup setup;
        std::function<void(Client&)> act;
    };
    const Case cases[] = {
        {"sealed before hello", kNone, [&](Client& c) { c.send(sealed_frame(c, "x")); }},
        {"reveal before start", kNone,
         [&](Client& c) {
             c.send(R"({"type":"pair_reveal","public_key":"AA==","nonce":")" + b64(*draw_nonce()) + "\"}");
         }},
        {"zero-length frame", kNone, [&](Client& c) { c.send(""); }},
        {"length above the limit", kNone, [&](Client& c) { c.send_raw(std::string("\x01\x00\x10\x00", 4)); }},
        {"broken length", kNone,
         [&](Client& c) {
             // Two of the four length bytes, then an end of input. Closing just the sending half
             // keeps the receiving half open to see how the server reacts.
             c.send_raw("\x01\x00");
             ::shutdown(c.fd(), SHUT_WR);
         }},
        {"bad commitment", kNone,
         [&](Client& c) { c.send(R"({"type":"pair_start","commitment":"AAAA","client":"x"})"); }},
        {"replayed sealed frame", kSession,
         [&](Client& c) {
             const auto frame = sealed_frame(c, "one");
             c.send(frame);
             // The reply to the first copy has to be read here, or ends_silently() would find its
             // bytes. The second copy was sealed with counter 0 while the server now expects 1.
             ASSERT_TRUE(c.receive());
             c.send(frame);
         }},
        {"swapped sealed frames", kSession,
         [&](Client& c) {
             // The frames are sealed with counters 0 and 1, and the second is sent alone. The
             // server still expects 0 and can't open it.
             const auto first = sealed_frame(c, "one");
             const auto second = sealed_frame(c, "two");
             c.send(second);
             (void)first;
         }},
        {"pair_start in a session", kSession,
         [&](Client& c) {
             // The nonce makes a commitment in valid base64, so it is the open session that rules
             // this frame out, not its encoding.
             c.send(R"({"type":"pair_start","commitment":")" + b64(*draw_nonce()) + R"(","client":"x"})");
         }},
        {"reveal not matching the commitment", kStarted,
         [&](Client& c) {
             // The public key is the committed one and the nonce is not, which is enough for the
             // commitment to fail.
             auto other = *draw_nonce();
             c.send(R"({"type":"pair_reveal","public_key":")" + b64(c.public_key) + R"(","nonce":")" +
                    b64(other) + "\"}");
         }},
    };
    // A new connection for each case, since the one before was ended by the server. The trace
    // names the case in a failure message.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Client c(socket_path());
        if (test.setup == kSession) hello(c, p);
        if (test.setup == kStarted) {
            c.scalar = *draw_scalar();
            c.public_key = *public_key_bytes(c.scalar);
            c.nonce = *draw_nonce();
            c.send(R"({"type":"pair_start","commitment":")" + b64(commitment_of(c.public_key, c.nonce)) +
                   R"(","client":"x"})");
            // The pair reply is taken out of the stream so that the silence checked below concerns
            // the bad reveal alone.
            ASSERT_TRUE(c.receive());
        }
        test.act(c);
        EXPECT_TRUE(c.ends_silently());
    }
    EXPECT_TRUE(wait_for([&] { return live() == 0; }));
}

TEST_F(BridgeHubTest, AFrameOfExactlyTheLimitIsRead) {
    start();
    Client c(socket_path());
    // A valid frame padded with white space to the largest length: read, then answered.
    std::string payload = R"({"type":"hello","pairing":"none","nonce":")" + b64(*draw_nonce()) + "\"}";
    // White space after the object is allowed, so the padding changes the length and not the
    // meaning. The reply shows that the frame was read whole and parsed.
    payload.append(kMaxFrame - payload.size(), ' ');
    c.send(payload);
    EXPECT_EQ(c.receive(), R"({"type":"unknown_pairing"})");
}

TEST_F(BridgeHubTest, OnlyOnePairingWaitsAndLateAnswersDoNothing) {
    start();
    Client first(socket_path());
    begin_pairing(first, "First");
    auto prompt = service_->next_prompt();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->client, "First");

    Client second(socket_path());
    // The second client still gets its pair reply, as begin_pairing() checks. The refusal comes
    // after its reveal, when the place of the waiting pairing is already taken.
    begin_pairing(second, "Second");
    EXPECT_EQ(second.receive(), R"({"type":"pair_rejected"})");
    // Refused, the connection ends at its next frame.
    second.send(R"({"type":"hello","pairing":"none","nonce":")" + b64(*draw_nonce()) + "\"}");
    EXPECT_TRUE(second.ends_silently());

    // The client leaves: the tear-down clears the notice, and the owner's late answer does nothing.
    first.close();
    // Waiting for the clearing announcement makes sure that the answer below is really late. It
    // also shows that the second client was never announced, as its prompt would have been next in
    // the queue.
    EXPECT_FALSE(service_->next_prompt());
    EXPECT_EQ(answer_pairing_request(*hub_, prompt->number, true, std::chrono::system_clock::now()),
              kNothingDone);
    EXPECT_TRUE(store_->snapshot().empty());
}

TEST_F(BridgeHubTest, RefusalExpiryAndAFailedSave) {
    HubLimits limits;
    // The limit holds for all three parts of this test, so the answers in the first and the last
    // one have to be given within 200 ms.
    limits.pairing_timeout = 200ms;
    start(limits);
    {
        Client c(socket_path());
        begin_pairing(c);
        auto prompt = service_->next_prompt();
        ASSERT_TRUE(prompt);
        EXPECT_EQ(answer_pairing_request(*hub_, prompt->number, false, std::chrono::system_clock::now()),
                  kRefused);
        EXPECT_EQ(c.receive(), R"({"type":"pair_rejected"})");
        // Clearing follows a refusal too. Reading it here empties the queue for the next part.
        EXPECT_FALSE(service_->next_prompt());
    }
    {
        Client c(socket_path());
        begin_pairing(c);
        auto prompt = service_->next_prompt();
        ASSERT_TRUE(prompt);
        EXPECT_EQ(c.receive(), R"({"type":"pair_rejected"})");  // the expiry refused it
        EXPECT_FALSE(service_->next_prompt());
        // The number belongs to a pairing that has expired, so even a yes changes nothing.
        EXPECT_EQ(answer_pairing_request(*hub_, prompt->number, true, std::chrono::system_clock::now()),
                  kNothingDone);
    }
    {
        // The owner agrees but the pairing can't be saved. The extension must then hear a
        // rejection, and the store must stay empty, or one side would believe in a pairing that
        // the other lacks.
        fail_saves_ = true;
        Client c(socket_path());
        begin_pairing(c);
        auto prompt = service_->next_prompt();
        ASSERT_TRUE(prompt);
        EXPECT_EQ(answer_pairing_request(*hub_, prompt->number, true, std::chrono::system_clock::now()),
                  kFailed);
        EXPECT_EQ(c.receive(), R"({"type":"pair_rejected"})");
        EXPECT_TRUE(store_->snapshot().empty());
    }
}

TEST_F(BridgeHubTest, SeventeenthConnectionIsDroppedUntilOneEnds) {
    start();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) clients.push_back(std::make_unique<Client>(socket_path()));
    // All 16 have to be admitted before the extra client connects, so that it meets a full hub.
    ASSERT_TRUE(wait_for([&] { return live() == 16; }));
    Client extra(socket_path());
    EXPECT_TRUE(extra.ends_silently());
    clients[3]->close();
    // The place becomes free when the hub drops the closed connection, not at the moment the
    // client closes it, so the test waits before connecting again.
    ASSERT_TRUE(wait_for([&] { return live() == 15; }));
    Client admitted(socket_path());
    ASSERT_TRUE(wait_for([&] { return live() == 16; }));
    admitted.send(R"({"type":"hello","pairing":"none","nonce":")" + b64(*draw_nonce()) + "\"}");
    // An answer shows that the new connection is served and not merely listed.
    EXPECT_EQ(admitted.receive(), R"({"type":"unknown_pairing"})");
}

TEST_F(BridgeHubTest, SilenceEndsPairingButNotAnActiveSession) {
    HubLimits limits;
    // Shortened so that the test can outlast it. The same limit applies to both clients, and what
    // differs is that c has an active session.
    limits.receive_timeout = 300ms;
    start(limits);
    Client c(socket_path());
    const Paired p = pair(c);
    hello(c, p);
    ASSERT_TRUE(request(c, "one"));

    Client idle(socket_path());
    begin_pairing(idle);
    // The idle client has revealed its key and waits for the owner. Its connection ends without
    // even a pair_rejected frame.
    EXPECT_TRUE(idle.ends_silently(3000));
    std::this_thread::sleep_for(600ms);  // twice the shortened receive time-out
    EXPECT_EQ(request(c, "two"), "reply:two");
}

TEST_F(BridgeHubTest, RefusedPeerGetsNoByte) {
    start();
    // Set before the client connects, so the refusal meets this connection from the start.
    service_->admit = false;
    Client c(socket_path());
    c.send(R"({"type":"hello","pairing":"none","nonce":"x"})");
    EXPECT_TRUE(c.ends_silently());
    EXPECT_EQ(live(), 0u);
}

TEST_F(BridgeHubTest, RemovingAPairingEndsItsSessionsOnly) {
    start();
    Paired a, b;
    {
        Client c(socket_path());
        a = pair(c);
    }
    {
        Client c(socket_path());
        b = pair(c);
    }
    // Two sessions under a, one of them without a sealed request yet, and one under b. Removing a
    // has to end both of its own, confirmed or not.
    Client sa(socket_path()), sb(socket_path()), unconfirmed(socket_path());
    hello(sa, a);
    hello(sb, b);
    hello(unconfirmed, a);
    ASSERT_TRUE(request(sa, "x"));
    ASSERT_TRUE(request(sb, "x"));

    // If the smaller list can't be saved, the removal fails as a whole: both pairings stay stored
    // and the session under a goes on working.
    fail_saves_ = true;
    EXPECT_FALSE(remove_extension_pairing(*hub_, a.id));
    EXPECT_EQ(store_->snapshot().size(), 2u);
    EXPECT_EQ(request(sa, "still"), "reply:still");

    fail_saves_ = false;
    ASSERT_TRUE(remove_extension_pairing(*hub_, a.id));
    EXPECT_TRUE(sa.ends_silently());
    EXPECT_TRUE(unconfirmed.ends_silently());
    // The session under b answers after the other two have ended, so the removal looked at the
    // pairing and not at all connections.
    EXPECT_EQ(request(sb, "y"), "reply:y");
    ASSERT_EQ(store_->snapshot().size(), 1u);
    EXPECT_EQ(store_->snapshot()[0].id, b.id);
}

TEST_F(BridgeHubTest, BindingLeavesALiveListenerAloneAndReplacesAStaleOne) {
    start();
    // The word struct is needed because a function named stat exists too.
    struct stat info {};
    ASSERT_EQ(::stat(socket_path().c_str(), &info), 0);
    // The mask drops the file type bits. What remains allows reading and writing to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto second = bind_bridge_listener(socket_path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, BindFailure::InUse);

    // A socket file nobody listens on is stale and replaced.
    const fs::path stale = root_ / "stale.sock";
    {
        auto listener = bind_bridge_listener(stale);
        ASSERT_TRUE(listener);
        ::close(*listener);
    }
    // Closing a listening Unix socket does not remove its file, which is how a stale one comes
    // about.
    ASSERT_TRUE(fs::exists(stale));
    auto fresh = bind_bridge_listener(stale);
    ASSERT_TRUE(fresh);
    ::close(*fresh);
    // A file that is not a socket is not removed.
    std::ofstream(root_ / "plain") << "x";
    EXPECT_FALSE(bind_bridge_listener(root_ / "plain"));
    EXPECT_TRUE(fs::exists(root_ / "plain"));
}

}  // namespace
}  // namespace kestrava::bridge

namespace kestrava::bridge {
namespace {

// The application's side of the requests over a real vault file: the reader, the dispatcher
// and the writer, as the request service runs them.
class VaultService : public FakeService {
  public:
    // Inherits the prompt queue from FakeService, so the fixture's pairing steps work unchanged,
    // and replaces just the handling of requests.
    explicit VaultService(std::shared_ptr<vault::db::SharedVault> vault) : vault_(std::move(vault)) {}
    vault::SecretString handle_request(std::span<const std::uint8_t> plaintext) override {
        const auto call = read_bridge_request(plaintext);
        // A request that can't be read has no id to answer with, so a general failure is sent in
        // place of a numbered reply.
        if (!call) return invalid_request_failure();
        // A function and not a finished context is handed over, so a context is built from the
        // current vault pointer whenever one is asked for.
        auto context = [this] {
            DispatchContext c;
            c.vault = vault_;
            c.has_local_vault = true;
            return c;
        };
        auto outcome = answer_bridge_request(context, call->request, prompt_lock_, nullptr, false);
        // The reply carries the id of its request; the fill below is sent with id 3 and answered
        // with id 3.
        return write_bridge_message(answer_message(call->id, outcome));
    }

  private:
    std::shared_ptr<vault::db::SharedVault> vault_;
    std::mutex prompt_lock_;
};

TEST_F(BridgeHubTest, AScriptedExtensionSavesALoginThenSuggestsAndFillsIt) {
    namespace vt = vault::db::testing;
    const auto path = root_ / "vault.sqlite";
    ASSERT_TRUE(vault::db::create_vault_file(path));
    {
        // The inner block closes this connection before the same file is opened as a database
        // below.
        auto c = vault::db::open_vault_connection(path);
        ASSERT_TRUE(c);
        ASSERT_TRUE(vault::db::write_new_vault(*c, vt::sample_account()));
    }
    auto opened = vault::db::open_vault_database(path);
    ASSERT_TRUE(opened);
    // The vault has to be unlocked before it is installed, since the save below and the requests
    // later work on an unlocked one.
    vt::unlock_with_cache_key(*opened, 0x42);
    auto shared = std::make_shared<vault::db::SharedVault>();
    shared->install(std::move(*opened));
    // An item from before the pairing, whose title gives the test a text to look for in the
    // pairing frame.
    ASSERT_TRUE(shared->with_unlocked(
        [](vault::db::OpenVault& v) { return vault::db::save_item(v, vt::sample_login(9, "Kept Before")); }));
    start({}, std::make_unique<VaultService>(shared));

    // Before pairing nothing but the pairing frames comes back, and none carries a vault byte.
    Client early(socket_path());
    early.send(R"({"type":"sealed","data":"AAAA"})");
    EXPECT_TRUE(early.ends_silently());

    Client c(socket_path());
    // The steps of pair() are written out here because the raw pair_done frame is needed to check
    // that it holds nothing from the vault.
    const std::string code = begin_pairing(c);
    auto prompt = service_->next_prompt();
    ASSERT_TRUE(prompt);
    ASSERT_EQ(answer_pairing_request(*hub_, prompt->number, true, std::chrono::system_clock::now()), kPaired);
    auto done = c.receive();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->find("Kept"), std::string::npos);
    hello(c, Paired{member(*done, "pairing"), client_key_});

    auto saved = request(
        c,
        R"({"id":1,"method":"save_login","url":"https://www.shop.example/login","username":"ana","password":"s3cret-e2e"})");
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find(R"("kind":"saved")"), std::string::npos) << *saved;
    // The searched text is 14 characters long, so the id starts 14 after its position, and the
    // next 36 characters are the id.
    const std::string id = saved->substr(saved->find(R"("item":{"id":")") + 14, 36);

    auto suggested = request(c, R"({"id":2,"method":"suggest","url":"https://www.shop.example/cart"})");
    ASSERT_TRUE(suggested);
    // The id follows directly after the opening of the list, so the saved login is the first
    // suggestion.
    EXPECT_NE(suggested->find(R"("logins":[{"id":")" + id), std::string::npos) << *suggested;
    EXPECT_EQ(suggested->find("s3cret-e2e"), std::string::npos);

    // The password travels only inside the sealed frame.
    const std::string fill =
        R"({"id":3,"method":"fill","item":")" + id + R"(","url":"https://www.shop.example/login"})";
    // Sent by hand and not with request(), which would return the opened text: the frame itself
    // has to be looked at before it is opened.
    c.send(sealed_frame(c, fill));
    auto frame = c.receive();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->find("s3cret-e2e"), std::string::npos);
    auto data = vault::base64_decode(member(*frame, "data"));
    ASSERT_TRUE(data);
    auto plain = open_next(c.keys, *data);
    ASSERT_TRUE(plain);
    // The whole text is compared, so an added member would fail the test too. This login has no
    // sign-in method, and no member for one appears.
    EXPECT_EQ(
        std::string(plain->begin(), plain->end()),
        R"({"type":"reply","id":3,"result":{"kind":"fill","data":{"kind":"login","username":"ana","password":"s3cret-e2e"}}})");

    // A passkey look-up for a page with none answers an empty list.
    auto passkey =
        request(c, R"({"id":4,"method":"passkey_find","url":"https://www.shop.example","allow":[]})");
    ASSERT_TRUE(passkey);
    EXPECT_NE(passkey->find(R"("rpId":"www.shop.example","passkeys":[])"), std::string::npos) << *passkey;
}

}  // namespace
}  // namespace kestrava::bridge
