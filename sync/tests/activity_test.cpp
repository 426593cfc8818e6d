// A space's activity log: the query's pairs and their order and encoding, the answer read into
// a page (or refused whole), and the request as a real HTTP server sees it.
#include "kestrava/sync/spaces/activity.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kestrava::sync::testing {
namespace {

using OJson = nlohmann::ordered_json;

const IdBytes kSpace = id_of(0xa0);
// Spelled out by hand so that the expected paths do not depend on the formatter under test.
const std::string kSpaceText = "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf";
const IdBytes kActor = id_of(0x10);
const std::string kActorText = "10111213-1415-1617-1819-1a1b1c1d1e1f";

// The smallest query: the space alone, with the optional filters left unset. Tests add to their
// own copy.
ActivityQuery space_query() {
    ActivityQuery q;
    q.space_id = kSpace;
    return q;
}

struct QueryCase {
    const char* name;
    ActivityQuery query;
    std::string path;
};

// The order of the pairs is actor, target, category, from, to, cursor, whatever order the fields
// were set in. Comparing whole paths also shows that unset fields leave no empty pair behind.
TEST(ActivityQueryText, PairsComeInTheFixedOrderEncodedAndOnlyWhenSet) {
    const ActivityQuery base = space_query();
    // The question mark is there even when no pair follows, as the first case expects.
    const std::string audit = "v1/spaces/" + kSpaceText + "/audit?";
    // Changes a copy of base, so no case sees the fields that another one set.
    auto with = [&](auto set) {
        ActivityQuery q = base;
        set(q);
        return q;
    };
    // The values are form-encoded: a blank becomes +, and the characters & / = : become %26 %2F
    // %3D %3A. The characters * - . _ stay as they are, but ~ becomes %7E, unlike in plain URI
    // encoding. Text outside ASCII is escaped byte by byte, so é, two bytes in UTF-8, gives
    // %C3%A9.
    const QueryCase cases[] = {
        {"space only", base, audit},
        {"spaces and ampersand", with([](ActivityQuery& q) { q.category = "a b&c"; }),
         audit + "category=a+b%26c"},
        {"empty texts are unset", with([](ActivityQuery& q) {
             // An empty text is treated like a field that was never set, so the caller cannot use
             // it to ask for entries without a category.
             q.category = "";
             q.cursor = "";
             q.from = "";
         }),
         audit},
        // Set in the reverse order of sending.
        {"actor before cursor", with([](ActivityQuery& q) {
             q.cursor = "c/1=";
             q.actor = kActor;
         }),
         audit + "actor=" + kActorText + "&cursor=c%2F1%3D"},
        {"all six", with([](ActivityQuery& q) {
             q.to = "z";
             q.from = "2026-01-01T00:00:00Z";
             q.cursor = "k";
             q.category = "policy";
             q.target = id_of(0x20);
             q.actor = kActor;
         }),
         audit + "actor=" + kActorText + "&target=20212223-2425-2627-2829-2a2b2c2d2e2f&category=policy" +
             "&from=2026-01-01T00%3A00%3A00Z&to=z&cursor=k"},
        {"utf-8 and kept characters", with([](ActivityQuery& q) { q.category = "é*-._~"; }),
         audit + "category=%C3%A9*-._%7E"},
    };
    for (const auto& c : cases) EXPECT_EQ(activity_path(c.query), c.path) << c.name;
}

// Expected entry with the same id and time that event_with writes. The two must be changed
// together, or the comparisons of whole pages fail. Passing nullptr as details gives JSON null,
// which stands both for a null member and for a missing one.
ActivityEntry entry_of(std::string action, std::optional<ActivityTarget> target, OJson details,
                       std::optional<IdBytes> actor = std::nullopt) {
    return ActivityEntry{
        id_of(0x30), actor, std::move(action), std::move(target), std::move(details), "2026-12-18T09:00:00Z"};
}

// Wraps one event that already has its required members and appends the given text inside it. The
// text must therefore bring its own leading comma, as in ,"details":1, and an empty text still
// gives valid JSON.
std::string event_with(std::string_view members) {
    return R"({"events":[{"id":"30313233-3435-3637-3839-3a3b3c3d3e3f","action":"item.created",)"
           R"("createdAt":"2026-12-18T09:00:00Z")" +
           std::string(members) + "}]}";
}

// Sends each body through a real request and compares the complete page, so a field read wrongly
// shows up even if the case was written for another one.
TEST(ActivityAnswer, ReadsPagesAndRefusesWholeAnswers) {
    struct ReadCase {
        const char* name;
        std::string body;
        std::optional<ActivityPage> page;  // none: InvalidResponse
    };
    const auto one = [](ActivityEntry e, std::optional<std::string> next = std::nullopt) {
        return ActivityPage{{std::move(e)}, std::move(next)};
    };
    // A target needs both its type and its id; with one of them missing or null there is none, and
    // the id need not be a UUID. An empty next means the same as null. Details may be any JSON
    // value, and 18446744073709551615, which is 2^64 − 1, must come through as an unsigned
    // integer. A member given twice, a missing required member, a wrong type or text after the
    // object refuses the answer, and one bad event costs the whole page.
    const ReadCase cases[] = {
        {"no events", R"({"events":[]})", ActivityPage{}},
        {"null next", R"( {"events":[], "next": null} )", ActivityPage{}},
        {"empty next ends the log", R"({"events":[],"next":""})", ActivityPage{}},
        {"next kept unchanged", R"({"events":[],"next":"b3Bh+/="})", ActivityPage{{}, "b3Bh+/="}},
        {"type without id", event_with(R"(,"targetType":"item")"),
         one(entry_of("item.created", {}, nullptr))},
        {"id without type", event_with(R"(,"targetId":"x","targetType":null)"),
         one(entry_of("item.created", {}, nullptr))},
        {"target as text", event_with(R"(,"targetType":"item","targetId":"not-a-uuid")"),
         one(entry_of("item.created", ActivityTarget{"item", "not-a-uuid"}, nullptr))},
        {"null details", event_with(R"(,"details":null,"actorId":null)"),
         one(entry_of("item.created", {}, nullptr))},
        {"object details", event_with(R"(,"details":{"b":[1,-2,2.5,true,null],"a":"x"})"),
         one(entry_of("item.created", {}, OJson::parse(R"({"b":[1,-2,2.5,true,null],"a":"x"})")))},
        {"array details", event_with(R"(,"details":["x",{}])"),
         one(entry_of("item.created", {}, OJson::parse(R"(["x",{}])")))},
        {"string details", event_with(R"(,"details":"plain")"), one(entry_of("item.created", {}, "plain"))},
        {"number details", event_with(R"(,"details":18446744073709551615)"),
         one(entry_of("item.created", {}, OJson(18446744073709551615ull)))},
        {"unknown member ignored", event_with(R"(,"extra":{"deep":[1,2]},"actorId":")" + kActorText + "\""),
         one(entry_of("item.created", {}, nullptr, kActor))},
        {"upper-case actor", event_with(R"(,"actorId":"10111213-1415-1617-1819-1A1B1C1D1E1F")"),
         one(entry_of("item.created", {}, nullptr, kActor))},
        {"no createdAt",
         R"({"events":[{"id":"30313233-3435-3637-3839-3a3b3c3d3e3f","action":"item.created"}]})",
         std::nullopt},
        {"id not a uuid", R"({"events":[{"id":"nope","action":"a","createdAt":"t"}]})", std::nullopt},
        {"actor not a uuid", event_with(R"(,"actorId":"nope")"), std::nullopt},
        {"second next", R"({"events":[],"next":"a","next":"b"})", std::nullopt},
        {"second details", event_with(R"(,"details":1,"details":2)"), std::nullopt},
        {"action a number",
         R"({"events":[{"id":"30313233-3435-3637-3839-3a3b3c3d3e3f","action":1,"createdAt":"t"}]})",
         std::nullopt},
        {"no events", R"({"next":null})", std::nullopt},
        {"next a number", R"({"events":[],"next":5})", std::nullopt},
        {"trailing text", R"({"events":[]} {})", std::nullopt},
        {"one bad event fails the page",
         R"({"events":[{"id":"30313233-3435-3637-3839-3a3b3c3d3e3f","action":"a","createdAt":"t"},{"id":"x"}]})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        LoopbackServer server(answer(200, c.body));
        auto page = list_space_activity(client_for(server), "tok", space_query());
        if (c.page) {
            // The name is streamed in each check because the loop sets no trace; without it a
            // failure would not tell which of the many bodies caused it.
            ASSERT_TRUE(page.has_value()) << c.name << ": " << page.error().message();
            EXPECT_EQ(*page, *c.page) << c.name;
        } else {
            ASSERT_FALSE(page.has_value()) << c.name;
            EXPECT_EQ(page.error(), SyncError::invalid_response()) << c.name;
        }
    }
}

// The first entry has the later time and the greater action, so sorting upwards by either one
// would swap the two. The cursor for the next page makes sense only if the order is left alone.
TEST(ActivityAnswer, EntriesKeepTheServiceOrder) {
    const std::string body =
        R"({"events":[)"
        R"({"id":"30313233-3435-3637-3839-3a3b3c3d3e3f","action":"b","createdAt":"2"},)"
        R"({"id":"40414243-4445-4647-4849-4a4b4c4d4e4f","action":"a","createdAt":"1"}],"next":"n"})";
    LoopbackServer server(answer(200, body));
    auto page = list_space_activity(client_for(server), "tok", space_query());
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->entries.size(), 2u);
    EXPECT_EQ(page->entries[0].action, "b");
    EXPECT_EQ(page->entries[1].id, id_of(0x40));
    EXPECT_EQ(page->next, "n");
}

// A 204 has no page in it and is an error, not an empty log. A refusal keeps the status and the
// code from its body, and a 500 without such a code is reported as "unknown".
TEST(ActivityAnswer, RefusalsAndEmptyAnswersAreErrors) {
    struct StatusCase {
        Script script;
        SyncError error;
    };
    const StatusCase cases[] = {
        {answer(204), SyncError::invalid_response()},
        {answer(403, R"({"error":"forbidden"})"), SyncError::api(403, "forbidden")},
        {answer(500), SyncError::api(500, "unknown")},
    };
    for (const auto& c : cases) {
        LoopbackServer server(c.script);
        auto page = list_space_activity(client_for(server), "tok", space_query());
        ASSERT_FALSE(page.has_value());
        EXPECT_EQ(page.error(), c.error) << c.error.message();
    }
}

// Checks the same encoding after it has gone through the HTTP client: the target must arrive
// exactly as built, with + and without being escaped a second time. The cursor is set first and
// still comes last.
TEST(ActivityRequest, IsAnAuthorisedGetOfTheEncodedPath) {
    LoopbackServer server(answer(200, R"({"events":[]})"));
    ActivityQuery q = space_query();
    q.cursor = "next page";
    q.actor = kActor;
    q.category = "policy";
    ASSERT_TRUE(list_space_activity(client_for(server), "tok-1", q).has_value());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/v1/spaces/" + kSpaceText + "/audit?actor=" + kActorText +
                                  "&category=policy&cursor=next+page");
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tok-1");
    // A GET must carry its filters in the target alone.
    EXPECT_TRUE(seen[0].body.empty());
}

}  // namespace
}  // namespace kestrava::sync::testing
