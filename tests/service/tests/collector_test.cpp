// The crash collector of the stand-in: envelopes it takes (event items kept with their project
// and key, other items passed over) and those it refuses; served only with the test controls.
#include "fixture.hpp"

namespace kestrava::standin::testing {
namespace {

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// The defaults give the header the accepted cases send; a refused case swaps one part, as
// auth("0123") does with the key and auth(kKey, "6") with the version.
std::string auth(std::string_view key = kKey, std::string_view version = "7") {
    return "Sentry sentry_version=" + std::string(version) +
           ", sentry_client=test/1, sentry_key=" + std::string(key);
}

// An envelope of the given items: each a type and a payload, with or without its length.
std::string envelope(std::string_view head, const std::vector<std::pair<std::string, std::string>>& items,
                     bool lengths = true) {
    // The head takes the first line, then each item adds a line for its header and its payload
    // closed by a line feed.
    std::string out = std::string(head) + "\n";
    for (const auto& [type, payload] : items) {
        Json item = Json{{"type", type}};
        // Counts the payload's bytes without the line feed added after it: "raw\nbytes" gives 9,
        // and its inner line feed does not end the item.
        if (lengths) item["length"] = payload.size();
        out += item.dump() + "\n" + payload + "\n";
    }
    return out;
}

// A line feed inside the document: only the item's length tells where it ends.
const std::string kEvent = R"({"event_id":"aa00000000000000000000000000000a",
"level":"info","message":{"formatted":"a b"}})";
// Kept on one line for the case without lengths, where a line feed is all that can end the
// payload; kEvent would be cut in two there.
const std::string kPlainEvent = R"({"event_id":"aa00000000000000000000000000000a","level":"info"})";
const std::string kHead = R"({"event_id":"aa00000000000000000000000000000a"})";

using Collector = StandInTest;

TEST_F(Collector, TakesEnvelopesInTheCollectorsForm) {
    struct Case {
        const char* name;
        std::string target;
        std::string auth;
        std::string body;
        int status;
        std::size_t kept;  // events stored by it
    };
    // The length case is written by hand because envelope() puts in the true size: it claims 900
    // bytes where three are left.
    const Case cases[] = {
        {"one event", "api/7/envelope/", auth(), envelope(kHead, {{"event", kEvent}}), 200, 1},
        {"without lengths", "api/7/envelope/", auth(), envelope(kHead, {{"event", kPlainEvent}}, false), 200,
         1},
        {"other items passed over", "api/7/envelope/", auth(),
         envelope(kHead, {{"session", "{}"}, {"event", kEvent}, {"attachment", "raw\nbytes"}}), 200, 1},
        {"no key", "api/7/envelope/", "", envelope(kHead, {{"event", kEvent}}), 401, 0},
        {"short key", "api/7/envelope/", auth("0123"), envelope(kHead, {{"event", kEvent}}), 401, 0},
        {"other version", "api/7/envelope/", auth(kKey, "6"), envelope(kHead, {{"event", kEvent}}), 401, 0},
        {"length past the end", "api/7/envelope/", auth(),
         kHead + "\n{\"type\":\"event\",\"length\":900}\n{}\n", 400, 0},
        {"head not json", "api/7/envelope/", auth(), "nope\n", 400, 0},
        {"event of another id", "api/7/envelope/", auth(),
         envelope(R"({"event_id":"bb00000000000000000000000000000b"})", {{"event", kEvent}}), 400, 0},
        {"event not json", "api/7/envelope/", auth(), envelope(kHead, {{"event", "{"}}), 400, 0},
        {"project not a number", "api/x/envelope/", auth(), envelope(kHead, {{"event", kEvent}}), 404, 0},
    };
    std::size_t total = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers;
        // An empty value means the header is not sent at all, which differs from sending it empty.
        if (!c.auth.empty()) headers.emplace_back("X-Sentry-Auth", c.auth);
        const auto a = s().request("POST", c.target, c.body, headers);
        EXPECT_EQ(a.status, c.status) << a.body;
        total += c.kept;
        const auto events = s().collected_events();
        // Stops the test on a wrong count, before back() below reads from a list that may be
        // empty.
        ASSERT_EQ(events.size(), total);
        if (c.kept == 0) continue;
        EXPECT_EQ(a.json()["id"], "aa00000000000000000000000000000a");
        EXPECT_EQ(events.back()["project"], "7");
        EXPECT_EQ(events.back()["key"], kKey);
        EXPECT_EQ(events.back()["event"]["level"], "info");
    }
    // Looks at the first event, since it came from kEvent with its inner line feed; the second
    // case's kPlainEvent has no message.
    EXPECT_EQ(s().collected_events()[0]["event"]["message"]["formatted"], "a b");
    EXPECT_EQ(s().request("GET", "api/7/envelope/").status, 405);
}

TEST(CollectorWithoutControls, IsNotServed) {
    StandInOptions options;
    // The request below is the accepted "one event" case unchanged, so the 404 comes from this
    // option alone.
    options.control = false;
    auto started = StandIn::start(options);
    ASSERT_TRUE(started) << started.error();
    const auto a = (*started)->request("POST", "api/7/envelope/", envelope(kHead, {{"event", kEvent}}),
                                       {{"X-Sentry-Auth", auth()}});
    EXPECT_EQ(a.status, 404);
}

}  // namespace
}  // namespace kestrava::standin::testing
