// The signals hub over real sockets: tickets, the upgrade's admission, "sync" after a committed
// write to every other socket of the accounts that gained feed rows, "pong", and the switches.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <thread>

#include "fixture.hpp"
#include "kestrava/testing/waits.hpp"

namespace kestrava::standin::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A plain blocking websocket client of the hub.
class HubClient {
  public:
    // The upgrade with `ticket`; the status it got (101 when open) and, refused, the body.
    int open(std::uint16_t port, std::string_view ticket) {
        // Resolving and connecting block and throw on failure, so a service that cannot be reached
        // ends the test with an exception rather than a status.
        tcp::resolver resolver(io_);
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        // The headers have to be set before the handshake starts, because the decorator runs while
        // the upgrade request is built. It holds its own copy of the ticket, as the parameter is
        // only a view.
        ws_.set_option(
            websocket::stream_base::decorator([t = std::string(ticket)](websocket::request_type& req) {
                req.set(http::field::authorization, "Bearer " + t);
                req.set(http::field::user_agent, "hub-test");
            }));
        // The asynchronous handshake, which hands back a refused upgrade's answer as well.
        ws_.async_handshake(answer_, "127.0.0.1:" + std::to_string(port), "/v1/signals/listen",
                            [](beast::error_code) {});
        // run() drives the handshake to its end, which makes this call blocking. The handler drops
        // its error because the caller reads the outcome from answer_. restart() lets the context
        // be run again after it has stopped.
        io_.run();
        io_.restart();
        return answer_.result_int();
    }
    const std::string& refused_body() const { return answer_.body(); }
    void send(std::string_view text) { ws_.write(asio::buffer(text)); }
    // The next message, or the error's text.
    std::string next() {
        // Blocks with no time limit, so call it only when a message or the end of the connection
        // is due. Each call takes one message off the socket. Errors come back in angle brackets
        // and cannot be mistaken for "sync" or "pong", and an orderly close has its own text
        // because a test compares with it.
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec == websocket::error::closed) return "<closed>";
        if (ec) return "<" + ec.message() + ">";
        return beast::buffers_to_string(buffer.data());
    }

  private:
    // Declared before ws_, which is built on it and has to be destroyed first.
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_{io_};
    websocket::response_type answer_;
};

// ticket() trades a session token for a ticket, and listen() spends one on an open socket. Tests
// that expect a refusal or an immediate close use HubClient directly, since listen() expects a 101
// and a socket that stays.
class SignalsTest : public StandInTest {
  protected:
    std::string ticket(const std::string& token) {
        // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
        // A missing ticket becomes an empty string, and the test goes on.
        const auto a = s().call("POST", "v1/signals/ticket", OJson::object(), token);
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json()["url"], s().url() + "v1/signals/");
        return a.json().value("ticket", std::string());
    }
    // Opens a socket for the token and waits until the hub counts it.
    std::unique_ptr<HubClient> listen(const std::string& token) {
        // The client can see its 101 before the hub has counted the socket, and a write made in
        // that gap might not reach it. The wait ends on any change of the count, and the check
        // after it demands exactly one more.
        const std::size_t before = s().signal_sockets().size();
        auto c = std::make_unique<HubClient>();
        EXPECT_EQ(c->open(s().port(), ticket(token)), 101);
        testing_support::wait_until_polled([&] { return s().signal_sockets().size() != before; },
                                           std::chrono::milliseconds(2500), {"the hub to count the socket"});
        EXPECT_EQ(s().signal_sockets().size(), before + 1);
        return c;
    }
};

TEST_F(SignalsTest, ATicketServesOneUpgradeWithinItsMinute) {
    auto alice = account("ticket@example.com");
    const std::string used = ticket(alice.device.token);
    HubClient first;
    EXPECT_EQ(first.open(s().port(), used), 101);

    struct Case {
        const char* name;
        std::string ticket;
        std::int64_t advance = 0;
    };
    // The order of the rows matters. "used" and "unknown" run before the clock moves, so the first
    // is refused for its earlier use and not for its age. The "expired" ticket is issued while the
    // table is built and tried 61 seconds later, one second past its minute.
    const Case cases[] = {
        {"used", used},
        {"unknown", random_b64(32)},
        {"expired", ticket(alice.device.token), 61},
        {"session token in its place", alice.device.token},
    };
    for (const auto& c : cases) {
        if (c.advance) s().advance_clock(c.advance);
        HubClient again;
        EXPECT_EQ(again.open(s().port(), c.ticket), 401) << c.name;
        EXPECT_EQ(Json::parse(again.refused_body())["error"], "unauthorized") << c.name;
    }
    EXPECT_EQ(s().call("POST", "v1/signals/ticket", OJson::object(), "not-a-session").error_code(),
              "unauthorized");
}

TEST_F(SignalsTest, TheLogKeepsTheUpgradeWithItsTicketRedacted) {
    auto alice = account("log@example.com");
    // Clearing the log here leaves exactly two entries: the ticket request at index 0 and the
    // upgrade at index 1.
    s().reset_requests();
    const std::string t = ticket(alice.device.token);
    HubClient c;
    ASSERT_EQ(c.open(s().port(), t), 101);
    const auto log = s().requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_EQ(log[1].target, "v1/signals/listen");
    std::map<std::string, std::string> headers;
    // Looking up an absent name in the map gives an empty string, so a missing header fails its
    // comparison instead of stopping the test.
    for (const auto& [n, v] : log[1].headers) headers[n] = v;
    EXPECT_EQ(headers["Authorization"], "Bearer " + redacted(t));
    EXPECT_EQ(headers["User-Agent"], "hub-test");
    EXPECT_EQ(headers["Upgrade"], "websocket");
}

TEST_F(SignalsTest, AWriteSignalsEveryOtherSocketOfTheAccountsItReaches) {
    auto alice = account("alice@example.com");
    auto bob = account("bob@example.com");
    auto laptop = s().sign_in_device(alice, "laptop");
    ASSERT_TRUE(laptop);
    // All three sockets are open before the first write. Two belong to alice's account on
    // different devices, and one belongs to bob.
    auto writer = listen(alice.device.token);
    auto other = listen(laptop->token);
    auto bobs = listen(bob.device.token);

    const std::string id = new_id();
    ASSERT_EQ(make_item(alice, id).status, 200);
    EXPECT_EQ(other->next(), "sync");
    // Sharing reaches both accounts: alice's other device hears of it, and so does bob, who gains
    // the item.
    ASSERT_EQ(s().call("PUT", "v1/items/" + id + "/access/user/" + uuid_text(bob.id), access_write("view"),
                       alice.device.token)
                  .status,
              200);
    EXPECT_EQ(other->next(), "sync");
    EXPECT_EQ(bobs->next(), "sync");
    // The writer's own socket heard nothing of its two writes: its first message comes from
    // the laptop's write.
    ASSERT_EQ(s().call("PUT", "v1/items/" + id, item_write(1, 2), laptop->token).status, 200);
    EXPECT_EQ(writer->next(), "sync");
    EXPECT_EQ(bobs->next(), "sync");
    // A refused write commits nothing and signals nobody.
    EXPECT_EQ(s().call("PUT", "v1/items/" + id, item_write(1, 2), alice.device.token).status, 409);
    ASSERT_EQ(s().call("PUT", "v1/items/" + id, item_write(2, 3), alice.device.token).status, 200);
    EXPECT_EQ(other->next(), "sync");
}

TEST_F(SignalsTest, PingsAreAnsweredUnlessSwitchedOff) {
    auto alice = account("ping@example.com");
    auto laptop = s().sign_in_device(alice, "laptop");
    ASSERT_TRUE(laptop);
    // The socket belongs to the laptop while the later write comes from alice's first device,
    // because a device is not signalled about its own writes.
    auto c = listen(laptop->token);
    c->send("ping");
    EXPECT_EQ(c->next(), "pong");
    // Only the exact text "ping" is answered. Capitals or a trailing space make it a different
    // message.
    c->send("PING");
    c->send("ping ");
    // Switched off before the third ping is sent, so the hub cannot read that ping under the old
    // setting.
    s().signal_switches(OJson{{"answerPings", false}});
    c->send("ping");
    // Nothing answers those: the next message is the signal of a later write.
    ASSERT_EQ(make_item(alice, new_id()).status, 200);
    EXPECT_EQ(c->next(), "sync");
}

TEST_F(SignalsTest, SwitchesCloseRefuseAndDropSockets) {
    auto alice = account("switch@example.com");
    // The upgrade itself still succeeds with 101, and the close follows as the first thing the
    // client reads. The switch stays on until it is reset, so it has to be off again before
    // listen() is used below.
    s().signal_switches(OJson{{"closeAtOnce", true}});
    HubClient closed;
    ASSERT_EQ(closed.open(s().port(), ticket(alice.device.token)), 101);
    EXPECT_EQ(closed.next(), "<closed>");
    s().signal_switches(OJson{{"closeAtOnce", false}});

    // The status and body are chosen by the test, and the body is compared as raw text. Setting
    // the switch to null lets upgrades through again.
    s().signal_switches(OJson{{"refuseUpgrades", {{"status", 403}, {"body", R"({"error":"nope"})"}}}});
    HubClient refused;
    EXPECT_EQ(refused.open(s().port(), ticket(alice.device.token)), 403);
    EXPECT_EQ(refused.refused_body(), R"({"error":"nope"})");
    s().signal_switches(OJson{{"refuseUpgrades", nullptr}});

    auto open = listen(alice.device.token);
    s().drop_signal_sockets();
    // A dropped connection may show up as a close or as a transport error, so the test only rules
    // out an ordinary signal.
    EXPECT_NE(open->next(), "sync");
    // The client can notice the end before the hub has taken the socket off its list.
    testing_support::wait_until_polled([&] { return s().signal_sockets().empty(); },
                                       std::chrono::milliseconds(2500),
                                       {"the dropped socket to leave the hub"});
    EXPECT_TRUE(s().signal_sockets().empty());
}

}  // namespace

}  // namespace kestrava::standin::testing
