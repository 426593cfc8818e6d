// The three-way merge of item JSON over a table of (base, local, server, prefer_local) cases,
// the kind-aware value comparison and the value form of a real item.
#include "kestrava/sync/engine/item_merge.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kestrava/vault/item/item_json.hpp"

namespace kestrava::sync {
namespace {

// Input that does not parse is reported with its text, and the test goes on with a default value
// so that the remaining cases still run.
ItemJsonValue v(std::string_view text) {
    auto value = parse_item_json_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(ItemJsonValue{});
}

// Comparing this text is stricter than json_equal: it also sees the order of the keys.
std::string text(const ItemJsonValue& value) {
    const auto t = value.dump();
    return std::string(t.data(), t.size());
}

// The time is pasted in as raw JSON, so "5" gives the number 5 and "null" a JSON null, while an
// empty argument leaves the key out altogether.
std::string icon(std::string_view fetched_at) {
    std::string out = R"({"site":"example.com","media_type":"image/png","data":"AAEC")";
    if (!fetched_at.empty()) out += std::string(R"(,"fetched_at":)") + std::string(fetched_at);
    return out + "}";
}

std::string with_icon(std::string_view icon_json) {
    return std::string(R"({"title":"t","site_icon":)") + std::string(icon_json) + "}";
}

// A key changed on one side takes that side's value, and a removal counts as a change. A key
// changed on both sides to different values is a clash, which prefer_local settles. updated_at and
// site_icon follow rules of their own and never raise the conflict flag here.
TEST(ItemMerge, Table) {
    struct Case {
        const char* name;
        std::string base, local, server;
        // Decides clashes only. Several cases set it against the expected winner to show this: a
        // key added by the service is kept even when local is preferred.
        bool prefer_local;
        std::string result;  // compact, in the expected key order
        // Set when a value from one side had to be given up in a clash, or when a side is no
        // object and a whole document was chosen. Two equal changes do not set it.
        bool conflict;
    };
    // Both sides edit this login. For username and password the content is merged field by field:
    // base ana/p0, local bob/p0 and service ana/p1 give bob/p1 without a conflict. When one side's
    // content is no object, the whole content counts as a single value.
    const std::string login_base =
        R"({"title":"t","content":{"kind":"login","username":"ana","password":"p0"}})";
    // Icons go by fetch time and not by preference: 10 here against 20 there takes 20 even with
    // local preferred, and 7 against 7 keeps the local one. If both changed, a service icon
    // without a time loses, yet it is taken when only the service changed. A base that is no
    // object acts like an empty one: b is 2 here and 3 there and clashes, while l and s exist on
    // one side each and are both kept.
    const Case cases[] = {
        {"three equal objects lose their null keys", R"({"a":1,"n":null,"b":"x"})",
         R"({"a":1,"n":null,"b":"x"})", R"({"a":1,"n":null,"b":"x"})", true, R"({"a":1,"b":"x"})", false},
        {"key added on the service only", R"({"a":1})", R"({"a":1})", R"({"a":1,"b":2})", true,
         R"({"a":1,"b":2})", false},
        {"key added on this device only", R"({"a":1})", R"({"a":1,"b":2})", R"({"a":1})", false,
         R"({"a":1,"b":2})", false},
        {"key removed here, unchanged there", R"({"a":1,"b":2})", R"({"a":1})", R"({"a":1,"b":2})", false,
         R"({"a":1})", false},
        {"key removed there, unchanged here", R"({"a":1,"b":2})", R"({"a":1,"b":2})", R"({"a":1})", true,
         R"({"a":1})", false},
        {"key only in base", R"({"a":1,"gone":3})", R"({"a":1})", R"({"a":1})", true, R"({"a":1})", false},
        {"both made the same change", R"({"title":"a"})", R"({"title":"b"})", R"({"title":"b"})", false,
         R"({"title":"b"})", false},
        {"updated_at from local though only the service changed it", R"({"updated_at":1})",
         R"({"updated_at":1})", R"({"updated_at":5})", false, R"({"updated_at":1})", false},
        {"no local updated_at, none in the result", R"({"updated_at":1,"a":1})", R"({"a":1})",
         R"({"updated_at":5,"a":1})", false, R"({"a":1})", false},
        {"archived_at cleared here to null", R"({"archived_at":5})", R"({"archived_at":null})",
         R"({"archived_at":5})", false, R"({})", false},
        {"archived_at cleared here by removal", R"({"t":1,"archived_at":5})", R"({"t":1})",
         R"({"t":1,"archived_at":5})", false, R"({"t":1})", false},
        {"title changed on both, local preferred", R"({"title":"a"})", R"({"title":"L"})", R"({"title":"S"})",
         true, R"({"title":"L"})", true},
        {"title changed on both, service preferred", R"({"title":"a"})", R"({"title":"L"})",
         R"({"title":"S"})", false, R"({"title":"S"})", true},
        {"username here, password there", login_base,
         R"({"title":"t","content":{"kind":"login","username":"bob","password":"p0"}})",
         R"({"title":"t","content":{"kind":"login","username":"ana","password":"p1"}})", false,
         R"({"title":"t","content":{"kind":"login","username":"bob","password":"p1"}})", false},
        {"same content field on both, local preferred", login_base,
         R"({"title":"t","content":{"kind":"login","username":"ana","password":"pL"}})",
         R"({"title":"t","content":{"kind":"login","username":"ana","password":"pS"}})", true,
         R"({"title":"t","content":{"kind":"login","username":"ana","password":"pL"}})", true},
        {"same content field on both, service preferred", login_base,
         R"({"title":"t","content":{"kind":"login","username":"ana","password":"pL"}})",
         R"({"title":"t","content":{"kind":"login","username":"ana","password":"pS"}})", false,
         R"({"title":"t","content":{"kind":"login","username":"ana","password":"pS"}})", true},
        {"content that is no object on one side is one field", R"({"content":{"k":1}})", R"({"content":"x"})",
         R"({"content":{"k":2}})", true, R"({"content":"x"})", true},
        {"later service icon wins", with_icon(icon("1")), with_icon(icon("10")), with_icon(icon("20")), true,
         text(v(with_icon(icon("20")))), false},
        {"later local icon wins", with_icon(icon("1")), with_icon(icon("20")), with_icon(icon("10")), false,
         text(v(with_icon(icon("20")))), false},
        {"equal fetch times keep local's icon", with_icon(icon("1")),
         R"({"title":"t","site_icon":{"site":"here.example","media_type":"image/png","data":"AAEC","fetched_at":7}})",
         R"({"title":"t","site_icon":{"site":"there.example","media_type":"image/png","data":"AAEC","fetched_at":7}})",
         false,
         R"({"title":"t","site_icon":{"site":"here.example","media_type":"image/png","data":"AAEC","fetched_at":7}})",
         false},
        {"local removal loses to a changed service icon with a time", with_icon(icon("1")),
         R"({"title":"t"})", with_icon(icon("5")), true, text(v(with_icon(icon("5")))), false},
        {"both changed, service icon without a time never wins", with_icon(icon("1")), with_icon(icon("3")),
         with_icon(icon("")), false, text(v(with_icon(icon("3")))), false},
        {"service change alone is taken even without a time", with_icon(icon("9")), with_icon(icon("9")),
         with_icon(icon("")), true, text(v(with_icon(icon("")))), false},
        {"arrays are one value", R"({"tags":["a","b"]})", R"({"tags":["a","b","c"]})", R"({"tags":["b"]})",
         false, R"({"tags":["b"]})", true},
        {"service null: copy of the preferred local", R"({"a":1})", R"({"a":2,"n":null})", "null", true,
         R"({"a":2,"n":null})", true},
        {"service no object: copy of the service", R"({"a":1})", R"({"a":2})", "[1]", false, "[1]", true},
        {"base no object: differing keys clash, one-sided keys win", "null", R"({"a":1,"b":2,"l":0})",
         R"({"a":1,"b":3,"s":4})", true, R"({"a":1,"b":2,"l":0,"s":4})", true},
        {"1 against 1.0: the service's change", R"({"n":1})", R"({"n":1})", R"({"n":1.0})", true,
         R"({"n":1.0})", false},
        {"1.0 against 1: the local change", R"({"n":1.0})", R"({"n":1})", R"({"n":1.0})", false, R"({"n":1})",
         false},
        {"keys in local's order, then the service's new ones", R"({})", R"({"z":1,"a":2})",
         R"({"q":3,"a":2,"b":4})", true, R"({"z":1,"a":2,"q":3,"b":4})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The inputs and the expected result pass through the same parser, so the texts compared
        // below come from one writer and differ only in content or key order.
        const auto base = v(c.base), local = v(c.local), server = v(c.server);
        const auto merged = merge_item_json(base, local, server, c.prefer_local);
        // A text comparison on purpose: the cases with 1 against 1.0 and the one about key order
        // depend on differences in the written form.
        EXPECT_EQ(text(merged.value), text(v(c.result)));
        EXPECT_EQ(merged.conflict, c.conflict);
        // The arguments are left as they were.
        EXPECT_EQ(text(local), text(v(c.local)));
        EXPECT_EQ(text(server), text(v(c.server)));
    }
}

// Equality is by kind first, so 1 and 1.0 differ, at the top level and inside an array. Object
// keys may come in either order, array elements may not. A null key is not the same as no key,
// although the merge drops null keys from its result.
TEST(ItemMerge, ValuesCompareByKindAndValue) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"1", "1.0", false},
        {"1", "-1", false},
        {"-1", "-1", true},
        {"1.5", "1.5", true},
        {"\"a\"", "\"a\"", true},
        {"\"a\"", "\"A\"", false},
        {"[1,2]", "[2,1]", false},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
        {R"({"a":1})", R"({"a":1,"b":null})", false},
        {"null", "false", false},
        {"0", "false", false},
        {R"({"a":[1.0]})", R"({"a":[1]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(json_equal(v(c.a), v(c.b)), c.equal);
    }
}

// A time is read only from an icon that is whole. Negative times pass through unchanged, while an
// absent or null time and an icon that does not read give nullopt, which the merge treats as
// having no time.
TEST(ItemMerge, SiteIconFetchTime) {
    EXPECT_EQ(site_icon_fetched_at(v(icon("-5"))), -5);
    EXPECT_EQ(site_icon_fetched_at(v(icon(""))), std::nullopt);
    EXPECT_EQ(site_icon_fetched_at(v(icon("null"))), std::nullopt);
    EXPECT_EQ(site_icon_fetched_at(v("null")), std::nullopt);
    EXPECT_EQ(site_icon_fetched_at(v(R"({"site":"x","fetched_at":3})")),
              std::nullopt);  // no media type, data
    // "!!" is not base64, so the icon as a whole does not read and its good time of 3 is not used.
    EXPECT_EQ(site_icon_fetched_at(v(R"({"site":"x","media_type":"m","data":"!!","fetched_at":3})")),
              std::nullopt);
}

// The merge works on JSON values, so a real item has to survive the way there and back without
// loss.
TEST(ItemMerge, ItemValueReadsBack) {
    vault::Login login;
    login.username = "ana";
    login.password = "secret";
    auto item = vault::new_item(vault::ItemContent(std::move(login)), 1700000000000);
    item.title = "Mail";
    auto value = item_json_value(item);
    ASSERT_TRUE(value.has_value());
    // The value must write out exactly as the vault's own JSON does, key order included. Otherwise
    // a merge of unchanged items could yield different text.
    EXPECT_EQ(text(*value), std::string(vault::item_to_json(item)->view()));
    // The dump of a string keeps its quotes, hence the escaped ones in the expected text.
    EXPECT_EQ(text(value->at("content").at("kind")), "\"login\"");
    auto back = item_from_json(*value);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, item);
    // Being a JSON object is not enough to be an item: without an id it is refused.
    EXPECT_FALSE(item_from_json(v(R"({"title":"no id"})")).has_value());
    // Text after the value is an error, whereas white space around it is accepted, as the next
    // check shows.
    EXPECT_FALSE(parse_item_json_value("{} x").has_value());
    EXPECT_TRUE(parse_item_json_value(" {} \n").has_value());
}

}  // namespace
}  // namespace kestrava::sync
