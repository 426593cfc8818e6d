// Requests and answers against a real loopback server: URL joining, the token header, the
// answer readers' status and body rules, and the limits on slow, cut and endless answers.
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <string>

#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/testing/waits.hpp"
#include "test_support.hpp"

namespace kestrava::sync {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Only builds requests and compares their URLs; nothing is sent. The cases keep the base's own
// path, the query string and the port.
TEST(ServiceClient, JoinsRelativePathsToTheBaseUrl) {
    struct Case {
        const char* name;
        const char* base;
        const char* path;
        const char* url;
    };
    const Case cases[] = {
        {"base ending in a slash", "https://api.example.com/base/", "v1/account",
         "https://api.example.com/base/v1/account"},
        {"query kept", "https://api.example.com/", "v1/users/abc/avatar?v=7",
         "https://api.example.com/v1/users/abc/avatar?v=7"},
        {"loopback http", "http://127.0.0.1:8080/", "v1/sync?cursor=3",
         "http://127.0.0.1:8080/v1/sync?cursor=3"},
        {"localhost http", "http://localhost:1/", "v1/account", "http://localhost:1/v1/account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = ServiceClient::create(c.base, "1.0");
        ASSERT_TRUE(client.has_value());
        auto request = start_request(*client, Method::Get, c.path);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->url, c.url);
        // A request built this way carries no token; the tests that need one use
        // authorized_request.
        EXPECT_FALSE(request->authorization.has_value());
    }
}

TEST(ServiceClient, PlainHttpOnlyToLoopback) {
    for (const char* base :
         {"http://api.example.com/", "http://10.0.0.1/", "http://127.example.com/", "ftp://127.0.0.1/"}) {
        SCOPED_TRACE(base);
        auto client = ServiceClient::create(base, "1.0");
        ASSERT_FALSE(client.has_value());
        EXPECT_EQ(client.error().kind(), SyncError::Network);
    }
    // A path cannot move a loopback client onto another host over plain http.
    auto client = ServiceClient::create("http://127.0.0.1:9/", "1.0");
    ASSERT_TRUE(client.has_value());
    auto request = start_request(*client, Method::Get, "//api.example.com/v1/account");
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().kind(), SyncError::Network);
}

TEST(ServiceClient, TokenHeader) {
    LoopbackServer server(answer(204));
    const ServiceClient client = client_for(server);

    auto plain = authorized_request(client, Method::Get, "v1/account", "tok-1");
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(read_empty_response(*plain).has_value());
    // A tab is a control character that HTTP allows inside a header value, so it is sent
    // unchanged, unlike the bytes in the next test.
    auto with_tab = authorized_request(client, Method::Get, "v1/account", "a\tb");
    ASSERT_TRUE(with_tab.has_value());
    ASSERT_TRUE(read_empty_response(*with_tab).has_value());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tok-1");
    EXPECT_EQ(seen[0].headers.at("user-agent"), "Kestrava/1.2.3");
    EXPECT_EQ(seen[1].headers.at("authorization"), "Bearer a\tb");
}

// A line break inside a token would otherwise start a header of its own. Building the request
// still succeeds; the refusal comes when it is about to be sent, as a Network error.
TEST(ServiceClient, ControlBytesInTheTokenSendNothing) {
    LoopbackServer server(answer(204));
    const ServiceClient client = client_for(server);
    // The last token is built with its length, 3, because a string made from the bare literal
    // would end at the zero byte and test nothing.
    for (std::string token : {std::string("secret-part\nx-injected: 1"), std::string("a\rb"),
                              std::string("a\x7f"), std::string("a\0b", 3)}) {
        auto request = authorized_request(client, Method::Get, "v1/account", token);
        ASSERT_TRUE(request.has_value());
        auto r = read_empty_response(*request);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), SyncError::Network);
        // The error text may end up in front of a user or in a log, so it must not repeat the
        // token.
        EXPECT_EQ(r.error().message().find("secret-part"), std::string::npos);
    }
    // One server serves the whole loop, so this covers all four tokens at once.
    EXPECT_TRUE(server.requests().empty());
}

// Chooses the reader for an answer: a typed record, no content, or JSON of whatever shape.
enum class Expect { Record, Nothing, Any };

struct AnswerCase {
    const char* name;
    Script script;
    Expect expect;
    std::optional<SyncError> error;  // none: success
};

// Brings the three readers to one result type by dropping the value read, so that a single table
// can hold cases for all of them.
SyncResult<void> read_as(const ServiceClient& client, Expect expect) {
    auto request = start_request(client, Method::Post, "v1/auth/challenges");
    if (!request) return std::unexpected(request.error());
    switch (expect) {
        case Expect::Record: {
            auto r = read_json_response<ChallengeJson>(*request);
            if (!r) return std::unexpected(r.error());
            return {};
        }
        case Expect::Nothing:
            return read_empty_response(*request);
        case Expect::Any: {
            auto r = read_any_json_response(*request);
            if (!r) return std::unexpected(r.error());
            return {};
        }
    }
    return {};
}

// A refusal status always gives an Api error with that status. Its code is the text under "error",
// or "unknown" when the body is no object, lacks the key, has it twice or holds no text there.
// With a 200 or 204 the body must suit the reader: a record allows only white space after it, an
// answer with no content is a 204 or a JSON null, and a 200 with an empty body suits none of them.
TEST(ServiceClient, AnswerRules) {
    const SyncError invalid = SyncError::invalid_response();
    const AnswerCase cases[] = {
        {"401 with a code and more keys", answer(401, R"({"error":"unauthorized","message":"expired"})"),
         Expect::Record, SyncError::api(401, "unauthorized")},
        {"500 empty", answer(500), Expect::Record, SyncError::api(500, "unknown")},
        {"500 plain text", answer(500, "Internal error"), Expect::Record, SyncError::api(500, "unknown")},
        {"500 object without error", answer(500, R"({"message":"x"})"), Expect::Record,
         SyncError::api(500, "unknown")},
        {"500 error twice", answer(500, R"({"error":"a","error":"b"})"), Expect::Any,
         SyncError::api(500, "unknown")},
        {"500 error not text", answer(500, R"({"error":5})"), Expect::Nothing,
         SyncError::api(500, "unknown")},
        {"429 not an error object", answer(429, "[1]"), Expect::Record, SyncError::api(429, "unknown")},
        {"404 code", answer(404, R"({"error":"not_found"})"), Expect::Any, SyncError::api(404, "not_found")},
        {"301 is a refusal, never followed",
         answer(301, R"({"error":"moved"})", "Location: http://127.0.0.1:1/elsewhere\r\n"), Expect::Any,
         SyncError::api(301, "moved")},
        {"204 for a record", answer(204), Expect::Record, invalid},
        {"204 for nothing", answer(204), Expect::Nothing, std::nullopt},
        {"204 for any value", answer(204), Expect::Any, std::nullopt},
        {"record", answer(200, R"({"challenge":"AAEC"})"), Expect::Record, std::nullopt},
        {"record then a second value", answer(200, R"({"challenge":"AAEC"} {})"), Expect::Record, invalid},
        {"record then text", answer(200, R"({"challenge":"AAEC"}x)"), Expect::Record, invalid},
        {"record then white space", answer(200, "{\"challenge\":\"AAEC\"} \t\r\n"), Expect::Record,
         std::nullopt},
        {"empty body for nothing", answer(200, ""), Expect::Nothing, invalid},
        {"empty object for nothing", answer(200, "{}"), Expect::Nothing, invalid},
        {"null with blanks for nothing", answer(200, " null\n"), Expect::Nothing, std::nullopt},
        {"empty body for any value", answer(200, ""), Expect::Any, invalid},
        {"any value", answer(200, R"([1,{"a":null}])"), Expect::Any, std::nullopt},
        {"not JSON for any value", answer(200, "<html>"), Expect::Any, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.script);
        // The client lives only for this call, so no connection or state passes from one case to
        // the next.
        auto r = read_as(client_for(server), c.expect);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error) << r.error().message();
        } else {
            EXPECT_TRUE(r.has_value()) << r.error().message();
        }
    }
}

TEST(ServiceClient, BodyCutOffMidwayIsNetwork) {
    // Announces 100 bytes, sends 16 and closes. The status was 200, yet the outcome is a transport
    // failure and not an invalid answer.
    Script cut{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"challenge\":\"AA"};
    LoopbackServer server(cut);
    auto r = read_as(client_for(server), Expect::Record);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), SyncError::Network) << r.error().message();
}

// The server holds the connection for 8 s while the client gives up after 500 ms of silence. The 4
// s bound lies between the two, so it fails if the client waits for the server instead.
TEST(ServiceClient, StallsAreNetworkWithinTheStallTimeout) {
    struct Case {
        const char* name;
        Script script;
        Expect expect;
    };
    const Case cases[] = {
        // The head arrives, then nothing for far longer than the stall timeout.
        {"stalled body", Script{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"chal", 8s}, Expect::Record},
        {"silent server", Script{"", 8s}, Expect::Any},
    };
    HttpSettings settings;
    settings.stall_timeout = 500ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.script);
        const auto start = std::chrono::steady_clock::now();
        auto r = read_as(client_for(server, settings), c.expect);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), SyncError::Network);
        // The wording tells a stall apart from other Network errors, such as a refused connection.
        EXPECT_NE(r.error().text().find("no data"), std::string::npos) << r.error().text();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    }
}

// The body is 14 + 84 + 2 = 100 bytes, as announced, so nothing but its slowness is wrong. Each
// case leaves a single limit able to end it.
TEST(ServiceClient, TrickledAnswerEndsAtTheDeadlineOrTheMinimumSpeed) {
    // A byte every 150 ms keeps the stall limit at bay for the whole answer (15 s).
    const Script trickle{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n", 0ms,
                         "{\"challenge\":\"" + std::string(84, 'A') + "\"}", 150ms};
    struct Case {
        const char* name;
        std::chrono::milliseconds total;
        long min_speed;
    };
    // The first case turns the speed limit off and leaves a deadline of 1 s. The second sets the
    // deadline far away at 60 s; a byte every 150 ms is about 7 a second, well under the 100 asked
    // for.
    const Case cases[] = {
        {"whole-call deadline", 1000ms, 0},
        {"minimum speed", 60'000ms, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic because the server's handler runs while the test's own thread waits in the call.
        // The first request gets the trickle, later ones a normal answer.
        std::atomic<int> calls{0};
        LoopbackServer server([&](const SeenRequest&) {
            return calls++ == 0 ? trickle : answer(200, R"({"challenge":"AAEC"})");
        });
        HttpSettings settings;
        // Longer than the 150 ms between two bytes, so the stall limit cannot be the one that ends
        // the call.
        settings.stall_timeout = 1000ms;
        settings.total_timeout = c.total;
        settings.min_speed = c.min_speed;
        settings.min_speed_time = 1s;
        const ServiceClient client = client_for(server, settings);
        const auto start = std::chrono::steady_clock::now();
        auto r = read_as(client, Expect::Record);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), SyncError::Network) << r.error().message();
        // The lower bound shows that the call ran until its limit instead of failing at once, with
        // 100 ms of slack for timers. The upper one is far below the 15 s the full answer would
        // take.
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 5s);
        // The next call on the same client goes through at once.
        const auto next_start = std::chrono::steady_clock::now();
        // Ending a slow transfer must not leave the client waiting for the rest of it, so the next
        // call gets a tight bound.
        EXPECT_TRUE(read_as(client, Expect::Record).has_value());
        EXPECT_LT(std::chrono::steady_clock::now() - next_start, 2s);
    }
}

// Uses a raw listener instead of the loopback server, because the connection itself must never
// complete. The port is left at 0 for the kernel to pick and read back afterwards for the URL.
TEST(ServiceClient, ConnectTimeoutIsNetwork) {
    // A listener whose accept queue is full: the kernel drops further connection attempts, so
    // connecting hangs until the client's own limit.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // With a backlog of 0, Linux queues one finished connection and then drops further attempts.
    // Nothing here calls accept, so the queue never drains.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    // The sockets are non-blocking because some of these connects will hang just like the
    // client's. Their results are ignored; they only have to fill the queue, and they stay open
    // until the call under test is over.
    for (int i = 0; i < 4; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        (void)::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(c);
    }
    // The handshakes finish on their own: wait until the kernel holds more connections for the
    // listener than its backlog (a listening socket's TCP_INFO gives the queue and its limit).
    const auto queue_full = [&] {
        // For a listening socket Linux reports the queued connections in tcpi_unacked and the
        // backlog in tcpi_sacked. One queued connection against a backlog of 0 already satisfies
        // the condition.
        tcp_info info{};
        socklen_t size = sizeof info;
        return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
               info.tcpi_unacked > info.tcpi_sacked;
    };
    ASSERT_TRUE(testing_support::wait_until_polled(queue_full, 2s, {"the listener's accept queue to fill"}));
    HttpSettings settings;
    settings.connect_timeout = 300ms;
    // Set far above the 5 s bound below, so that only the 300 ms connect limit can end the call in
    // time.
    settings.stall_timeout = 20s;
    auto client = ServiceClient::create("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", "1",
                                        settings);
    ASSERT_TRUE(client.has_value());
    auto request = start_request(*client, Method::Get, "v1/account");
    ASSERT_TRUE(request.has_value());
    const auto start = std::chrono::steady_clock::now();
    auto r = read_any_json_response(*request);
    const auto took = std::chrono::steady_clock::now() - start;
    // Closed before the results are checked, since a failing ASSERT would return and leave the
    // descriptors open.
    for (int c : fillers) ::close(c);
    ::close(fd);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), SyncError::Network) << r.error().message();
    // libcurl words a connect that ran out of time several ways ("Timeout was reached",
    // "Connection timed out", "Connection timeout after"), by version and where the limit struck.
    std::string text = r.error().text();
    // Goes through unsigned char because std::tolower is undefined for negative values, which a
    // plain char can hold.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(text.find("timeout") != std::string::npos || text.find("timed out") != std::string::npos)
        << text;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 5s);
}

// The limit has to hold whether the length is announced, open-ended or chunked. An oversized
// refusal keeps its status and loses only its code, giving 500 with "unknown" instead of an
// invalid answer.
TEST(ServiceClient, BodyAboveTheLimit) {
    HttpSettings settings;
    settings.max_body = 1000;
    // 14 + 2000 + 2 = 2016 bytes against a limit of 1000. The chunked case sends the first 2000 of
    // them, 7d0 in hexadecimal.
    const std::string big = "{\"challenge\":\"" + std::string(2000, 'A') + "\"}";
    struct Case {
        const char* name;
        Script script;
        SyncError error;
    };
    const Case cases[] = {
        {"announced length", answer(200, big), SyncError::invalid_response()},
        {"no length, read until close", Script{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big},
         SyncError::invalid_response()},
        {"chunked",
         Script{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n7d0\r\n" +
                big.substr(0, 2000) + "\r\n0\r\n\r\n"},
         SyncError::invalid_response()},
        {"refusal", answer(500, "{\"error\":\"" + std::string(2000, 'x') + "\"}"),
         SyncError::api(500, "unknown")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.script);
        auto r = read_as(client_for(server, settings), Expect::Record);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error) << r.error().message();
    }
    // A chunked answer is refused at the limit without its buffer ever outgrowing the limit.
    {
        HttpSettings capped;
        capped.max_body = 1'000'000;
        std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // 400 chunks of 3000 bytes, bb8 in hexadecimal, make 1,200,000 bytes, so the limit of
        // 1,000,000 is crossed partway through the chunks.
        for (int i = 0; i < 400; ++i) chunked += "bb8\r\n" + std::string(3000, 'A') + "\r\n";
        chunked += "0\r\n\r\n";
        LoopbackServer server(Script{chunked});
        const ServiceClient client = client_for(server, capped);
        auto request = start_request(client, Method::Get, "v1/account");
        ASSERT_TRUE(request.has_value());
        // Calls perform directly because the readers return only a value or an error, while this
        // check needs the raw buffer and the flag.
        const Exchange ex = perform(*request);
        EXPECT_TRUE(ex.too_large);
        EXPECT_LE(ex.body.size(), capped.max_body);
        // Checks the capacity as well as the size: a string that doubles as it grows could go from
        // 600,000 to 1,200,000 bytes allocated while its content is still under the limit.
        EXPECT_LE(ex.body.capacity(), capped.max_body);
    }
    // At the limit exactly it still reads.
    const std::string exact = "{\"challenge\":\"" + std::string(1000 - 16, 'A') + "\"}";
    // 14 + 984 + 2 = 1000, so a body exactly as long as the limit is accepted and the limit is
    // inclusive.
    ASSERT_EQ(exact.size(), 1000u);
    LoopbackServer server(answer(200, exact));
    EXPECT_TRUE(read_as(client_for(server, settings), Expect::Record).has_value());
}

TEST(ServiceClient, NoServiceIsNetwork) {
    std::string base;
    {
        // The server exists only to obtain a port that was just in use. Once the block ends
        // nothing listens there, and the connection is expected to fail.
        LoopbackServer gone(answer(204));
        base = gone.base_url();
    }
    auto client = ServiceClient::create(base, "1.0");
    ASSERT_TRUE(client.has_value());
    auto request = authorized_request(*client, Method::Get, "v1/account", "tok-secret-1");
    ASSERT_TRUE(request.has_value());
    auto r = read_empty_response(*request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), SyncError::Network);
    EXPECT_FALSE(r.error().text().empty());
    // The failure happens with a token on the request, so this makes sure the error message does
    // not carry it along.
    EXPECT_EQ(r.error().message().find("tok-secret-1"), std::string::npos);
}

TEST(ServiceClient, SharedBySeveralThreads) {
    LoopbackServer server([](const SeenRequest&) { return answer(200, R"({"challenge":"AAEC"})"); });
    const ServiceClient client = client_for(server);
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t) {
        // Each thread works on its own copy of the client while the original stays alive. Failures
        // are counted and not asserted in the thread; 4 threads with 5 calls each have to give 20
        // successes after the join.
        threads.emplace_back([&, copy = client] {
            for (int i = 0; i < 5; ++i) {
                if (read_as(copy, Expect::Record)) ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 20);
}

// One client's requests in a row go over one kept-alive connection, each sent with its own
// method, headers and body only: nothing of an earlier request (a method, a body, the token, a
// too-large or failed answer) carries over to the next.
TEST(ServiceClient, RequestsInARowShareOneConnectionAndNothingElse) {
    // These answers leave the connection open, which makes reuse possible. The path selects the
    // answer: 64 bytes against a limit of 32 for the big one, a 500 for the broken one, and 204
    // for the rest.
    LoopbackServer server([](const SeenRequest& r) {
        if (r.target == "/v1/big") return kept_answer(200, std::string(64, 'x'));
        if (r.target == "/v1/broken") return kept_answer(500, R"({"error":"internal"})");
        return kept_answer(204);
    });
    HttpSettings settings;
    settings.max_body = 32;
    const ServiceClient client = client_for(server, settings);

    // The first request carries everything that could leak into a later one: a method other than
    // GET, a token, a body and a content type.
    auto deleting = authorized_request(client, Method::Delete, "v1/first", "tok-secret-7");
    ASSERT_TRUE(deleting.has_value());
    deleting->body = vault::SecretString(R"({"a":1})");
    deleting->headers.emplace_back("content-type", "application/json");
    EXPECT_TRUE(read_empty_response(*deleting).has_value());

    auto big = start_request(client, Method::Get, "v1/big");
    ASSERT_TRUE(big.has_value());
    // Stopping in the middle of a body leaves unread bytes behind, so this connection cannot be
    // used again. The first two requests share it, and the remaining three share a second one.
    EXPECT_EQ(perform(*big).too_large, true);
    // A POST without a body, so the GETs after it show that neither its method nor its refused
    // answer stays with the client.
    auto broken = start_request(client, Method::Post, "v1/broken");
    ASSERT_TRUE(broken.has_value());
    const auto failed = read_empty_response(*broken);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), SyncError::Api);

    for (const char* path : {"v1/second", "v1/third"}) {
        auto plain = start_request(client, Method::Get, path);
        ASSERT_TRUE(plain.has_value());
        EXPECT_TRUE(read_empty_response(*plain).has_value()) << path;
    }

    const auto seen = server.requests();
    // The order is first, big, broken, second, third; the indexes below rely on it.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[0].body, R"({"a":1})");
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tok-secret-7");
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].body, "");
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Index 2 is the POST checked above; the others from 1 on have to be plain GETs without a
        // body or a length header.
        if (i == 2) continue;
        EXPECT_EQ(seen[i].method, "GET") << seen[i].target;
        EXPECT_EQ(seen[i].body, "") << seen[i].target;
        EXPECT_FALSE(seen[i].headers.contains("content-length")) << seen[i].target;
    }
    for (const auto& r : seen) {
        if (r.target != "/v1/first") {
            EXPECT_FALSE(r.headers.contains("authorization")) << r.target;
            const auto type = r.headers.find("content-type");
            // A content type may be present on these requests, since libcurl adds one of its own
            // to a POST. Only the value set on the first request must not appear again.
            if (type != r.headers.end()) {
                EXPECT_NE(type->second, "application/json") << r.target;
            }
        }
        EXPECT_EQ(r.headers.at("user-agent"), "Kestrava/1.2.3") << r.target;
    }
    // The answer too large for the limit ends its connection (its body is left unread).
    EXPECT_EQ(server.connections(), 2);
}

}  // namespace
}  // namespace kestrava::sync
