// The direct routes of the item texts against the tree route: the content text written
// directly matches the stored text read back, swap-removed and rewritten; reading that leaves
// the usual form part-way through a member gives the same item or the same positioned error.
#include <gtest/gtest.h>

#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::vault {
namespace {

// Used by both sample() and item_around(). It has to parse, because sample() dereferences the
// parse result without a check.
constexpr std::string_view kStraightId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The content text by way of a tree read back from the stored text.
std::expected<std::string, VaultError> content_through_tree(const Item& item) {
    auto stored = write_item_json(item);
    // Both failure paths are turned into serialization errors, so that they can be compared
    // directly with the error from item_to_json.
    if (!stored) return std::unexpected(VaultError::serialization(stored.error().message));
    // Declared before root and kept until the end, because root only refers to a value inside this
    // tree.
    JsonTree tree;
    auto root =
        parse_json(std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()), tree);
    if (!root) return std::unexpected(VaultError::serialization(root.error().to_string()));
    // Swap removal fills the gap with the last member. From tags, favorite, fields, created_at,
    // updated_at, taking out favorite leaves tags, updated_at, fields, created_at. The direct
    // writer has to reproduce this order, not merely the same members.
    tree.remove_member_swap(*root, "favorite");
    // Runs for items that are not archived too. Their stored text has no such key, and the tree
    // must then stay as it is.
    tree.remove_member_swap(*root, "archived_at");
    SecretString out;
    write_json_tree(tree, *root, out);
    return std::string(out.view());
}

// Builds an item whose envelope strains the writer: quotes, a backslash, a control byte, two-byte
// and four-byte characters, a negative time and the int64 extremes. The three flags switch the
// parts that affect which keys exist or what favorite holds.
Item sample(ItemContent content, bool archived, bool icon, bool favorite) {
    Item item;
    item.id = *parse_item_id(kStraightId);
    item.title = "T \"quoted\" \\ \x01 / \xC3\xA9 \xF0\x9F\x94\x91";
    item.content = std::move(content);
    item.notes = "line\nbreak\ttab";
    item.tags.push_back("work");
    item.favorite = favorite;
    item.fields.push_back(CustomField{"pin", "1234", CustomFieldKind::Concealed});
    item.created_at = -5;
    item.updated_at = std::numeric_limits<std::int64_t>::max();
    if (archived) item.archived_at = std::numeric_limits<std::int64_t>::min();
    if (icon) {
        SiteIcon s;
        s.site = "example.com";
        s.media_type = "image/png";
        s.data = {1, 2, 3, 4};
        s.tile = 7;
        item.site_icon = std::move(s);
    }
    return item;
}

// Compares seven contents in eight envelope shapes, 56 texts in all, against the tree route as the
// reference.
TEST(ItemContentText, MatchesTheTreeRouteForEveryEnvelopeShape) {
    Login login;
    login.username = "ana";
    login.urls.push_back("https://a.example");
    // The parentheses matter: this is ten bytes of 0x5a, whereas braces would make a two-byte
    // secret.
    login.totp = TotpRecord{.secret = SecretBytes(10, 0x5a)};
    login.previous_passwords.push_back(PreviousPassword{"old", 3});
    login.password_recipe = PasswordRecipe{};
    CreditCard card;
    card.number = "4111";
    card.expiry = CardExpiry{.month = 1, .year = 2030};
    Wifi wifi;
    wifi.ssid = "home";
    wifi.security = WifiSecurity::Wpa3;
    const ItemContent contents[] = {login,    SecureNote{},  card, Boxed<Identity>{},
                                    ApiKey{}, AccountCode{}, wifi};
    for (const ItemContent& content : contents) {
        for (int shape = 0; shape < 8; ++shape) {
            // Each bit of shape is one flag. Shape 5, binary 101, is archived and favorite without
            // an icon.
            bool archived = shape & 1, icon = shape & 2, favorite = shape & 4;
            SCOPED_TRACE(std::string(content_kind_name(content_kind(content))) +
                         (archived ? " archived" : "") + (icon ? " icon" : "") +
                         (favorite ? " favorite" : ""));
            Item item = sample(content, archived, icon, favorite);
            auto direct = item_to_json(item);
            auto reference = content_through_tree(item);
            ASSERT_TRUE(direct.has_value());
            ASSERT_TRUE(reference.has_value());
            EXPECT_EQ(direct->view(), *reference);
        }
    }
}

TEST(ItemContentText, IllFormedUtf8FailsAsTheTreeRouteDoes) {
    // The overlong case spells '/' in two bytes, the surrogate case encodes U+D800, and the last
    // one encodes U+110000, one past the highest code point.
    const struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"lone continuation byte", "a\x80"}, {"truncated sequence", "ab\xC3"},       {"overlong", "\xC0\xAF"},
        {"surrogate", "\xED\xA0\x80"},       {"above U+10FFFF", "\xF4\x90\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Item item = sample(Login{}, true, true, true);
        item.notes = c.text;
        auto direct = item_to_json(item);
        auto reference = content_through_tree(item);
        ASSERT_FALSE(direct.has_value());
        ASSERT_FALSE(reference.has_value());
        EXPECT_EQ(direct.error(), reference.error());
        ASSERT_TRUE(direct.error().cause().has_value());
        // rfind with position 0 matches only at the start, so this checks the prefix and leaves
        // the column number open.
        EXPECT_EQ(direct.error().cause()->rfind("invalid unicode code point at line 1 column ", 0), 0u)
            << *direct.error().cause();
    }
}

// Builds a minimal envelope without notes, tags, favorite or fields, which the reader has to fill
// in itself. The text is a single line, so a column is simply a byte offset plus one.
std::string item_around(std::string_view content) {
    return R"({"id":")" + std::string(kStraightId) + R"(","title":"T","content":)" + std::string(content) +
           R"(,"created_at":1,"updated_at":2})";
}

// Each case departs from the usual form at a different point: a map for an enum, an array for an
// object, an unknown key, or kind at the end. With kind last, the other members arrive before the
// reader can know which type they belong to.
TEST(ItemReader, LeavingTheUsualFormPartWayReadsTheSameItem) {
    Login expected;
    expected.username = "u";
    expected.password = "p";
    expected.urls.push_back("https://a.example");
    // The JSON below gives neither period nor digits, so the reader's defaults must be 30 and
    // whatever TotpRecord itself starts with.
    expected.totp =
        TotpRecord{.secret = SecretBytes{1, 2, 3}, .period = 30, .algorithm = TotpAlgorithm::Sha256};
    expected.previous_passwords.push_back(PreviousPassword{"old", 9});
    expected.password_recipe =
        PasswordRecipe{.excluded = "", .length = 12, .style = PasswordStyle::EasyToType};
    const std::string head = R"({"kind":"login","username":"u","password":"p","urls":["https://a.example"],)";
    // AQID is base64 for the bytes 1, 2, 3: the sextets 0, 16, 8, 3 regroup into 00000001 00000010
    // 00000011.
    const std::string totp = R"("totp":{"secret":"AQID","algorithm":"SHA256"},)";
    const std::string previous = R"("previous_passwords":[{"password":"old","replaced_at":9}],)";
    const std::string recipe = R"("password_recipe":{"style":"easy_to_type","length":12})";
    const struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"usual", head + totp + previous + recipe + "}"},
        {"algorithm as a map",
         head + R"("totp":{"secret":"AQID","algorithm":{"SHA256":null}},)" + previous + recipe + "}"},
        {"unknown member last", head + totp + previous + recipe + R"(,"zz":[1]})"},
        {"previous password as an array",
         head + totp + R"("previous_passwords":[["old",9]],)" + recipe + "}"},
        {"recipe with an unknown key",
         head + totp + previous + R"("password_recipe":{"style":"easy_to_type","length":12,"x":{}}})"},
        {"kind last",
         R"({"username":"u","password":"p","urls":["https://a.example"],"totp":["AQID","SHA256"],)" +
             previous + R"("password_recipe":{"style":{"easy_to_type":{}},"length":12},"kind":"login"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = read_item_json(item_around(c.content));
        ASSERT_TRUE(item.has_value()) << item.error().to_string();
        EXPECT_EQ(std::get<Login>(item->content), expected);
        EXPECT_EQ(item->created_at, 1);
        EXPECT_EQ(item->updated_at, 2);
    }
}

TEST(ItemReader, FaultsInAMemberAreNamedAtItsEnd) {
    const struct Case {
        const char* name;
        std::string content;
        const char* message;
    } cases[] = {
        {"digits out of range",
         R"({"kind":"login","username":"u","totp":{"secret":"AQID","digits":5},"urls":[]})",
         "codes must have 6 to 8 digits"},
        {"username a number", R"({"kind":"login","username":5,"password":"p"})",
         "invalid type: integer, expected a string for `username`"},
        {"previous password without its time",
         R"({"kind":"login","previous_passwords":[{"password":"old"}],"urls":[]})",
         "missing field `replaced_at`"},
        {"recipe length negative", R"({"kind":"login","password_recipe":{"length":-1},"username":"u"})",
         "invalid value: integer `-1`, expected usize"},
        {"tag-like url", R"({"kind":"login","urls":["a",true]})",
         "invalid type: boolean, expected a string for `urls`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = item_around(c.content);
        auto item = read_item_json(text);
        ASSERT_FALSE(item.has_value());
        // find() counts from 0 and columns from 1, so start plus size is the column of the
        // content's closing brace. Ten bytes starting at index 4 end at column 14. A value fault
        // is reported there, even when more members follow it.
        const std::size_t end = text.find(c.content) + c.content.size();
        EXPECT_EQ(item.error().to_string(),
                  std::string(c.message) + " at line 1 column " + std::to_string(end));
    }
}

// The wrong type of username is reported only at the end of the content. The missing password
// value stops the reading before that, so it is the error returned.
TEST(ItemReader, ASyntaxFaultLaterInTheMemberWinsOverAnEarlierValueFault) {
    const std::string text = item_around(R"({"kind":"login","username":5,"password":})");
    auto item = read_item_json(text);
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error().message, "expected value");
    // This is the column of the colon, the last byte before the place where a value should stand.
    EXPECT_EQ(item.error().column, text.find(":}") + 1);
}

TEST(ItemReader, ObjectMembersInTheEnvelopeFaultAtTheirEnd) {
    // archived_at comes last so that its end can be counted from the end of the text.
    const std::string text = R"({"id":")" + std::string(kStraightId) +
                             R"(","title":"T","content":{"kind":"login"},)" +
                             R"("created_at":1,"updated_at":2,"archived_at":1.5})";
    auto item = read_item_json(text);
    ASSERT_FALSE(item.has_value());
    // The text ends in 1.5 and a brace, so size() - 1 is the column of the digit 5. A fault in an
    // envelope member is placed at the end of that value, not at the closing brace of the object.
    EXPECT_EQ(item.error().to_string(),
              "invalid type: floating point, expected i64 for `archived_at` at line 1 column " +
                  std::to_string(text.size() - 1));
}

}  // namespace
}  // namespace kestrava::vault
