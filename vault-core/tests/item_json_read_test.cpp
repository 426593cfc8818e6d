// Reading stored items: accepted older forms and shapes, every refusal with its exact message,
// and nesting far beyond the budget.
#include <gtest/gtest.h>

#include "kestrava/vault/item/item_json.hpp"

namespace kestrava::vault {
namespace {

// The lower-case, hyphenated form, which is also what item_id_text gives back. Several raw texts
// below spell the same id out by hand, so a change here must be made there too, or the comparisons
// against a with_content text fail.
constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// A minimal item around a content text, with extra envelope members appended.
std::string with_content(std::string_view content, std::string_view extra = "") {
    // Both arguments are pasted in unescaped, which lets a case inject broken JSON. `extra` must
    // bring its own leading comma and lands after `updated_at`: `,"title":"T"` makes a duplicate
    // member, and a bare `,` makes a trailing comma.
    return R"({"id":")" + std::string(kId) + R"(","title":"T","content":)" + std::string(content) +
           R"(,"created_at":1,"updated_at":2)" + std::string(extra) + "}";
}

// Puts the members after `kind` in a login content. The comma is already written, so `members`
// must not be empty, or the object would end in a trailing comma.
std::string login_with(std::string_view members) {
    return with_content(R"({"kind":"login",)" + std::string(members) + "}");
}

// std::get throws if the content holds another kind, so a test that gets past this call has also
// shown that the item is a login. The reference points into the item, which must outlive it.
const Login& login_of(const Item& item) {
    return std::get<Login>(item.content);
}

// A value is judged as it is read, while missing members are looked for once the object has ended.
// So `{"id":5}` reports the wrong type although other required members are absent, and
// `{"updated_at":1}` reports `id`, the first one missing. A repeated known member is refused
// before its second value is judged: a second `created_at` of 1.0 is a duplicate, not a type
// error.
TEST(ItemReader, RefusesMalformedItemsWithTheExactMessage) {
    struct Case {
        const char* name;
        // Owned, because most texts are built from temporary strings that end with the table's
        // initialiser.
        std::string text;
        // The message without its position; to_string() is what adds the line and column.
        const char* message;
    };
    // Leaves the totp object open after a secret that passes, so the refusal comes from the member
    // each case adds along with the closing brace. When several settings are bad, the secret is
    // reported before the digits and the digits before the period. A number too big for its type,
    // such as 300 digits for a u8, is refused as an integer before the 6 to 8 rule applies.
    const std::string totp_prefix = R"("totp":{"secret":"AQID",)";
    // A record may also be an array in member order, and the length in a message is the index of
    // the first required element that is absent. An item array of 3 stops after the content;
    // notes, tags, favorite and fields take defaults at indexes 3 to 6, so `created_at` at index 7
    // gives `invalid length 7`. A passkey array of 3 gives 5 in the same way. Extra elements are
    // `trailing characters` for items and custom fields, but a content array reports its count
    // instead: nine after the kind for a login, where eight are allowed.
    const Case cases[] = {
        // Envelope.
        {"missing id", R"({"title":"t","content":{"kind":"login"},"created_at":1,"updated_at":2})",
         "missing field `id`"},
        {"missing updated_at",
         R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","title":"t","content":{"kind":"login"},"created_at":1})",
         "missing field `updated_at`"},
        {"required checked in order", R"({"updated_at":1})", "missing field `id`"},
        {"title twice, equal", with_content(R"({"kind":"login"})", R"(,"title":"T")"),
         "duplicate field `title`"},
        {"notes null", with_content(R"({"kind":"login"})", R"(,"notes":null)"),
         "invalid type: null, expected a string for `notes`"},
        {"favorite null", with_content(R"({"kind":"login"})", R"(,"favorite":null)"),
         "invalid type: null, expected a boolean for `favorite`"},
        {"tags null", with_content(R"({"kind":"login"})", R"(,"tags":null)"),
         "invalid type: null, expected a sequence for `tags`"},
        {"tag not text", with_content(R"({"kind":"login"})", R"(,"tags":[true])"),
         "invalid type: boolean, expected a string for `tags`"},
        {"not an object", "5", "invalid type: integer, expected struct Item"},
        {"id a number", R"({"id":5})", "invalid type: integer, expected a formatted UUID string for `id`"},
        {"id bad group", R"({"id":"67e55044-10b1-426f-9247bb680e5fe0c8"})",
         "UUID parsing failed: invalid group count: expected 5, found 4"},
        {"created_at twice", with_content(R"({"kind":"login"})", R"(,"created_at":1.0)"),
         "duplicate field `created_at`"},
        {"created_at 1.0", R"({"created_at":1.0})",
         "invalid type: floating point, expected i64 for `created_at`"},
        {"created_at 1.5", R"({"created_at":1.5})",
         "invalid type: floating point, expected i64 for `created_at`"},
        {"created_at above i64", R"({"created_at":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"created_at text", R"({"created_at":"5"})", "invalid type: string, expected i64 for `created_at`"},
        {"array of 8", R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","T",["login"],"",[],false,[],1])",
         "invalid length 8, expected struct Item with 11 elements"},
        {"array of 3", R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","T",["login"]])",
         "invalid length 7, expected struct Item with 11 elements"},
        {"array of 12",
         R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","T",["login"],"",[],false,[],1,2,null,null,0])",
         "trailing characters"},
        // Custom fields.
        {"fields null", with_content(R"({"kind":"login"})", R"(,"fields":null)"),
         "invalid type: null, expected a sequence for `fields`"},
        {"field kind URL",
         with_content(R"({"kind":"login"})", R"(,"fields":[{"label":"a","value":"b","kind":"URL"}])"),
         "unknown variant `URL`, expected one of `text`, `concealed`, `url`, `email`"},
        {"field kind object value",
         with_content(R"({"kind":"login"})", R"(,"fields":[{"label":"a","value":"b","kind":{"url":1}}])"),
         "invalid type: integer, expected unit for `kind`"},
        {"field kind number",
         with_content(R"({"kind":"login"})", R"(,"fields":[{"label":"a","value":"b","kind":5}])"),
         "expected value"},
        {"field without value", with_content(R"({"kind":"login"})", R"(,"fields":[{"label":"a"}])"),
         "missing field `value`"},
        {"field array of 1", with_content(R"({"kind":"login"})", R"(,"fields":[["a"]])"),
         "invalid length 1, expected struct CustomField with 3 elements"},
        {"field array of 4", with_content(R"({"kind":"login"})", R"(,"fields":[["a","b","url",1]])"),
         "trailing characters"},
        // Site icon.
        {"icon data padded",
         with_content(R"({"kind":"login"})", R"(,"site_icon":{"site":"s","media_type":"m","data":"AQ=="})"),
         "invalid symbol at 2"},
        {"icon data length",
         with_content(R"({"kind":"login"})", R"(,"site_icon":{"site":"s","media_type":"m","data":"AQIDB"})"),
         "invalid length at 4"},
        {"icon data trailing bits",
         with_content(R"({"kind":"login"})", R"(,"site_icon":{"site":"s","media_type":"m","data":"AR"})"),
         "non-zero trailing bits at 1"},
        {"icon tile 256",
         with_content(R"({"kind":"login"})",
                      R"(,"site_icon":{"site":"s","media_type":"m","data":"","tile":256})"),
         "invalid value: integer `256`, expected u8"},
        {"icon tile -1", with_content(R"({"kind":"login"})", R"(,"site_icon":["s","m","",null,null,-1])"),
         "invalid value: integer `-1`, expected u8"},
        {"icon without data",
         with_content(R"({"kind":"login"})", R"(,"site_icon":{"site":"s","media_type":"m"})"),
         "missing field `data`"},
        // Content dispatch.
        {"kind note", with_content(R"({"kind":"note"})"),
         "unknown variant `note`, expected one of `login`, `secure_note`, `credit_card`, `identity`, "
         "`api_key`, "
         "`sign_in`, `account`, `wifi`"},
        {"kind Login", with_content(R"({"kind":"Login"})"),
         "unknown variant `Login`, expected one of `login`, `secure_note`, `credit_card`, `identity`, "
         "`api_key`, "
         "`sign_in`, `account`, `wifi`"},
        {"two kinds", with_content(R"({"kind":"login","username":"a","kind":"login"})"),
         "duplicate field `kind`"},
        {"no kind", with_content(R"({"username":"a"})"), "missing field `kind`"},
        {"kind a number", with_content(R"({"kind":1})"),
         "invalid type: integer, expected variant identifier for `content`"},
        {"empty array content", with_content("[]"), "missing field `kind`"},
        {"content a string", with_content(R"("login")"),
         "invalid type: string, expected internally tagged enum StoredContent for `content`"},
        {"secure note with element", with_content(R"(["secure_note",1])"),
         "invalid length 1, expected 0 elements in sequence"},
        {"login array too long", with_content(R"(["login","u","p",[],null,[],[],[],null,"x"])"),
         "invalid length 9, expected 8 elements in sequence"},
        // Login and its records.
        {"username a number", login_with(R"("username":5)"),
         "invalid type: integer, expected a string for `username`"},
        {"urls null", login_with(R"("urls":null)"), "invalid type: null, expected a sequence for `urls`"},
        {"totp a link", login_with(R"("totp":"otpauth://totp/x?secret=AB")"),
         "invalid type: string, expected struct TotpRecord for `totp`"},
        {"passkeys null", login_with(R"("passkeys":null)"),
         "invalid type: null, expected a sequence for `passkeys`"},
        {"passkey a text", login_with(R"("passkeys":["x"])"),
         "invalid type: string, expected struct Passkey for `passkeys`"},
        {"totp empty secret", login_with(R"("totp":{"secret":""})"),
         "the secret is empty or not valid base32"},
        {"totp empty secret, digits 9", login_with(R"("totp":{"secret":"","digits":9})"),
         "the secret is empty or not valid base32"},
        {"totp digits 5", login_with(totp_prefix + R"("digits":5})"), "codes must have 6 to 8 digits"},
        {"totp digits 9", login_with(totp_prefix + R"("digits":9})"), "codes must have 6 to 8 digits"},
        {"totp digits 300", login_with(totp_prefix + R"("digits":300})"),
         "invalid value: integer `300`, expected u8"},
        {"totp period 0", login_with(totp_prefix + R"("period":0})"),
         "the period must be between 1 and 600 seconds"},
        {"totp period 601", login_with(totp_prefix + R"("period":601})"),
         "the period must be between 1 and 600 seconds"},
        {"totp digits 9 period 0", login_with(totp_prefix + R"("digits":9,"period":0})"),
         "codes must have 6 to 8 digits"},
        {"totp period above u32", login_with(totp_prefix + R"("period":4294967296})"),
         "invalid value: integer `4294967296`, expected u32"},
        {"totp without secret", login_with(R"("totp":{"digits":6})"), "missing field `secret`"},
        {"totp array of 0", login_with(R"("totp":[])"),
         "invalid length 0, expected struct TotpRecord with 4 elements"},
        {"algorithm sha256", login_with(totp_prefix + R"("algorithm":"sha256"})"),
         "unknown variant `sha256`, expected one of `SHA1`, `SHA256`, `SHA512`"},
        {"algorithm 1", login_with(totp_prefix + R"("algorithm":1})"),
         "invalid type: integer, expected string or map for `algorithm`"},
        {"algorithm empty map", login_with(totp_prefix + R"("algorithm":{}})"),
         "invalid value: map, expected map with a single key"},
        {"algorithm two keys", login_with(totp_prefix + R"("algorithm":{"SHA1":null,"SHA256":null}})"),
         "invalid value: map, expected map with a single key"},
        {"algorithm object value", login_with(totp_prefix + R"("algorithm":{"SHA1":1}})"),
         "invalid type: integer, expected unit for `algorithm`"},
        {"secret padded", login_with(R"("totp":{"secret":"AQ=="})"), "invalid symbol at 2"},
        {"secret plus", login_with(R"("totp":{"secret":"A+"})"), "invalid symbol at 1"},
        {"secret slash", login_with(R"("totp":{"secret":"A/"})"), "invalid symbol at 1"},
        {"secret space", login_with(R"("totp":{"secret":"A Q"})"), "invalid symbol at 1"},
        {"secret line break", login_with(R"("totp":{"secret":"AQ\nID"})"), "invalid symbol at 2"},
        {"passkey without created_at",
         login_with(
             R"("passkeys":[{"credential_id":"AQ","rp_id":"r","user_handle":"AQ","private_key":"AQ"}])"),
         "missing field `created_at`"},
        {"passkey without rp_id and created_at",
         login_with(R"("passkeys":[{"credential_id":"AQ","user_handle":"AQ","private_key":"AQ"}])"),
         "missing field `rp_id`"},
        {"passkey array of 7", login_with(R"("passkeys":[["AQ","r","AQ","","","AQ",0]])"),
         "invalid length 7, expected struct Passkey with 8 elements"},
        {"passkey array of 3", login_with(R"("passkeys":[["AQ","r","AQ"]])"),
         "invalid length 5, expected struct Passkey with 8 elements"},
        {"passkey sign count negative", login_with(R"("passkeys":[["AQ","r","AQ","","","AQ",-1,0]])"),
         "invalid value: integer `-1`, expected u32"},
        {"previous password without time", login_with(R"("previous_passwords":[{"password":"x"}])"),
         "missing field `replaced_at`"},
        {"sign-ins null", login_with(R"("sign_ins":null)"),
         "invalid type: null, expected a sequence for `sign_ins`"},
        {"sign-in a text", login_with(R"("sign_ins":["google"])"),
         "invalid type: string, expected struct SignIn for `sign_ins`"},
        {"recipe lowercase 1", login_with(R"("password_recipe":{"lowercase":1})"),
         "invalid type: integer, expected a boolean for `lowercase`"},
        {"recipe lowercase text", login_with(R"("password_recipe":{"lowercase":"true"})"),
         "invalid type: string, expected a boolean for `lowercase`"},
        {"recipe style unknown", login_with(R"("password_recipe":{"style":"Random"})"),
         "unknown variant `Random`, expected `random` or `easy_to_type`"},
        {"recipe length negative", login_with(R"("password_recipe":{"length":-1})"),
         "invalid value: integer `-1`, expected usize"},
        // Other kinds.
        {"expiry month 256", with_content(R"({"kind":"credit_card","expiry":{"month":256,"year":2030}})"),
         "invalid value: integer `256`, expected u8"},
        {"expiry year 65536", with_content(R"({"kind":"credit_card","expiry":{"month":1,"year":65536}})"),
         "invalid value: integer `65536`, expected u16"},
        {"expiry only year", with_content(R"({"kind":"credit_card","expiry":{"year":2030}})"),
         "missing field `month`"},
        {"expiry as text", with_content(R"({"kind":"credit_card","expiry":"12/30"})"),
         "invalid type: string, expected struct CardExpiry for `expiry`"},
        {"entity Person", with_content(R"({"kind":"identity","entity":"Person"})"),
         "unknown variant `Person`, expected `person` or `company`"},
        {"entity number", with_content(R"({"kind":"identity","entity":0})"),
         "invalid type: integer, expected string or map for `entity`"},
        {"address null", with_content(R"({"kind":"identity","address":null})"),
         "invalid type: null, expected struct Address for `address`"},
        {"avatar without data", with_content(R"({"kind":"identity","avatar":{"media_type":"image/png"}})"),
         "missing field `data`"},
        {"api key expiry float", with_content(R"({"kind":"api_key","expires_at":2.5})"),
         "invalid type: floating point, expected i64 for `expires_at`"},
        {"wifi security WEP", with_content(R"({"kind":"wifi","security":"WEP"})"),
         "unknown variant `WEP`, expected one of `wpa2`, `wpa3`, `wep`, `open`"},
        {"sign_in urls null", with_content(R"({"kind":"sign_in","urls":null})"),
         "invalid type: null, expected a sequence for `urls`"},
        {"sign_in provider twice", with_content(R"({"kind":"sign_in","provider":"a","provider":"a"})"),
         "duplicate field `provider`"},
        {"login member twice", login_with(R"("username":"a","username":"a")"), "duplicate field `username`"},
        // Syntax.
        {"end of input", R"({"id":)", "EOF while parsing a value"},
        {"unterminated object", R"({"zz":"x")", "EOF while parsing an object"},
        {"missing colon", R"({"id" 1})", "expected `:`"},
        {"missing comma", R"({"zz":1 "title":2})", "expected `,` or `}`"},
        {"key not a string", R"({1:2})", "key must be a string"},
        {"trailing comma in object", with_content(R"({"kind":"login"})", ","), "trailing comma"},
        {"trailing comma in list", with_content(R"({"kind":"login"})", R"(,"tags":["a",])"),
         "trailing comma"},
        {"invalid escape", with_content(R"({"kind":"login"})", R"(,"notes":"\q")"), "invalid escape"},
        {"leading zero", with_content(R"({"kind":"login"})", R"(,"zz":01)"), "invalid number"},
        {"bare minus", with_content(R"({"kind":"login"})", R"(,"zz":-)"), "invalid number"},
        {"bad literal", with_content(R"({"kind":"login"})", R"(,"zz":nul)"), "expected ident"},
        {"control character in string", with_content(R"({"kind":"login"})", ",\"notes\":\"a\x01\""),
         "control character (\\u0000-\\u001F) found while parsing a string"},
        {"invalid UTF-8", with_content(R"({"kind":"login"})", ",\"notes\":\"\xC3\x28\""),
         "invalid unicode code point"},
        {"lone surrogate", with_content(R"({"kind":"login"})", R"(,"notes":"\udc00")"),
         "lone leading surrogate in hex escape"},
        {"malformed unknown member", with_content(R"({"kind":"login"})", R"(,"zz":[1,})"), "expected value"},
        {"trailing characters", with_content(R"({"kind":"login"})") + " x", "trailing characters"},
        {"two items", with_content(R"({"kind":"login"})") + with_content(R"({"kind":"login"})"),
         "trailing characters"},
    };
    // The case name goes into the trace because many texts are long and differ by a single member.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unknown member `zz` is skipped, yet its syntax still counts: `01`, `-`, `nul` and
        // `[1,}` are each refused inside it. An unknown name excuses a value's type, not its form.
        auto item = read_item_json(c.text);
        // Stops the whole test if a text is accepted, since there would be no error to read below.
        // A wrong message, in contrast, is recorded and the loop goes on.
        ASSERT_FALSE(item.has_value());
        // Offsets inside the message are part of the contract and count from 0. The binary texts
        // are unpadded base64 in the URL alphabet, so `AQ==` fails at 2, its first `=`, and `A+`
        // fails at 1. `AQIDB` leaves a single character over at 4. In `AR` two characters carry 12
        // bits for one 8-bit byte; R is 17, binary 010001, so its low four bits are not zero and
        // the refusal points at 1.
        EXPECT_EQ(item.error().message, c.message);
        // Lines count from 1, so 0 would mean that the error carries no position. This holds for
        // refusals found after parsing a value, such as a missing member or a bad TOTP period, as
        // much as for syntax errors.
        EXPECT_GT(item.error().line, 0u);
    }
}

// A decrypted item's texts may be secrets: a value of the wrong type is told by its kind and
// its member, never quoted.
TEST(ItemReader, WrongTypesNeverQuoteTheValue) {
    // Pasted into JSON strings as it is, so it must not contain a quote, a backslash or a control
    // character. Otherwise the case would fail on syntax instead of on the type.
    const std::string secret = "hunter2-SECRET";
    // Three rows put the text where an integer or a boolean belongs, at the item level and inside
    // nested login records. The last row turns it round, with a number where the password text
    // belongs. The expected messages name the member, which tells a user where to look without
    // showing what was there.
    const struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"password where a time belongs",
         with_content(R"({"kind":"login"})", R"(,"archived_at":")" + secret + "\""),
         "invalid type: string, expected i64 for `archived_at`"},
        {"password where a number belongs",
         login_with(R"("totp":{"secret":"AQID","digits":")" + secret + R"("})"),
         "invalid type: string, expected u8 for `digits`"},
        {"password where a flag belongs",
         login_with(R"("password_recipe":{"lowercase":")" + secret + R"("})"),
         "invalid type: string, expected a boolean for `lowercase`"},
        {"number where a text belongs", login_with(R"("password":4242424242)"),
         "invalid type: integer, expected a string for `password`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = read_item_json(c.text);
        ASSERT_FALSE(item.has_value());
        EXPECT_EQ(item.error().message, c.message);
        // Searches the full display text as well as the message, because to_string() is the form
        // that adds to it and could end up in a log or on screen.
        EXPECT_EQ(item.error().to_string().find(secret), std::string::npos);
        // Aimed at the number case: four digits of 4242424242 are enough to match, so a shortened
        // quote of the number would be caught too.
        EXPECT_EQ(item.error().to_string().find("4242"), std::string::npos);
    }
}

TEST(ItemReader, ErrorDisplayNamesLineAndColumn) {
    // The value starts on the second line after two spaces: `"id"` fills columns 3 to 6, the colon
    // is 7, the space is 8 and the 5 is at 9. Both line and column therefore count from 1, and the
    // position points at the offending value, not at its member name.
    auto item = read_item_json("{\n  \"id\": 5}");
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error().to_string(),
              "invalid type: integer, expected a formatted UUID string for `id` at line 2 column 9");
}

TEST(ItemReader, MinimalItemTakesDefaults) {
    // The text holds just id, title, content and the two times. Whatever else an item has must
    // come from defaults, which is how items stored without the later members stay readable.
    auto item = read_item_json(with_content(R"({"kind":"login"})"));
    // The streamed error text is evaluated only when the assertion fails, so error() is not called
    // on an item that was read.
    ASSERT_TRUE(item.has_value()) << item.error().to_string();
    // Goes through the parsed id and back to text, so it checks both directions.
    EXPECT_EQ(item_id_text(item->id), kId);
    EXPECT_EQ(item->title.view(), "T");
    EXPECT_TRUE(item->notes.empty());
    EXPECT_TRUE(item->tags.empty());
    EXPECT_FALSE(item->favorite);
    EXPECT_TRUE(item->fields.empty());
    EXPECT_EQ(item->created_at, 1);
    EXPECT_EQ(item->updated_at, 2);
    // An absent time stays absent instead of becoming 0, which would be a valid time.
    EXPECT_FALSE(item->archived_at.has_value());
    EXPECT_FALSE(item->site_icon.has_value());
    // Compares the whole record, so a login member whose reader default differs from the struct's
    // own default shows up here.
    EXPECT_EQ(login_of(*item), Login{});
}

// Each accepted variant is compared with a second text that is also read, so the test states which
// spellings are equivalent. The actual default values are pinned in MinimalItemTakesDefaults and
// RecordDefaults.
TEST(ItemReader, AcceptsLenientShapes) {
    struct Case {
        const char* name;
        std::string text;
        std::string same_as;  // reads to the same item as this text
    };
    // The hand-written rows must keep this text's id, title `T` and times 1 and 2, since whole
    // items are compared.
    const std::string plain = with_content(R"({"kind":"login","username":"u"})");
    // The rows mark the limits of the leniency. Null stands for absent on optional members such as
    // `archived_at`, `avatar` or `expiry`, but not on `notes` or `tags`, which refuse it. Unknown
    // members may repeat, while known ones may not. An enum may be written as an object with one
    // key whose value is null or `{}`; a value of 1 is refused. `kind` may come last, so the
    // content type cannot be settled from the first member. An item array may end after
    // `updated_at`, its ninth element.
    const Case cases[] = {
        {"kind last", with_content(R"({"username":"u","kind":"login"})"), plain},
        {"content as array", with_content(R"(["login","u"])"), plain},
        {"members reordered",
         R"({"updated_at":2,"content":{"kind":"login","username":"u"},"created_at":1,"title":"T","id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
         plain},
        {"nulls for absent",
         with_content(R"({"kind":"login","username":"u"})", R"(,"archived_at":null,"site_icon":null)"),
         plain},
        {"unknown members, twice",
         with_content(R"({"kind":"login","username":"u","email":"x","email":{}})",
                      R"(,"zz":1,"zz":[{"a":[]}])"),
         plain},
        {"array item of 9",
         R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","T",["login","u"],"",[],false,[],1,2])", plain},
        {"array item of 11",
         R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","T",["login","u"],"",[],false,[],1,2,null,null])", plain},
        {"upper-case id",
         R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","title":"T","content":{"kind":"login","username":"u"},"created_at":1,"updated_at":2})",
         plain},
        {"braced id",
         R"({"id":"{67e55044-10b1-426f-9247-bb680e5fe0c8}","title":"T","content":{"kind":"login","username":"u"},"created_at":1,"updated_at":2})",
         plain},
        {"urn id",
         R"({"id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8","title":"T","content":{"kind":"login","username":"u"},"created_at":1,"updated_at":2})",
         plain},
        {"white space around tokens",
         " \t\r\n" + with_content(R"( { "kind" : "login" , "username" : "u" } )") + "\n ", plain},
        {"escapes", with_content(R"({"kind":"login","username":"\u0075"})"), plain},
        {"secure note array", with_content(R"(["secure_note"])"), with_content(R"({"kind":"secure_note"})")},
        {"secure note extra member", with_content(R"({"kind":"secure_note","extra":1})"),
         with_content(R"({"kind":"secure_note"})")},
        {"api key expiry null", with_content(R"({"kind":"api_key","expires_at":null})"),
         with_content(R"({"kind":"api_key"})")},
        {"address empty object", with_content(R"({"kind":"identity","address":{}})"),
         with_content(R"({"kind":"identity"})")},
        {"avatar null", with_content(R"({"kind":"identity","avatar":null})"),
         with_content(R"({"kind":"identity"})")},
        {"expiry null", with_content(R"({"kind":"credit_card","expiry":null})"),
         with_content(R"({"kind":"credit_card"})")},
        {"algorithm as object", login_with(R"("totp":{"secret":"AQ","algorithm":{"SHA256":null}})"),
         login_with(R"("totp":{"secret":"AQ","algorithm":"SHA256"})")},
        {"algorithm as object with {}", login_with(R"("totp":{"secret":"AQ","algorithm":{"SHA256":{}}})"),
         login_with(R"("totp":{"secret":"AQ","algorithm":"SHA256"})")},
        {"totp only secret", login_with(R"("totp":{"secret":"AQ"})"),
         login_with(R"("totp":{"secret":"AQ","algorithm":"SHA1","digits":6,"period":30})")},
        {"totp as array", login_with(R"("totp":["AQ","SHA512",8])"),
         login_with(R"("totp":{"secret":"AQ","algorithm":"SHA512","digits":8,"period":30})")},
        {"field kind as object",
         with_content(R"({"kind":"login"})", R"(,"fields":[{"label":"a","value":"b","kind":{"url":null}}])"),
         with_content(R"({"kind":"login"})", R"(,"fields":[["a","b","url"]])")},
        {"field without kind",
         with_content(R"({"kind":"login"})", R"(,"fields":[{"label":"a","value":"b"}])"),
         with_content(R"({"kind":"login"})", R"(,"fields":[{"label":"a","value":"b","kind":"text"}])")},
        {"icon as array", with_content(R"({"kind":"login"})", R"(,"site_icon":["s","m","AQ"])"),
         with_content(
             R"({"kind":"login"})",
             R"(,"site_icon":{"site":"s","media_type":"m","data":"AQ","name":null,"fetched_at":null,"tile":null})")},
        {"negative times", with_content(R"({"kind":"login"})", R"(,"archived_at":-5)"),
         with_content(R"({"kind":"login"})", R"(,"archived_at":-5)")},
    };
    // Reads the common reference text once up front, so a problem with it is reported on its own
    // and not as a failure of the first row.
    auto expected = read_item_json(plain);
    ASSERT_TRUE(expected.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_item_json(c.text);
        ASSERT_TRUE(got.has_value()) << got.error().to_string();
        // Read again for each row, because a good part of the rows compare with a text of their
        // own instead of `plain`.
        auto want = read_item_json(c.same_as);
        ASSERT_TRUE(want.has_value()) << want.error().to_string();
        // Equality includes the id, so the upper-case, braced and `urn:uuid:` spellings must all
        // come down to the same value as the plain one.
        EXPECT_EQ(*got, *want);
    }
}

TEST(ItemReader, RecordDefaults) {
    // Each record here carries no more than it must: a totp with its secret, an empty recipe, a
    // passkey without names or sign count, and an empty sign-in. A negative `created_at` is
    // accepted, as times are signed.
    auto item = read_item_json(login_with(
        R"("totp":{"secret":"AQ"},"password_recipe":{},"passkeys":[{"credential_id":"AQ","rp_id":"r","user_handle":"Ag","private_key":"Aw","created_at":-1}],"sign_ins":[{}])"));
    ASSERT_TRUE(item.has_value()) << item.error().to_string();
    const Login& l = login_of(*item);
    ASSERT_TRUE(l.totp.has_value());
    // These three values decide which codes are generated. Changing a default would silently break
    // stored records that leave the member out.
    EXPECT_EQ(l.totp->algorithm, TotpAlgorithm::Sha1);
    EXPECT_EQ(l.totp->digits, 6);
    EXPECT_EQ(l.totp->period, 30u);
    // An empty object gives the same settings as a default-constructed recipe, so the reader's
    // defaults and the struct's must be changed together.
    EXPECT_EQ(l.password_recipe, PasswordRecipe{});
    // The size is asserted before indexing, since `[0]` on an empty vector is undefined behaviour.
    ASSERT_EQ(l.passkeys.size(), 1u);
    EXPECT_TRUE(l.passkeys[0].user_name.empty());
    EXPECT_EQ(l.passkeys[0].sign_count, 0u);
    EXPECT_EQ(l.passkeys[0].created_at, -1);
    ASSERT_EQ(l.sign_ins.size(), 1u);
    // A sign-in with no provider is kept as an empty record; it is neither dropped nor refused.
    EXPECT_TRUE(l.sign_ins[0].provider.empty());

    auto easy = read_item_json(login_with(R"("password_recipe":{"style":"easy_to_type","length":4})"));
    ASSERT_TRUE(easy.has_value());
    // Starts from the defaults and changes the two members the text names, which shows that the
    // others keep their default values.
    PasswordRecipe want;
    want.style = PasswordStyle::EasyToType;
    want.length = 4;
    EXPECT_EQ(login_of(*easy).password_recipe, want);

    // Month 13 and year 99 are read as stored: the reader checks that they fit a u8 and a u16, not
    // that they form a real date. Month 256 and year 65536 are refused above for not fitting. TOTP
    // settings differ, as their ranges are enforced while reading.
    auto card = read_item_json(with_content(R"({"kind":"credit_card","expiry":{"month":13,"year":99}})"));
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(std::get<CreditCard>(card->content).expiry, (CardExpiry{13, 99}));

    auto identity = read_item_json(with_content(R"({"kind":"identity"})"));
    ASSERT_TRUE(identity.has_value());
    // The identity sits in the content variant inside a Boxed, so std::get must name the boxed
    // type, and the star reaches the record itself.
    EXPECT_EQ(*std::get<Boxed<Identity>>(identity->content), Identity{});

    auto wifi = read_item_json(with_content(R"({"kind":"wifi"})"));
    ASSERT_TRUE(wifi.has_value());
    // A missing security stays unset; it is not taken to mean `open` or any other setting.
    EXPECT_FALSE(std::get<Wifi>(wifi->content).security.has_value());

    // A login's own sign-in providers are read as stored, not matched.
    auto kept = read_item_json(login_with(R"("sign_ins":[{"provider":" Google ","account":"a"}])"));
    ASSERT_TRUE(kept.has_value());
    // Both the blanks and the capital survive. The older `sign_in` kind treats such a text
    // differently: there ` GitHub ` becomes `github`.
    EXPECT_EQ(login_of(*kept).sign_ins[0].provider.view(), " Google ");
}

// A stored `sign_in` content has no type of its own after reading. It comes out as a login, so
// code that works on items needs to handle logins only, whichever form was stored.
TEST(ItemReader, OlderSignInKindBecomesALogin) {
    struct Case {
        const char* name;
        const char* content;
        Login want;
    };
    Login github;
    // The account is used twice: as the login's username and in its sign-in record. The urls move
    // to the login itself.
    github.username = "pat";
    github.urls.push_back("https://example.com");
    github.sign_ins.push_back(SignIn{"github", "pat"});
    Login google;
    google.username = "ana";
    google.sign_ins.push_back(SignIn{"google", "ana"});
    Login empty;
    // Even a bare `sign_in` yields one empty sign-in record, so the result differs from Login{}
    // and still shows that the item was a sign-in.
    empty.sign_ins.push_back(SignIn{});
    Login other;
    // A provider that is not recognised loses its outer blanks but keeps its case, unlike
    // `GOOGLE`, which becomes `google`.
    other.sign_ins.push_back(SignIn{"My SSO", ""});
    // The last row doubles its backslashes so that the JSON reader, not the C++ compiler, decodes
    // the escapes. They stand for a no-break space and an ideographic space, so trimming has to
    // cover Unicode blanks and not just ASCII ones. In the array row the provider and account
    // follow the kind by position, and the urls are left out.
    const Case cases[] = {
        {"github with blanks",
         R"({"kind":"sign_in","provider":" GitHub ","account":"pat","urls":["https://example.com"]})",
         github},
        {"google display name", R"({"provider":"Google","account":"ana","kind":"sign_in"})", google},
        {"array form", R"(["sign_in","GOOGLE","ana"])", google},
        {"nothing but the kind", R"({"kind":"sign_in"})", empty},
        {"unknown provider trimmed, kept as typed",
         "{\"kind\":\"sign_in\",\"provider\":\"\\u00a0My SSO\\u3000\"}", other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = read_item_json(with_content(c.content));
        ASSERT_TRUE(item.has_value()) << item.error().to_string();
        // Also proves the conversion, because login_of throws unless the content really is a
        // login.
        EXPECT_EQ(login_of(*item), c.want);
    }
}

// Gives `depth` levels around nothing: nested(2) is `[[]]`. This works for arrays only; braces
// nested this way would not be valid JSON, as an object needs a key, so deep objects are built by
// hand below.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(ItemReader, NestingBudget) {
    // Item object is level 1, the content object level 2: 126 arrays inside reach level 128.
    auto at_limit = read_item_json(with_content(R"({"kind":"login","zz":)" + nested(126) + "}"));
    // Sits exactly on the limit: 1 for the item, 1 for the content and 126 arrays make 128.
    // Together with the next case it catches an off-by-one in either direction.
    EXPECT_TRUE(at_limit.has_value()) << at_limit.error().to_string();
    // One array more reaches level 129. The member is unknown, but inside the content that does
    // not exempt it from the budget.
    auto over = read_item_json(with_content(R"({"kind":"login","zz":)" + nested(127) + "}"));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message, "recursion limit exceeded");
    auto deep_tags = read_item_json(with_content(R"({"kind":"login"})", R"(,"tags":)" + nested(200)));
    ASSERT_FALSE(deep_tags.has_value());
    // A list is not a valid tag either, yet the depth is what gets reported, so the limit is met
    // before the element's type is judged.
    EXPECT_EQ(deep_tags.error().message, "recursion limit exceeded");
}

TEST(ItemReader, HostileDepthNeverCrashes) {
    // Far above the budget of 128, and deep enough that a reader using one stack frame per level
    // could run out of stack. A failure here may therefore end the test program instead of failing
    // a check.
    constexpr std::size_t kDepth = 100'000;
    // An unknown member is skipped without building it, whatever its depth.
    auto skipped = read_item_json(with_content(R"({"kind":"login"})", R"(,"zz":)" + nested(kDepth)));
    EXPECT_TRUE(skipped.has_value()) << skipped.error().to_string();
    std::string objects;
    // Builds `{"a":{"a":` and so on. The innermost key still needs a value, hence the 1 before the
    // closing braces. Objects get their own case because skipping them also means passing a key
    // and a colon at each level.
    for (std::size_t i = 0; i < kDepth; ++i) objects += R"({"a":)";
    objects += "1" + std::string(kDepth, '}');
    auto skipped_objects = read_item_json(with_content(R"({"kind":"login"})", R"(,"zz":)" + objects));
    EXPECT_TRUE(skipped_objects.has_value());
    // Unclosed or mismatched, it is refused.
    std::string unclosed_text = with_content(R"({"kind":"login"})", R"(,"zz":)" + std::string(kDepth, '['));
    // Left in place, that brace would meet an open list and give the mismatch error tested next,
    // instead of the end of input.
    unclosed_text.pop_back();  // the item's own closing brace
    auto unclosed = read_item_json(unclosed_text);
    ASSERT_FALSE(unclosed.has_value());
    EXPECT_EQ(unclosed.error().message, "EOF while parsing a list");
    // The first closing brace arrives right after an opening bracket, where a value or the end of
    // the list could stand, so the message is about a value and not about the bracket.
    auto mismatched =
        read_item_json(with_content(R"({"kind":"login"})", R"(,"zz":)" + std::string(kDepth, '[') + "}"));
    ASSERT_FALSE(mismatched.has_value());
    EXPECT_EQ(mismatched.error().message, "expected value");
    // Inside the content, which is read, the budget refuses it.
    auto in_content = read_item_json(with_content(R"({"kind":"login","zz":)" + nested(kDepth) + "}"));
    ASSERT_FALSE(in_content.has_value());
    EXPECT_EQ(in_content.error().message, "recursion limit exceeded");
    // The whole text nested.
    auto whole = read_item_json(nested(kDepth));
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().message, "recursion limit exceeded");
}

TEST(ItemReader, PartsReadOnTheirOwn) {
    // The parts can be read from a reader the caller owns, without an enclosing item. Blanks
    // around the value are accepted.
    JsonReader content_reader(R"( ["sign_in","okta","kim"] )");
    auto content = read_stored_content(content_reader);
    ASSERT_TRUE(content.has_value());
    // Shows that the older `sign_in` form is converted while the content is read, not in a later
    // step of read_item_json, so callers of this function get a login as well.
    EXPECT_EQ(std::get<Login>(*content).sign_ins[0].provider.view(), "okta");
    // Reading a value does not check what comes after it; finish() does that, and the trailing
    // blank is allowed.
    EXPECT_TRUE(content_reader.finish().has_value());

    // The text goes on after the icon on purpose, as it would inside a larger document.
    JsonReader icon_reader(R"({"site":"s","media_type":"m","data":"AQ","tile":255} ,)");
    auto icon = read_site_icon_json(icon_reader);
    ASSERT_TRUE(icon.has_value());
    // 255 is the largest tile that fits a u8; 256 is refused above.
    EXPECT_EQ(icon->tile, 255);
    // `AQ` is 0 and 16 in base64, bits 000000 010000; the first eight make the single byte 1.
    EXPECT_EQ(icon->data, std::vector<std::uint8_t>{1});
    // The reader is left just past the icon, and peek() gives the comma behind the blank, so the
    // caller can carry on with the next member.
    EXPECT_EQ(icon_reader.peek(), ',');
}

}  // namespace
}  // namespace kestrava::vault
