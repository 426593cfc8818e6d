// Turning 1Password entries into items: each case is an entry written as JSON, read and
// converted the way an archive's entries are, and the item checked slot by slot. The sample
// export under tests/data/1pux holds one entry of every category and is checked field by field.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "kestrava/vault/transfer/onepux.hpp"
#include "transfer_import_fixtures.hpp"

namespace kestrava::vault::transfer::onepux {
namespace {

using test::kNow;

using Fields = std::vector<std::tuple<std::string, std::string, CustomFieldKind>>;
constexpr auto kText = CustomFieldKind::Text;
constexpr auto kConcealed = CustomFieldKind::Concealed;
constexpr auto kUrl = CustomFieldKind::Url;
constexpr auto kEmail = CustomFieldKind::Email;

// Gives label, value and kind of every custom field in item order. Comparing the whole list makes
// a case fail on a field too many, a missing one or a changed order, not just on a wrong value.
Fields fields_of(const Item& item) {
    Fields out;
    for (const auto& f : item.fields)
        out.emplace_back(std::string(f.label.view()), std::string(f.value.view()), f.kind);
    return out;
}

std::vector<std::string> texts(const SecretVector<SecretString>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.emplace_back(s.view());
    return out;
}

// The items of one vault holding the given entries (its name is passed on only when `vaults`
// adds a second one).
std::vector<Item> convert(const std::string& entries, const std::string& more_vaults = "") {
    // The entries are pasted into the JSON as text, so several of them must be joined by commas.
    // `more_vaults` lands right behind the first vault's closing brace and must therefore begin
    // with a comma itself.
    const std::string text = R"({"accounts":[{"vaults":[{"attrs":{"name":"Vault"},"items":[)" + entries +
                             "]}" + more_vaults + "]}]}";
    auto r = import_export_data(text, 0, kNow);
    // A failed import is recorded here and then returned as an empty list, so callers must check
    // that there are items before taking the first.
    EXPECT_TRUE(r.has_value()) << entries;
    return r ? std::move(r->items) : std::vector<Item>{};
}

// An entry of a category with the given section fields (JSON array elements).
std::string entry_with(const std::string& category, const std::string& fields, const std::string& more = "") {
    // The section is always titled "Section", which is the label a field gets when it has no title
    // of its own. `more` goes inside "details" after the sections and has to start with a comma.
    return R"({"uuid":"e","categoryUuid":")" + category +
           R"(","details":{"sections":[{"title":"Section","fields":[)" + fields + "]}]" + more + "}}";
}

const Login& login_of(const Item& item) {
    // std::get throws when the item is not a login, so using this helper also checks the kind. The
    // reference points into the item and is valid only as long as the item is.
    return std::get<Login>(item.content);
}

// The rule behind most cases: a value that finds a free slot of its kind goes there and does not
// show up as a custom field, and a value whose slot is taken is usually kept as a field. Only the
// first item of each case is checked; further entries serve as link targets or fill the vault.
TEST(OnePuxConversion, EntriesBecomeItemsSlotBySlot) {
    struct Case {
        const char* name;
        std::string entries;
        std::function<void(const Item&)> check;
        // Last and with a default, so that a case which needs no second vault can leave it out.
        std::string more_vaults = "";
    };
    const Case kCases[] = {
        {"category 005 with only a password", R"({"categoryUuid":"005","details":{"password":"pw"}})",
         [](const Item& item) {
             // Category 005 has no kind of its own here: the entry becomes a login with nothing
             // but the password filled in.
             const Login& l = login_of(item);
             EXPECT_EQ(l.password, "pw");
             EXPECT_EQ(l.username, "");
             EXPECT_TRUE(l.urls.empty());
             EXPECT_TRUE(item.fields.empty());
         }},
        {"first empty username field, then a second, then a third",
         R"({"categoryUuid":"001","details":{"loginFields":[
             {"designation":"username","value":"","name":"u1"},{"designation":"username","value":"ana","name":"u2"},
             {"designation":"username","value":"bo","name":"u3","fieldType":"T"}]}})",
         [](const Item& item) {
             // The empty value of u1 does not use up the slot, so "ana" from u2 becomes the
             // username. By the time u3 is read the slot is full, and "bo" is kept as a field
             // under its name.
             EXPECT_EQ(login_of(item).username, "ana");
             EXPECT_EQ(fields_of(item), (Fields{{"u3", "bo", kText}}));
         }},
        {"details' password kept over a designated field",
         R"({"categoryUuid":"001","details":{"password":"kept","loginFields":[
             {"designation":"password","value":"other","name":"password","fieldType":"P"}]}})",
         [](const Item& item) {
             // The password directly in the details has priority over a login field designated as
             // the password. The other value is not lost: it stays as a field, concealed because
             // its type is P.
             EXPECT_EQ(login_of(item).password, "kept");
             EXPECT_EQ(fields_of(item), (Fields{{"password", "other", kConcealed}}));
         }},
        {"C fields dropped on a login",
         R"({"categoryUuid":"001","details":{"loginFields":[{"value":"on","name":"remember","fieldType":"C"},
             {"value":"x","name":"other","fieldType":"T"}]}})",
         [](const Item& item) {
             // Only the field of type C goes; the T field beside it is kept.
             EXPECT_EQ(fields_of(item), (Fields{{"other", "x", kText}}));
         }},
        {"C fields kept on a note",
         R"({"categoryUuid":"003","details":{"loginFields":[{"value":"on","name":"remember","fieldType":"C"}]}})",
         [](const Item& item) {
             // The same C field as in the case before, but on a note it is kept as text. The
             // dropping depends on the kind of item.
             EXPECT_TRUE(std::holds_alternative<SecureNote>(item.content));
             EXPECT_EQ(fields_of(item), (Fields{{"remember", "on", kText}}));
         }},
        {"sign in with Google by word",
         R"({"categoryUuid":"001","details":{"loginFields":[{"designation":"username","value":"ana"}],
             "sections":[{"fields":[{"title":"sign in with","value":{"menu":"Google"}}]}]}})",
         [](const Item& item) {
             // The title marks the field as a sign-in and the menu value names the provider. The
             // account comes from the login's own username, and the field is used up.
             const Login& l = login_of(item);
             ASSERT_EQ(l.sign_ins.size(), 1u);
             EXPECT_EQ(l.sign_ins[0], (SignIn{"google", "ana"}));
             EXPECT_TRUE(item.fields.empty());
         }},
        {"sign in through a linked entry's Google site",
         R"({"categoryUuid":"001","details":{"sections":[{"fields":[
             {"title":"Sign-in","id":"sso","value":{"linkedItem":{"ref":["  g1 "]}}}]}]}},
            {"uuid":"g1","categoryUuid":"001","details":{"loginFields":[{"designation":"username","value":" ana@gmail.com "}]},
             "overview":{"urls":[{"url":"notes"},{"url":"https://accounts.google.com/signin"}]}})",
         [](const Item& item) {
             // The reference "  g1 " is trimmed before it is matched with the other entry's uuid.
             // That entry's first site, "notes", names no provider, so the second one decides. Its
             // trimmed username becomes the account and, as this login has none of its own, the
             // username too.
             const Login& l = login_of(item);
             ASSERT_EQ(l.sign_ins.size(), 1u);
             EXPECT_EQ(l.sign_ins[0], (SignIn{"google", "ana@gmail.com"}));
             EXPECT_EQ(l.username, "ana@gmail.com");
             EXPECT_TRUE(item.fields.empty());
         }},
        {"second sign-in field and one naming nothing stay fields",
         R"({"categoryUuid":"001","details":{"sections":[{"fields":[
             {"title":"provider","value":{"menu":"nobody here"}},
             {"title":"SSO","value":{"menu":"GitHub"}},
             {"title":"Login with","value":{"menu":"Apple"}}]}]}})",
         [](const Item& item) {
             // "nobody here" names no known provider, so its field is left as text and the sign-in
             // stays open for the next candidate. GitHub takes it, and Apple, coming after,
             // remains a field although it would have been recognised.
             ASSERT_EQ(login_of(item).sign_ins.size(), 1u);
             EXPECT_EQ(login_of(item).sign_ins[0].provider, "github");
             EXPECT_EQ(fields_of(item),
                       (Fields{{"provider", "nobody here", kText}, {"Login with", "Apple", kText}}));
         }},
        {"live names microsoft",
         R"({"categoryUuid":"001","details":{"sections":[{"fields":[{"title":"sso","value":{"s":"my-LIVE account"}}]}]}})",
         [](const Item& item) { EXPECT_EQ(login_of(item).sign_ins.at(0).provider, "microsoft"); }},
        {"alive names nothing",
         R"({"categoryUuid":"001","details":{"sections":[{"fields":[{"title":"sso","value":{"s":"alive"}}]}]}})",
         [](const Item& item) {
             // "live" has to stand as a word of its own. In "my-LIVE account" of the case before,
             // the hyphen and the space set it apart and letter case does not matter; in "alive"
             // it is only part of a word. The field then stays as text.
             EXPECT_TRUE(login_of(item).sign_ins.empty());
             EXPECT_EQ(fields_of(item), (Fields{{"sso", "alive", kText}}));
         }},
        {"Apple and Google gives google",
         R"({"categoryUuid":"001","details":{"sections":[{"fields":[{"title":"sso","value":{"s":"Apple or Google"}}]}]}})",
         [](const Item& item) { EXPECT_EQ(login_of(item).sign_ins.at(0).provider, "google"); }},
        {"one-time codes: the first accepted, a refused one concealed",
         entry_with("001", R"({"title":"otp","value":{"totp":"not base32!"}},
                              {"title":"otp2","value":{"totp":" JBSWY3DPEHPK3PXP "}},
                              {"title":"otp3","value":{"totp":"GEZDGNBV"}})"),
         [](const Item& item) {
             // The first text is not valid Base32 and is refused, which leaves the slot free. The
             // second is trimmed and accepted. The third arrives when the slot is full. Both
             // leftovers are concealed rather than shown as text, since either may hold a secret.
             ASSERT_TRUE(login_of(item).totp.has_value());
             EXPECT_EQ(login_of(item).totp->digits, 6);
             EXPECT_EQ(fields_of(item),
                       (Fields{{"otp", "not base32!", kConcealed}, {"otp3", "GEZDGNBV", kConcealed}}));
         }},
        {"section password and username fill empty slots",
         entry_with(
             "001",
             R"({"title":"PassWord","value":{"concealed":"p"}},{"title":"USERNAME","value":{"string":"u"}},
                              {"title":"password","value":{"concealed":"again"}})"),
         [](const Item& item) {
             // Titles are matched without regard to letter case. The second password finds its
             // slot filled and becomes a concealed field under its own title.
             EXPECT_EQ(login_of(item).password, "p");
             EXPECT_EQ(login_of(item).username, "u");
             EXPECT_EQ(fields_of(item), (Fields{{"password", "again", kConcealed}}));
         }},
        {"monthYear 202713 gives no expiry",
         entry_with("002", R"({"id":"expiry","value":{"monthYear":202713}})"),
         [](const Item& item) {
             // The last two digits are the month, and 13 is out of range. The value is dropped
             // altogether: neither an expiry nor a custom field comes of it.
             EXPECT_FALSE(std::get<CreditCard>(item.content).expiry.has_value());
             EXPECT_TRUE(item.fields.empty());
         }},
        {"monthYear 202712 gives 12/2027; a second card field the later one wins",
         entry_with("002",
                    R"({"id":"expiry","value":{"monthYear":202712}},{"id":"ccnum","value":{"string":"1"}},
                              {"id":"ccnum","value":{"creditCardNumber":"2"}},{"id":"type","value":{"menu":"visa"}})"),
         [](const Item& item) {
             // 202712 splits into 202712 / 100 = 2027 and the remainder 12. Unlike the username or
             // the identity slots, a repeated card number overwrites the earlier one, and "1" is
             // not kept as a field. The card type leaves no field either.
             const auto& card = std::get<CreditCard>(item.content);
             EXPECT_EQ(card.expiry, (CardExpiry{12, 2027}));
             EXPECT_EQ(card.number, "2");
             EXPECT_TRUE(item.fields.empty());
         }},
        {"an expiry written as a string is a text field",
         entry_with("002", R"({"title":"expiry date","id":"expiry","value":{"monthYear":"12/27"}})"),
         [](const Item& item) {
             // A month and year is expected as a number. Written as a string it cannot fill the
             // expiry, but the text is kept under the field's title.
             EXPECT_FALSE(std::get<CreditCard>(item.content).expiry.has_value());
             EXPECT_EQ(fields_of(item), (Fields{{"expiry date", "12/27", kText}}));
         }},
        {"two addresses",
         entry_with(
             "004",
             R"({"title":"home","id":"address","value":{"address":{"street":" 1 Main St ","city":"Town","country":"us"}}},
                              {"title":"work","id":"address","value":{"address":{"street":"2 Side St","zip":"999","country":"ca","state":7}}})"),
         [](const Item& item) {
             // The first address fills the slot, with its street trimmed and its country code in
             // upper case. The second becomes one text field with a line for each part present.
             // Its state is the number 7, not a string, and is left out, which gives street,
             // postal code and "CA".
             const Identity& id = *std::get<Boxed<Identity>>(item.content);
             EXPECT_EQ(id.entity, IdentityEntity::Person);
             EXPECT_EQ(id.address.line1, "1 Main St");
             EXPECT_EQ(id.address.city, "Town");
             EXPECT_EQ(id.address.country, "US");
             EXPECT_EQ(fields_of(item), (Fields{{"work", "2 Side St\n999\nCA", kText}}));
         }},
        {"identity e-mail and phone: the first wins",
         entry_with("004", R"({"title":"mail","id":"email","value":{"email":{"email_address":"a@x.org"}}},
                              {"title":"mail 2","id":"email","value":{"email":"b@x.org"}},
                              {"title":"home","id":"homephone","value":{"phone":"1"}},
                              {"title":"cell","id":"cellphone","value":{"phone":"2"}})"),
         [](const Item& item) {
             // An e-mail value may be an object with "email_address" or a plain string; both are
             // read. Home and cell number compete for the same phone slot, so the cell number,
             // coming second, ends up as a field.
             const Identity& id = *std::get<Boxed<Identity>>(item.content);
             EXPECT_EQ(id.email, "a@x.org");
             EXPECT_EQ(id.phone, "1");
             EXPECT_EQ(fields_of(item), (Fields{{"mail 2", "b@x.org", kEmail}, {"cell", "2", kText}}));
         }},
        {"date 0 on a note",
         entry_with("003", R"({"title":"since","value":{"date":0}},{"title":"frac","value":{"date":1.5}},
                              {"title":"before","value":{"date":-86401}})"),
         [](const Item& item) {
             // Zero is a real date, not a missing one, while 1.5 is no whole number of seconds and
             // adds nothing. Days are rounded down: -86401 lies one second before the start of
             // 1969-12-31 and so belongs to 1969-12-30. Division that rounds towards zero would
             // give the wrong day.
             EXPECT_EQ(fields_of(item),
                       (Fields{{"since", "1970-01-01", kText}, {"before", "1969-12-30", kText}}));
         }},
        {"a file value, an empty value and other JSON add nothing",
         entry_with("003", R"({"title":"doc","value":{"file":{"name":"a.pdf"}}},{"title":"empty","value":{}},
                              {"title":"flag","value":{"x":true}},{"title":"list","value":{"x":["a"]}},
                              {"title":"blank","value":{"string":"  "}})"),
         [](const Item& item) { EXPECT_TRUE(item.fields.empty()); }},
        {"guarded unknown member is concealed; numbers in decimal",
         entry_with("003", R"({"title":"secret","guarded":true,"value":{"whatever":" s "}},
                              {"title":"count","value":{"number":42}},{"title":"neg","value":{"concealed":-7}})"),
         [](const Item& item) {
             // The guarded mark conceals a value even when its member name is unknown. Numbers are
             // written out in decimal and are text fields, also under the member "concealed".
             EXPECT_EQ(fields_of(item),
                       (Fields{{"secret", "s", kConcealed}, {"count", "42", kText}, {"neg", "-7", kText}}));
         }},
        {"an SSH key gives three fields",
         entry_with("003", R"({"title":"deploy key","value":{"sshKey":{"privateKey":" -----BEGIN KEY----- ",
                              "metadata":{"publicKey":"ssh-ed25519 AAAA","fingerprint":"SHA256:xyz"}}}})"),
         [](const Item& item) {
             // The private key is trimmed, concealed and labelled with the field's own title. The
             // public key and the fingerprint follow as text under fixed labels.
             EXPECT_EQ(fields_of(item), (Fields{{"deploy key", "-----BEGIN KEY-----", kConcealed},
                                                {"public key", "ssh-ed25519 AAAA", kText},
                                                {"fingerprint", "SHA256:xyz", kText}}));
         }},
        {"a repeated value member: the first place, the later value",
         entry_with(
             "003",
             R"({"title":"t","value":{"url":"https://a.example","string":"x","url":"https://b.example"}})"),
         [](const Item& item) {
             // One value gives one field, taken from its first member. The second "url" replaces
             // the content of the first but keeps its place ahead of "string", so the result is of
             // kind Url and "x" does not appear.
             EXPECT_EQ(fields_of(item), (Fields{{"t", "https://b.example", kUrl}}));
         }},
        {"labels fall back to the section title, then the id",
         R"({"categoryUuid":"003","details":{"sections":[{"title":"Sec","fields":[{"title":" ","id":"i1","value":{"s":"a"}}]},
             {"title":"","fields":[{"id":"i2","value":{"s":"b"}}]}]}})",
         [](const Item& item) {
             // A title of only white space counts as missing, so the first field is named after
             // its section. The second has neither a title nor a section title, which leaves its
             // id.
             EXPECT_EQ(fields_of(item), (Fields{{"Sec", "a", kText}, {"i2", "b", kText}}));
         }},
        {"Wi-Fi WPA2 and WPA3",
         entry_with("109", R"({"id":"wireless_security","value":{"menu":"WPA2/WPA3 Personal"}})"),
         [](const Item& item) { EXPECT_EQ(std::get<Wifi>(item.content).security, WifiSecurity::Wpa3); }},
        {"Wi-Fi WEP", entry_with("109", R"({"id":"wireless_security","value":{"menu":"WEP"}})"),
         [](const Item& item) { EXPECT_EQ(std::get<Wifi>(item.content).security, WifiSecurity::Wep); }},
        {"Wi-Fi None is open", entry_with("109", R"({"id":"wireless_security","value":{"menu":"nOnE"}})"),
         [](const Item& item) { EXPECT_EQ(std::get<Wifi>(item.content).security, WifiSecurity::Open); }},
        {"Wi-Fi Open is no value", entry_with("109", R"({"id":"wireless_security","value":{"menu":"Open"}})"),
         [](const Item& item) {
             // The network type for no protection is recognised by the word "None", in any letter
             // case as the case before shows. "Open" is not such a word: the security stays unset
             // and no field is made of it.
             EXPECT_FALSE(std::get<Wifi>(item.content).security.has_value());
             EXPECT_TRUE(item.fields.empty());
         }},
        {"Credential label fills the secret",
         entry_with("112", R"({"title":"Credential","value":{"concealed":"sk"}},
                              {"title":"HOSTNAME","value":{"url":"https://h.example"}},
                              {"title":"Expires","value":{"date":86400}})"),
         [](const Item& item) {
             // These fields have no id and are recognised by title alone, in any letter case. The
             // expiry is converted from seconds to milliseconds: 86400 * 1000 = 86'400'000.
             const auto& key = std::get<ApiKey>(item.content);
             EXPECT_EQ(key.secret, "sk");
             EXPECT_EQ(key.host, "https://h.example");
             EXPECT_EQ(key.expires_at, 86'400'000);
         }},
        {"an unknown category keeps login fields, password and sites",
         R"({"categoryUuid":"12345","details":{"password":"pw","loginFields":[
             {"designation":"username","value":"ana","name":"user"},{"value":"s","name":"pin","fieldType":"P"}]},
             "overview":{"urls":[{"url":"a.example"},{"url":"b.example"}],"url":"c.example"}})",
         [](const Item& item) {
             // A category that is not known falls back to a note. A note has no slots for a login,
             // so everything becomes a field, in the order login fields, password, sites. With a
             // list of sites present, the single "url" beside it, c.example, adds none.
             EXPECT_TRUE(std::holds_alternative<SecureNote>(item.content));
             EXPECT_EQ(fields_of(item), (Fields{{"user", "ana", kText},
                                                {"pin", "s", kConcealed},
                                                {"password", "pw", kConcealed},
                                                {"URL", "a.example", kUrl},
                                                {"URL", "b.example", kUrl}}));
         }},
        {"vault tag after the entry's tags, not repeated",
         R"({"overview":{"tags":[" Vault ","x"]}},{"overview":{"tags":["y"]}})",
         [](const Item& item) {
             // The second vault is what makes vault names matter as tags. The entry's own " Vault
             // " is trimmed first and then equals the vault's name, so the name is not added again
             // and the entry's order stays.
             EXPECT_EQ(texts(item.tags), (std::vector<std::string>{"Vault", "x"}));
         },
         R"(,{"attrs":{"name":"Other"}})"},
        {"times in seconds, favourite, trimmed title",
         R"({"favIndex":2,"createdAt":100,"updatedAt":9223372036854775807,"overview":{"title":"  T  "}})",
         [](const Item& item) {
             // Any list position other than 0, here 2, marks a favourite. 100 seconds become
             // 100'000 milliseconds. The largest 64-bit number cannot be multiplied by 1000, so
             // the result is held at INT64_MAX instead of overflowing.
             EXPECT_TRUE(item.favorite);
             EXPECT_EQ(item.created_at, 100'000);
             EXPECT_EQ(item.updated_at, INT64_MAX);
             EXPECT_EQ(item.title, "T");
         }},
        {"no times: now", R"({"favIndex":0,"createdAt":-1})",
         [](const Item& item) {
             // A position of 0 means no favourite. The negative creation time is not accepted as a
             // time, so both times fall back to the clock passed in.
             EXPECT_FALSE(item.favorite);
             EXPECT_EQ(item.created_at, kNow);
             EXPECT_EQ(item.updated_at, kNow);
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto items = convert(c.entries, c.more_vaults);
        // Without this stop, items[0] would read from an empty list after a failed import.
        ASSERT_FALSE(items.empty());
        // A fatal assertion inside a check returns only from that check, so the loop still goes on
        // to the next case.
        c.check(items[0]);
    }
}

// Earlier passwords: a login keeps them as its previous passwords (newest first, the time in
// milliseconds), other kinds as concealed fields.
TEST(OnePuxConversion, PasswordHistoryIsKept) {
    struct Case {
        const char* name;
        std::string entry;
        std::vector<std::pair<std::string, std::int64_t>> previous;
        Fields fields;
    };
    // For the login, the null slot and the blank password are skipped, and the rest is sorted by
    // time, so "newer" comes before "old" although the export lists it later. 1600000000 seconds
    // become 1'600'000'000'000 milliseconds. On the note the field holds the password alone; its
    // time is not carried over.
    const Case kCases[] = {
        {"a login",
         R"({"categoryUuid":"001","details":{"password":"now","passwordHistory":[
             {"value":"old","time":1600000000},null,{"value":"newer","time":1700000000},{"value":" ","time":1}]}})",
         {{"newer", 1'700'000'000'000}, {"old", 1'600'000'000'000}},
         {}},
        {"a note",
         R"({"categoryUuid":"003","details":{"passwordHistory":[{"value":"pw","time":5}]}})",
         {},
         {{"previous password", "pw", kConcealed}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto items = convert(c.entry);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(fields_of(items[0]), c.fields);
        std::vector<std::pair<std::string, std::int64_t>> previous;
        // For a note get_if gives null, so the list stays empty and is compared with the empty one
        // expected.
        if (const auto* login = std::get_if<Login>(&items[0].content)) {
            for (const auto& p : login->previous_passwords)
                previous.emplace_back(std::string(p.password.view()), p.replaced_at);
        }
        EXPECT_EQ(previous, c.previous);
    }
}

// Unlike the cases above, this goes through the whole path, from the bytes of an archive to the
// finished items, and so also shows how the rules act together on one entry.
TEST(OnePuxConversion, SampleExportImportsFieldByField) {
    std::ifstream in(std::string(KESTRAVA_SOURCE_DIR) + "/vault-core/tests/data/1pux/sample.1pux",
                     std::ios::binary);
    // If the file cannot be opened this is empty, and the import below fails because no bytes are
    // no archive.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    auto r = parse_1pux_export(bytes, kNow);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->archived, 1u);
    EXPECT_EQ(r->attachments, 1u);
    // Must be a fatal check: the items are taken by index up to 6 from here on.
    ASSERT_EQ(r->items.size(), 7u);

    const Item& mail = r->items[0];
    EXPECT_EQ(mail.title, "Example Mail");
    EXPECT_EQ(mail.notes, "first line\nsecond line");
    EXPECT_EQ(texts(mail.tags), (std::vector<std::string>{"mail", "Personal"}));
    EXPECT_TRUE(mail.favorite);
    EXPECT_EQ(mail.created_at, 1'700'000'000'000);
    EXPECT_EQ(mail.updated_at, 1'700'000'500'000);
    const Login& login = login_of(mail);
    EXPECT_EQ(login.username, "ana@example.com");
    EXPECT_EQ(login.password, "s3cret-Pass");
    // Sites keep their full text, with path and scheme or without either; they are not cut down to
    // the host.
    EXPECT_EQ(texts(login.urls),
              (std::vector<std::string>{"https://mail.example.com/login", "webmail.example.net"}));
    ASSERT_TRUE(login.totp.has_value());
    // The secret is held as decoded bytes, not as Base32 text. Ten bytes correspond to sixteen
    // Base32 characters.
    EXPECT_EQ(login.totp->secret, (SecretBytes{'H', 'e', 'l', 'l', 'o', '!', 0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_TRUE(login.sign_ins.empty());
    // Its history: the one earlier password, replaced at the time written.
    ASSERT_EQ(login.previous_passwords.size(), 1u);
    EXPECT_EQ(login.previous_passwords[0], (PreviousPassword{"old", 1'600'000'000'000}));
    EXPECT_EQ(fields_of(mail), (Fields{{"branch", "4521", kText},
                                       {"Security", "1234", kConcealed},
                                       {"recovery email", "backup@example.com", kEmail}}));

    const Item& generated = r->items[1];
    EXPECT_EQ(generated.title, "Generated password");
    EXPECT_EQ(login_of(generated).password, "gen-9x!Q");
    EXPECT_EQ(generated.created_at, 1'690'000'000'000);
    EXPECT_EQ(generated.updated_at, 1'690'000'000'000);

    const Item& visa = r->items[2];
    const auto& card = std::get<CreditCard>(visa.content);
    EXPECT_EQ(card.cardholder_name, "Ana Souza");
    // The number keeps its spaces; the import does not reduce it to digits.
    EXPECT_EQ(card.number, "4111 1111 1111 1111");
    EXPECT_EQ(card.security_code, "123");
    EXPECT_EQ(card.expiry, (CardExpiry{12, 2027}));
    EXPECT_EQ(card.issuer, "Banco Exemplo");
    // A card slot that nothing filled is an empty string.
    EXPECT_EQ(card.pin, "");
    // A month and year outside the expiry slot becomes text with a two-digit month, a slash and
    // the year.
    EXPECT_EQ(fields_of(visa),
              (Fields{{"valid from", "01/2023", kText}, {"phone (local)", "+55 11 5555-0100", kText}}));
    EXPECT_EQ(texts(visa.tags), (std::vector<std::string>{"finance"}));

    const Item& ana = r->items[3];
    const Identity& person = *std::get<Boxed<Identity>>(ana.content);
    EXPECT_EQ(person.first_name, "Ana");
    EXPECT_EQ(person.middle_name, "M");
    EXPECT_EQ(person.last_name, "Souza");
    EXPECT_EQ(person.email, "ana@example.com");
    EXPECT_EQ(person.phone, "+55 11 5555-0101");
    // The whole address is compared at once, so the empty second line is checked as well. The
    // bytes C3 A3 are "ã" in UTF-8; the literal needs no split here because the "o" after them is
    // not a hex digit.
    EXPECT_EQ(person.address, (Address{"Rua A, 10", "", "S\xC3\xA3o Paulo", "SP", "01000-000", "BR"}));
    // The phone slot already holds the other number, so the mobile one is a field. An identity has
    // no slot for the birth date, which is kept as text.
    EXPECT_EQ(fields_of(ana),
              (Fields{{"birth date", "1990-01-01", kText}, {"mobile", "+55 11 9999-0000", kText}}));

    const Item& deploy = r->items[4];
    const auto& key = std::get<ApiKey>(deploy.content);
    EXPECT_EQ(key.key_id, "svc-deploy");
    EXPECT_EQ(key.secret, "sk_live_abc123");
    EXPECT_EQ(key.host, "api.example.com");
    EXPECT_EQ(key.expires_at, 1'893'456'000'000);
    // Whatever has no slot in an API key stays as a field, here the type.
    EXPECT_EQ(fields_of(deploy), (Fields{{"type", "bearer", kText}}));

    const Item& wifi = r->items[5];
    const auto& net = std::get<Wifi>(wifi.content);
    EXPECT_EQ(net.ssid, "HomeNet");
    EXPECT_EQ(net.password, "wifi-pass");
    EXPECT_EQ(net.security, WifiSecurity::Wpa2);
    EXPECT_EQ(fields_of(wifi), (Fields{{"base station name", "Living room", kText}}));

    const Item& server = r->items[6];
    // A server entry becomes a note, so its user, passwords and addresses are all fields. The
    // passwords must come out concealed and the addresses as Url, since the field's kind is all
    // that still tells them apart.
    EXPECT_TRUE(std::holds_alternative<SecureNote>(server.content));
    EXPECT_EQ(server.notes, "rack 4");
    EXPECT_EQ(fields_of(server), (Fields{{"user", "root", kText},
                                         {"password", "hunter2", kConcealed},
                                         {"URL", "ssh.example.com", kUrl},
                                         {"Admin Console", "https://admin.example.com", kUrl},
                                         {"console password", "adm1n", kConcealed}}));
}

}  // namespace
}  // namespace kestrava::vault::transfer::onepux
