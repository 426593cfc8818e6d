// The command window's fills reach the bridge server's real connections: only sessions whose
// extension has sent a sealed request are offered and get the sealed `fill_page`; a new tab
// goes to the most recently active pairing's connections; with no taker the window copies.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "bridge/browser_bridge.hpp"
#include "command/actions/item_operations.hpp"
#include "kestrava/vault/encoding/base64.hpp"

namespace kestrava::bridge {
namespace {

using namespace std::chrono_literals;

// The hub cannot be built without a service. The peers below only read, so none of these answers
// is ever asked for.
class NoRequests : public BridgeService {
  public:
    vault::SecretString handle_request(std::span<const std::uint8_t>) override { return {}; }
    void pairing_prompt(std::optional<PairingPromptInfo>) override {}
    bool accept_peer(int) override { return false; }
};

// The extension's end of one connection the test puts in the hub's list.
class Peer {
  public:
    // Puts a connection in the hub without an accept or a handshake: the hub's side gets `fds[0]`,
    // this object keeps `fds[1]`, and the state and the time of the last request are set by hand.
    Peer(BridgeHub& hub, ConnectionState state, std::chrono::steady_clock::time_point last_request) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        fd_ = fds[1];
        auto connection = std::make_shared<BridgeConnection>(hub.counter.fetch_add(1), fds[0], hub.pairings);
        connection->state = std::move(state);
        connection->last_request = last_request;
        // The connection is complete before it enters the list, so whoever takes the lock next
        // never sees it half set up.
        std::lock_guard guard(hub.list_lock);
        hub.connections.push_back(std::move(connection));
    }
    ~Peer() { ::close(fd_); }

    // The opened messages that arrive within `wait_ms`.
    std::vector<std::string> messages(int wait_ms = 300) {
        std::vector<std::string> out;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // The wait starts again for each message, so a call that ends in silence takes
            // `wait_ms` beyond the last one. A closed socket also wakes the poll, and the read
            // below then ends the loop.
            if (::poll(&p, 1, wait_ms) != 1) return out;
            // A frame is a four-byte length in the machine's own byte order, followed by that many
            // bytes of JSON.
            std::uint32_t size = 0;
            if (!read_exactly(&size, 4)) return out;
            std::string body(size, '\0');
            if (!read_exactly(body.data(), size)) return out;
            const std::string prefix = R"({"type":"sealed","data":")";
            EXPECT_EQ(body.rfind(prefix, 0), 0u) << body;
            // The 2 is the closing quote and brace. For a body of 31 bytes behind the 25-byte
            // prefix, 31 - 25 - 2 leaves the 4 base64 characters.
            auto sealed = vault::base64_decode(body.substr(prefix.size(), body.size() - prefix.size() - 2));
            EXPECT_TRUE(sealed);
            auto opened = sealed ? open_next(keys_, *sealed) : std::nullopt;
            EXPECT_TRUE(opened);
            if (opened) out.emplace_back(opened->begin(), opened->end());
        }
    }

  private:
    // A stream socket may hand over fewer bytes than asked for, so this reads on until `n` are
    // there. End of stream and errors both give false; `n` of 0 succeeds without touching the
    // socket.
    bool read_exactly(void* into, std::size_t n) {
        auto* bytes = static_cast<char*>(into);
        for (std::size_t done = 0; done < n;) {
            const ssize_t got = ::recv(fd_, bytes + done, n - done, 0);
            if (got <= 0) return false;
            done += std::size_t(got);
        }
        return true;
    }
    int fd_ = -1;
    SessionKeys keys_;  // the application seals with the session's send key: zeros here
};

// `confirmed` is what tells a ready session from one that has only said hello; the other fields
// keep their defaults.
InSession session(std::string pairing, bool confirmed) {
    InSession s;
    s.pairing_id = std::move(pairing);
    s.confirmed = confirmed;
    return s;
}

// The expected messages below spell out the same text, so the id must be written back exactly as
// it was parsed.
const vault::ItemId kItem = *vault::parse_item_id("30313233-3435-3637-3839-3a3b3c3d3e3f");

TEST(BridgeLinkBrowser, TheWindowsSendsReachOnlyReadySessions) {
    // The store starts with no pairings, and its save callback reports success without touching
    // the path.
    auto store = std::make_shared<PairingStore>(
        "/nonexistent/extensions.json", std::vector<StoredPairing>{},
        [](const std::filesystem::path&, std::string_view) -> std::expected<void, std::error_code> {
            return {};
        });
    auto hub = std::make_shared<BridgeHub>(HubLimits{}, std::make_unique<NoRequests>(), store);
    // The two connections that are not ready carry the latest times, so a choice made by recency
    // alone would land on one of them and fail the checks below.
    const auto now = std::chrono::steady_clock::now();
    Peer older(*hub, session("pairing-a", true), now - 10s);
    Peer newer(*hub, session("pairing-b", true), now - 1s);
    Peer hello_only(*hub, session("pairing-b", false), now);
    Peer pairing(*hub, Fresh{}, now);
    HubBrowserBridge bridge{hub};

    const auto live = bridge.connections();
    // The snapshot keeps the order in which the peers were added, which the indexes below rely on.
    // Connections that are not ready are listed too, just without a `ready_pairing`.
    ASSERT_EQ(live.size(), 4u);
    EXPECT_EQ(live[0].ready_pairing, "pairing-a");
    EXPECT_EQ(live[1].ready_pairing, "pairing-b");
    EXPECT_FALSE(live[2].ready_pairing);
    EXPECT_FALSE(live[3].ready_pairing);
    EXPECT_LT(live[0].last_activity, live[1].last_activity);
    // Four connections have the indexes 0 to 3, so 4 is the first one outside and must be refused.
    EXPECT_FALSE(bridge.send(4, "outside the snapshot"));

    std::vector<std::string> events;
    command::actions::ItemServices s;
    s.bridge = &bridge;
    s.mark_used = [&](const vault::ItemId&) { events.push_back("used"); };
    s.end_visit = [&] { events.push_back("hide"); };
    s.copy_main_field = [&](const vault::ItemId&) { events.push_back("copy"); };

    // No value to open becomes `"open":null` and the last argument `"submit":true`. The order of
    // the events counts as well: the use is recorded before the window hides.
    command::actions::fill_in_browser(s, kItem, "https://a.example/in", std::nullopt, true);
    EXPECT_EQ(events, (std::vector<std::string>{"used", "hide"}));
    const std::string fill = R"({"type":"fill_page","item":"30313233-3435-3637-3839-3a3b3c3d3e3f",)"
                             R"("url":"https://a.example/in","open":null,"submit":true,"new_tab":false})";
    // Reading here also empties both sockets, so the later checks see only what the new tab sends.
    EXPECT_EQ(older.messages(), std::vector<std::string>{fill});
    EXPECT_EQ(newer.messages(), std::vector<std::string>{fill});
    EXPECT_TRUE(hello_only.messages(100).empty());
    EXPECT_TRUE(pairing.messages(100).empty());

    // A new tab opens in the pairing used last, on each of its ready connections.
    events.clear();
    // pairing-b was active 1 second ago and pairing-a 10 seconds ago, so only `newer` gets the
    // message.
    command::actions::open_site_in_new_tab(s, kItem, "https://b.example");
    EXPECT_EQ(events, (std::vector<std::string>{"used", "hide"}));
    EXPECT_EQ(
        newer.messages(),
        std::vector<std::string>{R"({"type":"fill_page","item":"30313233-3435-3637-3839-3a3b3c3d3e3f",)"
                                 R"("url":"https://b.example","open":null,"submit":true,"new_tab":true})"});
    EXPECT_TRUE(older.messages(100).empty());

    // Once the ready sessions are gone, nothing takes a fill and the window copies instead.
    for (const auto& c : list_bridge_connections(*hub)) {
        // The state is changed under the connection's write lock. The `Fresh` connection and the
        // unconfirmed session stay as they are, so the hub still has open connections but no
        // taker.
        std::lock_guard guard(c->write_lock);
        if (auto* in = std::get_if<InSession>(&c->state); in && in->confirmed) c->state = Closed{};
    }
    events.clear();
    command::actions::fill_in_browser(s, kItem, "https://a.example/in", std::nullopt, true);
    EXPECT_EQ(events, (std::vector<std::string>{"copy"}));
}

}  // namespace
}  // namespace kestrava::bridge
