// The listener and the controls over raw HTTP: paths, malformed input, keep-alive, the body cap,
// the request log, scripted answers, rate limits and the state folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "fixture.hpp"
#include "kestrava/testing/waits.hpp"

namespace kestrava::standin::testing {

namespace {

using HttpTest = StandInTest;

// None of the rows sends a token, so the rows that expect 401 show which paths ask for one before
// looking at anything else.
TEST_F(HttpTest, UnknownPathsAndMalformedBodies) {
    struct Case {
        const char* name;
        const char* method;
        const char* target;
        const char* body;
        int status;
        const char* code;
    };
    // Two rows are easy to get wrong. A known path with another method answers 404, not 405. A
    // malformed id in a path answers 401 here, because the missing token is noticed before the id
    // is judged.
    const Case cases[] = {
        {"unknown path", "GET", "v1/nothing-here", "", 404, "not_found"},
        {"outside v1", "GET", "", "", 404, "not_found"},
        {"known path, other method", "GET", "v1/auth/prelogin", "", 404, "not_found"},
        {"not JSON", "POST", "v1/auth/prelogin", "{email", 400, "invalid_request"},
        {"JSON but not an object", "POST", "v1/auth/prelogin", "[]", 400, "invalid_request"},
        {"missing key", "POST", "v1/auth/prelogin", "{}", 400, "invalid_request"},
        {"wrong type", "POST", "v1/auth/prelogin", R"({"email":5})", 400, "invalid_request"},
        {"unknown purpose", "POST", "v1/auth/challenges", R"({"purpose":"x","email":"a@b.c"})", 400,
         "invalid_request"},
        {"padded base64url", "POST", "v1/auth/login",
         R"({"email":"a@b.c","challenge":"AA==","device":{},"signature":""})", 400, "invalid_request"},
        {"bad id in path", "GET", "v1/users/not-an-id", "", 401, "unauthorized"},
        {"no token", "GET", "v1/account", "", 401, "unauthorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = s().request(c.method, c.target, c.body);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.error_code(), c.code);
    }
}

TEST_F(HttpTest, KeepAliveServesTwoRequestsOnOneConnection) {
    const std::string one =
        "POST /v1/auth/prelogin HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: "
        "23\r\n\r\n"
        R"({"email":"a@b.example"})";
    // Guards the hand-written content-length: the 4 skips the blank line, leaving the body's 23
    // bytes. If the body were edited without the header, the second request would start at the
    // wrong byte and the failure would look like a keep-alive fault.
    ASSERT_EQ(one.size() - one.find("\r\n\r\n") - 4, 23u);
    // Both requests go out together, so the service must also leave the second one's bytes intact
    // while it serves the first.
    const std::string reply = s().exchange_raw(one + one, 2000);
    std::size_t count = 0;
    // Searching on from one past the last hit keeps the same status line from being counted twice.
    for (auto at = reply.find("HTTP/1.1 200"); at != std::string::npos;
         at = reply.find("HTTP/1.1 200", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u) << reply;
}

TEST_F(HttpTest, ExpectContinueIsAnswered) {
    const std::string body = R"({"email":"a@b.example"})";
    // The body is sent at once, without waiting for the interim answer, so the 100 and the final
    // 200 arrive in one reply.
    const std::string reply = s().exchange_raw(
        "POST /v1/auth/prelogin HTTP/1.1\r\nhost: x\r\nexpect: 100-continue\r\ncontent-length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body,
        2000);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: the 100 comes first and the 200 follows it directly.
    EXPECT_EQ(reply.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200", 0), 0u) << reply;
}

TEST_F(HttpTest, BodiesAreReadOnDeleteAndCappedAt64MiB) {
    auto a = account("cap@example.com");
    s().reset_requests();
    // No such device exists, so the answer is 404, but the log still holds the body. That proves
    // it was read off the connection, where leftover bytes would be taken for the next request.
    const auto del = s().request("DELETE", "v1/devices/" + new_id(), R"({"some":"body"})",
                                 {{"authorization", "Bearer " + a.device.token}});
    EXPECT_EQ(del.status, 404);
    const auto log = s().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, R"({"some":"body"})");

    // 67108865 is 64 * 1024 * 1024 + 1, one byte over the cap. Only two bytes of body follow, so
    // the 413 has to be decided from the header, without waiting for the rest.
    const std::string huge =
        "POST /v1/auth/prelogin HTTP/1.1\r\nhost: x\r\ncontent-length: 67108865\r\n\r\n{}";
    const std::string reply = s().exchange_raw(huge, 3000);
    EXPECT_NE(reply.find("HTTP/1.1 413"), std::string::npos) << reply;
    EXPECT_NE(reply.find("invalid_request"), std::string::npos);
}

TEST_F(HttpTest, RequestLogKeepsMethodTargetHeadersAndRawBody) {
    s().reset_requests();
    // The odd space before the comma, the capitals and the extra key would be lost or changed if
    // the log kept a parsed copy, so equality below proves that the raw text is kept.
    const std::string body = R"({"email":"Order@Example.com" , "extra":1})";
    s().request("POST", "v1/auth/prelogin", body, {{"x-test", "one"}, {"user-agent", "Kestrava/1.2.3"}});
    s().get("control/requests");  // controls are not logged
    const auto log = s().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "v1/auth/prelogin");
    EXPECT_EQ(log[0].body, body);
    bool saw = false;
    // The client may add headers of its own, so the test looks for its header among them and does
    // not compare the whole list.
    for (const auto& [n, v] : log[0].headers) saw = saw || (n == "x-test" && v == "one");
    EXPECT_TRUE(saw);
    s().reset_requests();
    EXPECT_TRUE(s().requests().empty());
}

TEST_F(HttpTest, RequestLogHoldsNoCredential) {
    s().reset_requests();
    const std::string token = "tok-" + random_b64(32);
    // The spaces around the colon after "code" must survive: redaction replaces the value inside
    // the raw text and leaves everything around it as it was sent.
    const std::string body = R"({"email":"log@example.com", "code" : "482913"})";
    s().request("POST", "v1/auth/email-codes/check", body,
                {{"authorization", "Bearer " + token}, {"cookie", "sid=c00k1e"}, {"x-test", "kept"}});
    const auto log = s().requests();
    ASSERT_EQ(log.size(), 1u);
    // Each credential leaves a short digest that a test holding it can match.
    EXPECT_EQ(log[0].body, R"({"email":"log@example.com", "code" : ")" + redacted("482913") + R"("})");
    // A missing header reads as an empty string from this map, which fails the comparisons below
    // just as a wrong value would.
    std::map<std::string, std::string> headers(log[0].headers.begin(), log[0].headers.end());
    EXPECT_EQ(headers["authorization"], "Bearer " + redacted(token));
    EXPECT_EQ(headers["cookie"], redacted("sid=c00k1e"));
    EXPECT_EQ(headers["x-test"], "kept");
    // Searches the whole control answer as raw text, so a credential is found wherever it sits.
    // The base64url form is tried too, since encoded bytes would slip past a plain search.
    const std::string all = s().get("control/requests").body;
    for (const std::string& secret : {token, std::string("482913"), std::string("c00k1e")}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
        EXPECT_EQ(
            all.find(b64url(std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()))),
            std::string::npos)
            << secret;
    }
}

// Resident memory of a process in bytes, from /proc.
std::size_t resident_bytes(pid_t pid) {
    // The line looks like "VmRSS:   2048 kB". Cutting the six-character label leaves the number;
    // stoul skips the blanks before it and stops at the unit, so this example gives 2048 * 1024 =
    // 2097152. The result is 0 if the process is gone or the line is missing.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// Sends `count` requests pipelined on one keep-alive connection, each with a bearer token and
// a 1 KiB body, and reads their answers.
void send_many(std::uint16_t port, int first, int count) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string body(1024, 'b');
    // The answers to one batch are read before the next is sent. Sending everything first could
    // fill the buffers both ways and leave each side waiting for the other to read.
    constexpr int kBatch = 500;
    for (int done = 0; done < count; done += kBatch) {
        std::string batch;
        for (int i = done; i < std::min(count, done + kBatch); ++i) {
            batch += "GET /x/" + std::to_string(first + i) +
                     " HTTP/1.1\r\nhost: x\r\nauthorization: Bearer tok-" + std::to_string(first + i) +
                     "\r\ncontent-length: 1024\r\n\r\n" + body;
        }
        ASSERT_EQ(::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL), static_cast<ssize_t>(batch.size()));
        // The last batch is smaller when count is not a multiple of 500.
        const int want = std::min(count, done + kBatch) - done;
        int seen = 0;
        // Holds the tail of the previous read, because a status line may be split between two
        // reads.
        std::string carry;
        char buf[65536];
        while (seen < want) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            ASSERT_GT(n, 0);
            std::string text = carry + std::string(buf, static_cast<std::size_t>(n));
            for (auto at = text.find("HTTP/1.1 404"); at != std::string::npos;
                 at = text.find("HTTP/1.1 404", at + 1))
                ++seen;
            // The text searched for is 12 characters long. Keeping the last 11 is enough to
            // complete a split one, and too short to hold a whole one that was already counted.
            carry = text.size() > 11 ? text.substr(text.size() - 11) : text;
            if (carry.find("HTTP/1.1 404") != std::string::npos) carry.clear();
        }
    }
    ::close(fd);
}

TEST(RequestLog, TwoHundredThousandRequestsLeaveMemoryBounded) {
    // A small allocator quarantine, so that resident memory follows what the stand-in holds.
    const char* before = std::getenv("ASAN_OPTIONS");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    ::setenv("ASAN_OPTIONS", (saved + ":quarantine_size_mb=1").c_str(), 1);
    auto started = StandIn::start();
    // The variable matters just while the process starts. It is put back at once, and a variable
    // that was unset before is removed again, not left empty.
    if (before) {
        ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
    ASSERT_TRUE(started) << started.error();
    StandIn& s = **started;
    // Warms the process up. By now the log has passed the 5000 entries it may hold and the
    // allocator has grown, so later growth points to something that is kept per request.
    send_many(s.port(), 0, 50'000);
    const std::size_t warm = resident_bytes(s.pid());
    ASSERT_GT(warm, 0u) << "no resident figure for the stand-in";
    // Numbering goes on at 50000, so the last target is 50000 + 150000 - 1 = 199999, which the log
    // check below relies on.
    send_many(s.port(), 50'000, 150'000);
    // Read once: resident memory may fall below the warm figure as the allocator hands pages back.
    const std::size_t now = resident_bytes(s.pid());
    // The sizes are unsigned, so a plain subtraction would wrap to a huge number if memory had
    // shrunk.
    const std::size_t grown = now > warm ? now - warm : 0;
    // The limit is 24 MiB, or 25165824 bytes. The bodies of the 150000 requests alone come to
    // 153600000 bytes, so keeping them all would go far beyond it.
    EXPECT_LT(grown, std::size_t{24} << 20) << "grew by " << grown << " bytes";
    const auto log = s.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_LE(log.size(), 5000u);
    EXPECT_EQ(log.back().target, "x/199999");
    std::map<std::string, std::string> headers(log.back().headers.begin(), log.back().headers.end());
    EXPECT_EQ(headers["authorization"], "Bearer " + redacted("tok-199999"));
    // Every entry still in the log is checked, not just the last, so that no request kept its
    // plain token.
    for (const auto& r : log) {
        for (const auto& [name, value] : r.headers) ASSERT_EQ(value.find("tok-"), std::string::npos);
    }
}

TEST_F(HttpTest, ScriptedAnswersReplaceTheNextRequestsOnly) {
    ScriptedAnswer sa;
    sa.method = "POST";
    sa.path = "v1/auth/prelogin";
    sa.status = 503;
    sa.headers = {{"retry-after", "7"}};
    sa.body = "not json at all";
    sa.times = 2;
    s().script(sa);
    // Both scripted uses give the same status, header and body. The third request, after the loop,
    // reaches the real service again.
    for (int i = 0; i < 2; ++i) {
        const auto a = s().request("POST", "v1/auth/prelogin", R"({"email":"a@b.c"})");
        EXPECT_EQ(a.status, 503);
        EXPECT_EQ(a.header("retry-after"), "7");
        EXPECT_EQ(a.body, "not json at all");
    }
    EXPECT_EQ(s().request("POST", "v1/auth/prelogin", R"({"email":"a@b.c"})").status, 200);
}

TEST_F(HttpTest, ScriptedDelayServesNormallyAndLetsOthersThrough) {
    // A script with a delay but no status or body holds the request back and then lets the service
    // answer it. Without "times" it applies once.
    const nlohmann::json late{{"method", "POST"}, {"path", "v1/auth/prelogin"}, {"delayMs", 1500}};
    ASSERT_EQ(s().request("POST", "control/script", late.dump()).status, 204);
    // Clears the log but leaves the script in place, as the delay still takes effect below.
    s().reset_requests();
    // std::launch::async forces a thread of its own. A deferred call would not start until get(),
    // and the wait below would find an empty log.
    auto delayed = std::async(
        std::launch::async, [&] { return s().request("POST", "v1/auth/prelogin", R"({"email":"a@b.c"})"); });
    // While it waits, the service answers others: the request is logged and an account call
    // is served; the delayed one is still open.
    ASSERT_TRUE(testing_support::wait_until_polled([&] { return !s().requests().empty(); },
                                                   std::chrono::seconds(10),
                                                   {"the delayed request in the log"}));
    // This and the next check must run within the 1500 ms delay. The log entry is written when a
    // request arrives, so waiting for it does not use the delay up.
    EXPECT_EQ(s().get("v1/account").error_code(), "unauthorized");
    // A zero wait just asks for the state: timeout means that the delayed answer has not come back
    // yet.
    EXPECT_EQ(delayed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    const auto a = delayed.get();
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.json().is_object()) << a.body;
    // Used up: the next one is immediate and normal too.
    EXPECT_EQ(s().request("POST", "v1/auth/prelogin", R"({"email":"a@b.c"})").status, 200);
}

TEST_F(HttpTest, CountsTheMostServiceRequestsOpenAtOnce) {
    // Three requests held open together, a control read meanwhile: three at most, controls not
    // counted; the reset starts counting again.
    const nlohmann::json late{
        {"method", "POST"}, {"path", "v1/auth/prelogin"}, {"delayMs", 600}, {"times", 3}};
    ASSERT_EQ(s().request("POST", "control/script", late.dump()).status, 204);
    // Comes after the control call and before the three requests, so the count starts from zero
    // with the script still waiting.
    s().reset_requests();
    EXPECT_EQ(s().most_in_flight(), 0);
    std::vector<std::future<RawAnswer>> open;
    for (int i = 0; i < 3; ++i)
        open.push_back(std::async(std::launch::async, [&] {
            return s().request("POST", "v1/auth/prelogin", R"({"email":"a@b.c"})");
        }));
    // All three must be in the log while the first is still held, which the 600 ms delay leaves
    // time for. The reads of the log made here are control calls and do not raise the figure.
    EXPECT_TRUE(testing_support::wait_until_polled(
        [&] { return s().requests().size() >= 3; }, std::chrono::seconds(10),
        {"three requests in the log", [&] { return std::to_string(s().requests().size()); }}));
    for (auto& f : open) EXPECT_EQ(f.get().status, 200);
    EXPECT_EQ(s().most_in_flight(), 3);
    // The script is used up, so these run one after the other. The figure is the highest number
    // open at once, not a total, and stays at 3.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(s().request("POST", "v1/auth/prelogin", R"({"email":"a@b.c"})").status, 200);
    EXPECT_EQ(s().most_in_flight(), 3);
    s().reset_requests();
    EXPECT_EQ(s().request("POST", "v1/auth/prelogin", R"({"email":"a@b.c"})").status, 200);
    EXPECT_EQ(s().most_in_flight(), 1);
}

TEST_F(HttpTest, ScriptedCutBodyAndStall) {
    ScriptedAnswer cut;
    cut.method = "GET";
    cut.path = "v1/account";
    cut.body = R"({"id":"0123456789"})";
    // The body is 19 characters long and the cut comes after 5, in the middle of the JSON. The
    // client reports status 0 when no whole answer arrived.
    cut.cut_after = 5;
    s().script(cut);
    const auto a = s().get("v1/account");
    EXPECT_EQ(a.status, 0) << "a cut body must not read as a whole answer";

    ScriptedAnswer stall;
    stall.method = "GET";
    stall.path = "v1/account";
    stall.stall = true;
    s().script(stall);
    const auto started = std::chrono::steady_clock::now();
    // The last argument is the wait in milliseconds. An empty reply alone could also mean that the
    // connection was closed at once, so the elapsed time is checked too, with 50 ms of slack for
    // the timers.
    const std::string reply = s().exchange_raw("GET /v1/account HTTP/1.1\r\nhost: x\r\n\r\n", 700);
    EXPECT_TRUE(reply.empty()) << reply;
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(650));
    // The next request is served again.
    EXPECT_EQ(s().get("v1/account").error_code(), "unauthorized");
}

TEST_F(HttpTest, ALostAnswerKeepsWhatTheRequestDid) {
    ScriptedAnswer lost;
    lost.method = "POST";
    lost.path = "v1/auth/email-codes";
    // Unlike a scripted status, this lets the service handle the request and then drops the
    // answer. To the client it looks like a request that never arrived; the mail code shows the
    // difference.
    lost.lose_answer = true;
    s().script(lost);
    const auto a = s().request("POST", "v1/auth/email-codes", R"({"email":"ana@example.com","locale":"en"})");
    EXPECT_EQ(a.status, 0) << "no answer comes back";
    EXPECT_TRUE(s().mail_code("ana@example.com")) << "the code was made all the same";
    // Used up: the next one is answered.
    EXPECT_EQ(
        s().request("POST", "v1/auth/email-codes", R"({"email":"bo@example.com","locale":"en"})").status,
        204);
    EXPECT_TRUE(s().mail_code("bo@example.com"));
}

TEST_F(HttpTest, RateLimitAnswers429ForTheCountGiven) {
    // The count is the number of requests to refuse, not the number to allow: with 1 the first
    // call gets 429 and the second goes through.
    s().rate_limit("POST", "v1/auth/email-codes", 1);
    const OJson body = {{"email", "r@example.com"}, {"locale", "en"}};
    const auto limited = s().call("POST", "v1/auth/email-codes", body);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.error_code(), "rate_limited");
    EXPECT_EQ(s().call("POST", "v1/auth/email-codes", body).status, 204);
}

TEST_F(HttpTest, ControlsAreAbsentWithoutTheFlag) {
    auto plain = StandIn::start(StandInOptions{false, {}});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ((*plain)->get("control/requests").status, 404);
    EXPECT_EQ((*plain)->request("POST", "control/clock", R"({"advanceSeconds":5})").error_code(),
              "not_found");
}

TEST_F(HttpTest, StateFolderIsPrivateAndHeldExclusively) {
    struct stat st {};
    ASSERT_EQ(::stat(s().state_dir().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((s().state_dir() / "service.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto second = StandIn::start(StandInOptions{true, s().state_dir()});
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
}

TEST_F(HttpTest, MailCodesPrintOnTheConsole) {
    ASSERT_EQ(
        s().call("POST", "v1/auth/email-codes", OJson{{"email", "p@example.com"}, {"locale", "en"}}).status,
        204);
    const auto code = s().mail_code("p@example.com");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 6u);
    // The reader thread may lag the answer by a moment.
    testing_support::wait_until_polled([&] { return s().console().find("code for") != std::string::npos; },
                                       std::chrono::seconds(1), {"the code on the console"});
    // This is the real check, as the result of the wait above is not used. The newline at the end
    // proves that nothing follows the code on its line.
    EXPECT_NE(s().console().find("stand-in: code for p@example.com: " + *code + "\n"), std::string::npos);
}

}  // namespace

}  // namespace kestrava::standin::testing
