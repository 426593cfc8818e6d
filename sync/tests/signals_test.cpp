// The signals socket: its address, the ticket request, the opening and the message loop, against
// the stand-in run as a program and against scripted peers.
#include "kestrava/sync/signals/signals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "kestrava/standin/harness.hpp"
#include "kestrava/testing/waits.hpp"
#include "test_support.hpp"
#include "ws_peer.hpp"

namespace kestrava::sync {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using standin::StandIn;
using SigClock = std::chrono::steady_clock;

TEST(SignalsAddress, ListenResolvesAgainstTheTicketUrl) {
    struct Case {
        const char* url;
        const char* want;  // empty: refused
    };
    // "listen" replaces whatever follows the last slash of the path. "/v1/signals/" therefore
    // gives "/v1/signals/listen", while "/v1/signals" gives "/v1/listen". The query and fragment
    // are dropped, and http and https turn into ws and wss.
    const Case cases[] = {
        {"http://127.0.0.1:8080/v1/signals/", "ws://127.0.0.1:8080/v1/signals/listen"},
        {"http://127.0.0.1:8080/v1/signals", "ws://127.0.0.1:8080/v1/listen"},
        {"http://127.0.0.1:8080/v1/signals/?a=1#top", "ws://127.0.0.1:8080/v1/signals/listen"},
        {"http://127.0.0.1:8080/v1/hub?x=y", "ws://127.0.0.1:8080/v1/listen"},
        {"http://localhost/", "ws://localhost/listen"},
        {"ws://127.0.0.1:9/s/", "ws://127.0.0.1:9/s/listen"},
        {"https://hub.example.com/v1/signals/", "wss://hub.example.com/v1/signals/listen"},
        {"https://hub.example.com:8443/a/b", "wss://hub.example.com:8443/a/listen"},
        {"wss://hub.example.com/v1/", "wss://hub.example.com/v1/listen"},
        // A ticket never goes out in the clear to another host.
        {"http://hub.example.com/v1/signals/", ""},
        {"ws://10.0.0.1/v1/signals/", ""},
        {"not a url", ""},
        {"/v1/signals/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto got = signals_socket_address(c.url);
        if (*c.want == '\0') {
            ASSERT_FALSE(got) << c.url;
            EXPECT_EQ(got.error().kind(), SyncError::InvalidResponse) << c.url;
        } else {
            ASSERT_TRUE(got) << c.url;
            EXPECT_EQ(got->url, c.want) << c.url;
        }
    }
    auto parts = signals_socket_address("https://hub.example.com/v1/signals/");
    ASSERT_TRUE(parts);
    // The default port is filled in for connecting but left out of the URL text.
    EXPECT_EQ(*parts, (SocketAddress{true, "hub.example.com", "443", "/v1/signals/listen",
                                     "wss://hub.example.com/v1/signals/listen"}));
    // The brackets of an IPv6 address belong to the URL, so the host comes out without them. The
    // loopback address may use the plain scheme, with port 80 by default.
    auto plain = signals_socket_address("http://[::1]/x/");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "::1");
    EXPECT_EQ(plain->port, "80");
}

// What a session reported, safe to read from the test's thread.
struct Heard {
    // Guards the list and the flag, as the sink runs on the session's thread while list() is
    // called from the test's.
    std::mutex mutex;
    std::vector<SignalsEvent> events;
    std::promise<void> connected;
    // A promise may be fulfilled once; a second set_value would throw inside the sink.
    bool connected_set = false;
    SignalsSink sink() {
        // The sink keeps a pointer to this object, which must stay in place and outlive the
        // session.
        return [this](SignalsEvent e) {
            std::lock_guard lock(mutex);
            events.push_back(e);
            if (e == SignalsEvent::Connected && !connected_set) {
                connected_set = true;
                connected.set_value();
            }
        };
    }
    std::vector<SignalsEvent> list() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// A session on its own thread.
struct Listening {
    Heard heard;
    SignalsAbort abort;
    // Written by the session's thread without a lock, so a test may read it only after end() has
    // returned.
    bool connected = false;
    std::future<SyncError> result;
    // Taken during member initialisation, before the constructor body starts the thread. A promise
    // hands out its future once, so waiting goes through this member.
    std::future<void> up = heard.connected.get_future();

    Listening(const SignalsSettings& settings, SignalsTicketJson ticket) {
        // The settings and ticket are copied into the task because the caller's may be
        // temporaries. The other state is reached through this, so the thread must finish before
        // the object goes away.
        result = std::async(std::launch::async, [this, settings, ticket = std::move(ticket)] {
            return signals_listen(settings, ticket, connected, heard.sink(), abort);
        });
    }
    // Aborts and waits before any member is destroyed, as the thread uses them. After end() the
    // future is no longer valid and there is nothing left to wait for.
    ~Listening() {
        abort.abort();
        if (result.valid()) result.wait();
    }
    bool wait_connected() { return up.wait_for(10s) == std::future_status::ready; }
    SyncError end(std::chrono::milliseconds within = 10s) {
        if (result.wait_for(within) != std::future_status::ready) {
            ADD_FAILURE() << "the session did not end";
            // Without the abort, get() below would block for as long as the session runs. The
            // failure is already recorded, so the test ends instead of hanging.
            abort.abort();
        }
        return result.get();
    }
};

SignalsTicketJson ticket_for(std::string url, std::string_view ticket = "t-1") {
    return {std::move(url), vault::SecretString(std::string(ticket))};
}

class SignalsStandInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto s = StandIn::start();
        ASSERT_TRUE(s.has_value()) << s.error();
        service_ = std::move(*s);
        auto account = service_->create_account("sig@example.com");
        ASSERT_TRUE(account.has_value()) << account.error();
        account_ = std::move(*account);
        auto client = ServiceClient::create(service_->url(), "0.1.0");
        ASSERT_TRUE(client.has_value());
        client_ = std::move(*client);
    }
    SignalsTicketJson ticket() {
        auto t = request_signals_ticket(*client_, account_.device.token);
        EXPECT_TRUE(t) << (t ? "" : t.error().message());
        // A failed request has been recorded above; the empty ticket is there because the function
        // must return something.
        return t ? std::move(*t) : SignalsTicketJson{};
    }
    // The last upgrade the stand-in logged, headers by lower-case name.
    std::map<std::string, std::string> upgrade_headers() {
        std::map<std::string, std::string> out;
        for (const auto& r : service_->requests()) {
            if (r.target != "v1/signals/listen") continue;
            // Drops what an earlier upgrade left, so headers of two upgrades are not mixed.
            out.clear();
            for (auto [name, value] : r.headers) {
                // The cast matters: tolower is undefined for negative values, which a plain char
                // can hold.
                for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                out[name] = value;
            }
        }
        return out;
    }

    std::unique_ptr<StandIn> service_;
    standin::TestAccount account_;
    std::optional<ServiceClient> client_;
};

TEST_F(SignalsStandInTest, TheUpgradeCarriesTheTicketAndTheFixedAgentAndSignalsArrive) {
    // Signing in another device is itself a change the account's sockets hear of: done first.
    auto laptop = service_->sign_in_device(account_, "laptop");
    ASSERT_TRUE(laptop);
    const SignalsTicketJson t = ticket();
    // The trailing slash makes the socket address end in "v1/signals/listen" rather than replace
    // "signals".
    EXPECT_EQ(t.url, service_->url() + "v1/signals/");
    Listening session({}, t);
    ASSERT_TRUE(session.wait_connected());

    const auto headers = upgrade_headers();
    EXPECT_EQ(headers.at("authorization"), "Bearer " + standin::redacted(t.ticket.view()));
    EXPECT_NE(headers.at("authorization"), "Bearer " + standin::redacted(account_.device.token));
    // The agent is fixed and does not carry the client's version, which this fixture sets to
    // 0.1.0.
    EXPECT_EQ(headers.at("user-agent"), "Kestrava/0.0.0");
    for (const char* absent : {"origin", "cookie", "sec-websocket-protocol", "sec-websocket-extensions"}) {
        EXPECT_FALSE(headers.contains(absent)) << absent;
    }

    // Another device of the account writes: this one hears it.
    testing_support::wait_until_polled([&] { return !service_->signal_sockets().empty(); }, 2500ms,
                                       {"the stand-in to count the socket"});
    // The contents do not matter to the signal, so repeated bytes of the given lengths stand in
    // for the ciphertext, keys and signatures.
    const auto filler = [](std::size_t n) { return standin::b64url(std::vector<std::uint8_t>(n, 7)); };
    nlohmann::ordered_json item = {
        {"baseVersion", 0},
        {"version", 1},
        {"keyEpoch", 1},
        {"ciphertext", filler(120)},
        {"signature", filler(64)},
        {"ownerAccess", {{"granteeKeyEpoch", 1}, {"wrappedKey", filler(80)}, {"signature", filler(64)}}},
        {"access", nlohmann::json::array()},
        {"history", nlohmann::json::array()},
        {"previous", {{"ciphertext", filler(120)}, {"signature", filler(64)}}}};
    ASSERT_EQ(service_->call("PUT", "v1/items/" + uuid_text(id_of(7)), item, laptop->token).status, 200);
    testing_support::wait_until_polled([&] { return session.heard.list().size() >= 2; }, 2500ms,
                                       {"the signal after the write"});
    // One write gives exactly one signal, after the Connected event.
    EXPECT_EQ(session.heard.list(), (std::vector{SignalsEvent::Connected, SignalsEvent::Signal}));

    // Aborting while it reads ends the session at once.
    const auto asked = SigClock::now();
    session.abort.abort();
    (void)session.end(2s);
    EXPECT_LT(SigClock::now() - asked, 1s);
}

TEST_F(SignalsStandInTest, TicketAnswersThatAreNotTicketsOpenNoSocket) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        SyncError want;
    };
    // A success status with an unusable body is an invalid response, and a repeated member counts
    // as unusable too. An error status is kept as an API error, with the code "unknown" when the
    // body gives none.
    const Case cases[] = {
        {"no ticket", 200, R"({"url":"http://127.0.0.1:1/v1/signals/"})", SyncError::invalid_response()},
        {"url a number", 200, R"({"url":5,"ticket":"x"})", SyncError::invalid_response()},
        {"ticket repeated", 200, R"({"url":"http://127.0.0.1:1/","ticket":"x","ticket":"y"})",
         SyncError::invalid_response()},
        {"no content", 204, "", SyncError::invalid_response()},
        {"stale session", 401, R"({"error":"unauthorized"})", SyncError::api(401, "unauthorized")},
        {"forbidden", 403, "", SyncError::api(403, "unknown")},
    };
    for (const auto& c : cases) {
        standin::ScriptedAnswer a;
        a.method = "POST";
        a.path = "v1/signals/ticket";
        a.status = c.status;
        a.body = c.body;
        service_->script(a);
        auto got = request_signals_ticket(*client_, account_.device.token);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name;
    }
    // Checked over the whole log: none of the refused answers led to an upgrade attempt.
    for (const auto& r : service_->requests()) EXPECT_NE(r.target, "v1/signals/listen");
    // Extra members are ignored.
    standin::ScriptedAnswer extra;
    extra.method = "POST";
    extra.path = "v1/signals/ticket";
    extra.body = R"({"url":"http://127.0.0.1:1/","ticket":"abc","more":[1]})";
    service_->script(extra);
    auto got = request_signals_ticket(*client_, account_.device.token);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ticket.view(), "abc");
}

TEST_F(SignalsStandInTest, RefusedUpgradesAreApiErrorsWithTheBodysCode) {
    struct Case {
        int status;
        const char* body;  // null: none
        SyncError want;
    };
    // The code is taken from the body just when it is JSON with a text error. A missing body, HTML
    // and a numeric error all give "unknown" with the status kept.
    const Case cases[] = {
        {403, R"({"error":"nope"})", SyncError::api(403, "nope")},
        {403, nullptr, SyncError::api(403, "unknown")},
        {503, "<html>down</html>", SyncError::api(503, "unknown")},
        {401, R"({"error":7})", SyncError::api(401, "unknown")},
    };
    for (const auto& c : cases) {
        nlohmann::ordered_json refuse = {{"status", c.status}};
        if (c.body) refuse["body"] = c.body;
        service_->signal_switches({{"refuseUpgrades", refuse}});
        bool connected = false;
        SignalsAbort abort;
        // Runs on the test's own thread, since a refused upgrade returns at once. Each round
        // requests a fresh ticket, so a used one cannot be the cause of the refusal.
        const SyncError got = signals_listen({}, ticket(), connected, {}, abort);
        EXPECT_EQ(got, c.want) << c.status;
        EXPECT_FALSE(connected);
    }
    EXPECT_EQ(SyncError::api(403, "nope").message(), "the server answered 403: nope");

    // A used ticket is refused by the service itself.
    service_->signal_switches({{"refuseUpgrades", nullptr}});
    // One ticket for two sessions. The first is aborted and waited for at the end of its scope, so
    // the second attempt is refused for the used ticket and not for an overlap.
    const SignalsTicketJson once = ticket();
    {
        Listening first({}, once);
        ASSERT_TRUE(first.wait_connected());
    }
    bool connected = false;
    SignalsAbort abort;
    EXPECT_EQ(signals_listen({}, once, connected, {}, abort), SyncError::api(401, "unauthorized"));
}

TEST_F(SignalsStandInTest, UnansweredPingsAndClosedSocketsEndTheSession) {
    SignalsSettings fast;
    fast.ping_interval = 50ms;
    fast.pong_timeout = 150ms;
    {
        // Answered pings keep it open well past several intervals.
        Listening healthy(fast, ticket());
        ASSERT_TRUE(healthy.wait_connected());
        // 600 ms is about twelve ping intervals and four pong timeouts. A timeout here is the good
        // result: the session is still running.
        EXPECT_EQ(healthy.result.wait_for(600ms), std::future_status::timeout);
    }
    service_->signal_switches({{"answerPings", false}});
    Listening quiet(fast, ticket());
    const SyncError e = quiet.end();
    // Stays true after the session has ended, so a caller can tell a lost connection from one that
    // never opened.
    EXPECT_TRUE(quiet.connected);
    EXPECT_EQ(e.message(), "could not reach the server: the server went quiet");

    service_->signal_switches({{"answerPings", true}, {"closeAtOnce", true}});
    Listening closed({}, ticket());
    EXPECT_EQ(closed.end(), SyncError::network("the server closed the connection"));
    EXPECT_TRUE(closed.connected);

    service_->signal_switches({{"closeAtOnce", false}});
    Listening dropped({}, ticket());
    ASSERT_TRUE(dropped.wait_connected());
    testing_support::wait_until_polled([&] { return !service_->signal_sockets().empty(); }, 2500ms,
                                       {"the stand-in to count the socket"});
    service_->drop_signal_sockets();
    // The connection is cut without a closing message, so the kind is checked and not the exact
    // text.
    EXPECT_EQ(dropped.end().kind(), SyncError::Network);
}

TEST(SignalsMessages, OnlyTheExactTextSyncIsASignal) {
    std::promise<std::string> after_ping;
    WsPeer peer([&](WsPeer::Socket& ws) {
        // Three of these six are exactly "sync"; a change of case, a trailing space or another
        // word does not count.
        for (std::string_view t : {"sync", "SYNC", "sync ", "sync", "pongs", "sync"}) WsPeer::send(ws, t);
        WsPeer::send(ws, "sync", true);
        (void)WsPeer::next(ws);  // the first ping, unanswered but for a "sync"
        // This is a fourth signal but not a pong, so the deadline of the open ping runs on and the
        // session ends as quiet.
        WsPeer::send(ws, "sync");
        after_ping.set_value(WsPeer::next(ws));  // nothing more comes: the session ends
    });
    SignalsSettings s;
    s.ping_interval = 300ms;
    s.pong_timeout = 300ms;
    Listening session(s, ticket_for(peer.url()));
    EXPECT_EQ(session.end().message(), "could not reach the server: the server went quiet");
    using E = SignalsEvent;
    // Three signals from the first batch and one after the ping make four. The "sync" sent with
    // the extra flag adds none.
    EXPECT_EQ(session.heard.list(), (std::vector{E::Connected, E::Signal, E::Signal, E::Signal, E::Signal}));
    // No second ping goes out while the first is unanswered.
    EXPECT_NE(after_ping.get_future().get(), "ping");
}

TEST(SignalsMessages, APongWithoutAPingMovesTheNextPing) {
    std::promise<SigClock::duration> ping_after;
    WsPeer peer([&](WsPeer::Socket& ws) {
        const auto open = SigClock::now();
        std::this_thread::sleep_for(250ms);
        WsPeer::send(ws, "pong");
        const std::string got = WsPeer::next(ws);
        // Anything other than a ping gives zero, which fails the lower bound below instead of
        // passing by chance.
        ping_after.set_value(got == "ping" ? SigClock::now() - open : SigClock::duration::zero());
        // Answers the ping so that the session ends through the close that follows and not through
        // silence.
        WsPeer::send(ws, "pong");
        ws.close(boost::beast::websocket::close_code::normal);
    });
    SignalsSettings s;
    s.ping_interval = 400ms;
    Listening session(s, ticket_for(peer.url()));
    auto when = ping_after.get_future();
    ASSERT_EQ(when.wait_for(10s), std::future_status::ready);
    // Without the pong the ping would have gone at 400 ms; after it, 400 ms after 250 ms.
    EXPECT_GE(when.get(), 600ms);
    EXPECT_EQ(session.end(), SyncError::network("the server closed the connection"));
}

TEST(SignalsOpening, BadTicketsAndSilentPeersFailWithoutHanging) {
    LoopbackServer silent(Script{"", 20s});
    SignalsSettings s;
    s.open_timeout = 300ms;
    {
        const auto start = SigClock::now();
        bool connected = false;
        SignalsAbort abort;
        EXPECT_EQ(signals_listen(s, ticket_for(silent.base_url()), connected, {}, abort),
                  SyncError::network("the server did not answer in time"));
        // A wide bound for a limit of 300 ms: it allows for a slow machine but is well below the
        // 20 s the server is scripted with.
        EXPECT_LT(SigClock::now() - start, 5s);
    }
    {
        // Aborting during the opening ends it at once, long before its limit. A server of its
        // own, as the first one still holds the connection above: the abort comes once the
        // server has read the opening request.
        LoopbackServer silent_too(Script{"", 20s});
        // Raised so far that ending within a second can come only from the abort, not from the
        // opening limit.
        s.open_timeout = 30s;
        Listening waiting(s, ticket_for(silent_too.base_url()));
        ASSERT_TRUE(testing_support::wait_until_polled([&] { return !silent_too.requests().empty(); }, 5s,
                                                       {"the opening request to reach the server"}));
        const auto asked = SigClock::now();
        waiting.abort.abort();
        (void)waiting.end(5s);
        EXPECT_LT(SigClock::now() - asked, 1s);
    }
    LoopbackServer refusing(answer(418, R"({"error":"teapot"})"));
    // Control characters cannot go into a header value; a line break would even end it. These
    // tickets are refused before anything is sent, as the server's empty log shows.
    for (std::string_view bad :
         {std::string_view("a\nb"), std::string_view("a\x7f"), std::string_view("\x01")}) {
        bool connected = false;
        SignalsAbort abort;
        EXPECT_EQ(signals_listen({}, ticket_for(refusing.base_url(), bad), connected, {}, abort),
                  SyncError::invalid_response());
    }
    EXPECT_TRUE(refusing.requests().empty());
    bool connected = false;
    SignalsAbort abort;
    // A tab is permitted in a header value, so this ticket does reach the server. The 418 is the
    // proof that the request went out.
    EXPECT_EQ(signals_listen({}, ticket_for(refusing.base_url(), "tab\tok"), connected, {}, abort),
              SyncError::api(418, "teapot"));
    // A malformed switch is a network failure with the client's text.
    LoopbackServer odd(Script{"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"});
    // The answer claims the switch but lacks the accept header that a WebSocket client must check,
    // so the opening fails and connected stays false.
    const SyncError e = signals_listen({}, ticket_for(odd.base_url()), connected, {}, abort);
    EXPECT_EQ(e.kind(), SyncError::Network);
    EXPECT_FALSE(connected);
}

}  // namespace
}  // namespace kestrava::sync
