// The read requests dispatched against a real vault file.
#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include "../../vault-core/tests/db_test_support.hpp"
#include "kestrava/bridge/dispatch.hpp"
#include "kestrava/bridge/item_values.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/totp/totp.hpp"

namespace kestrava::bridge {
namespace {

using vault::Item;
using vault::SecretString;
using vault::db::testing::item_of;

// Lower case and accents dropped, enough for the test's texts.
std::string test_fold(std::string_view text) {
    // Lowering first means the table needs only the small accented letters: "Finanças" becomes
    // "finanças", then "financas".
    std::string out = unicode_lower(text);
    for (auto [from, to] :
         {std::pair<std::string_view, std::string_view>{"é", "e"}, {"ã", "a"}, {"ç", "c"}}) {
        // Replaces one occurrence per turn until none is left. It ends because no replacement
        // contains the text it replaces.
        for (std::size_t at; (at = out.find(from)) != std::string::npos;) out.replace(at, from.size(), to);
    }
    return out;
}

// Every secret the fixture's items hold; no answer may carry one.
const std::vector<std::string> kSecrets = {
    "s3cret-pass",  "old-pass-1",       "4111111111111111", "737",        "9876",
    "api-secret-x", "JBFHX9CSUMMI2IFV", "passkey-private",  "hidden-note"};

// Tests first save items through vault(), then call open(), then send requests with run(). After
// open() the vault belongs to shared_, so later changes must go through shared_->with_unlocked().
class BridgeDispatch : public vault::db::testing::LockedVaultTest {
  protected:
    void SetUp() override {
        // The base fixture has to prepare the vault before it can be unlocked.
        LockedVaultTest::SetUp();
        vault::db::testing::unlock_with_cache_key(vault(), 0x42);
    }

    // A failed ASSERT here returns from save() only; the test is marked as failed but its body
    // carries on.
    void save(const Item& item) { ASSERT_TRUE(vault::db::save_item(vault(), item).has_value()); }

    Item login(std::uint8_t seed, std::string title) {
        Item item = vault::db::testing::sample_login(seed, title);
        item.title = SecretString(title);
        return item;
    }

    // Moves the fixture's vault into the shared one and drops the emptied holder. Call it once,
    // after the last save(), since nothing is left for vault() to return afterwards.
    void open() {
        shared_ = std::make_shared<vault::db::SharedVault>();
        shared_->install(std::move(*vault_));
        vault_.reset();
    }

    // Built anew for each request, yet it hands over the same shared vault and listing cache every
    // time, so lists kept by one request are there for the next.
    DispatchContext context() {
        DispatchContext c;
        c.vault = shared_;
        c.has_local_vault = true;
        c.shortcut = {"Ctrl", "Shift", "\\"};
        c.fold = test_fold;
        c.listing = listing_;
        return c;
    }

    // Dispatches the request and checks the answer as the text that would be written out, not as
    // separate fields. Tests that go through run() therefore get the secrecy check along with
    // their own.
    DispatchOutcome run(const BridgeRequest& request) {
        auto outcome = dispatch_bridge_request(context(), request);
        // Every answer is scanned for the secrets of the vault.
        DispatchOutcome copy{outcome.answer, follow_up::None{}, std::nullopt};
        // Only the answer is scanned. The follow-up is replaced by None because a copy request is
        // meant to carry the secret there, for example "737" for a card's security code.
        const std::string text(write_bridge_message(answer_message(1, copy)).view());
        for (const auto& secret : kSecrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
        return outcome;
    }

    // Gives the failure code, or nothing when the request succeeded, so one call serves both
    // expectations.
    static std::optional<FailureCode> failed(const DispatchOutcome& o) {
        if (auto* f = std::get_if<BridgeFailure>(&o.answer)) return f->code;
        return std::nullopt;
    }
    // Keeps the answer's order, which the ordering checks rely on. If the answer is a failure or
    // another payload, std::get throws and the test fails there.
    static std::vector<std::string> titles(const DispatchOutcome& o) {
        std::vector<std::string> out;
        for (const auto& s : std::get<payload::Items>(std::get<BridgePayload>(o.answer)).items)
            out.push_back(s.title);
        return out;
    }
    static bool truncated(const DispatchOutcome& o) {
        return std::get<payload::Items>(std::get<BridgePayload>(o.answer)).truncated;
    }

    // Null until open() is called.
    std::shared_ptr<vault::db::SharedVault> shared_;
    // One cache lives through the whole test, and GoogleTest builds a new fixture for each test,
    // so no list passes between tests.
    std::shared_ptr<ListingCache> listing_ = make_listing_cache();
};

BridgeRequest request(RequestKind kind) {
    BridgeRequest r;
    r.kind = kind;
    return r;
}
BridgeRequest with_item(RequestKind kind, std::string item) {
    BridgeRequest r = request(kind);
    r.item = std::move(item);
    return r;
}
BridgeRequest search_for(std::string query) {
    BridgeRequest r = request(RequestKind::search);
    r.query = std::move(query);
    return r;
}

// Uses a bare context with no shared vault. has_local_vault alone then separates the two states:
// true reports locked, false reports missing.
TEST_F(BridgeDispatch, StatusAndShowingWorkWithoutAVault) {
    DispatchContext c;
    c.has_local_vault = true;
    c.light_theme = true;
    auto status = dispatch_bridge_request(c, request(RequestKind::status));
    const auto& s = std::get<payload::Status>(std::get<BridgePayload>(status.answer)).status;
    EXPECT_EQ(s.state, VaultState::locked);
    EXPECT_TRUE(s.light_theme);
    c.has_local_vault = false;
    auto missing = dispatch_bridge_request(c, request(RequestKind::status));
    EXPECT_EQ(std::get<payload::Status>(std::get<BridgePayload>(missing.answer)).status.state,
              VaultState::missing);
    // The same flag picks the failure for requests that need items: no_vault without a local
    // vault, locked with one.
    EXPECT_EQ(failed(dispatch_bridge_request(c, search_for(""))), FailureCode::no_vault);
    c.has_local_vault = true;
    // "x" is no valid identifier, yet the answer is locked and not not_found: the vault's state is
    // reported ahead of any fault in the item.
    EXPECT_EQ(failed(dispatch_bridge_request(c, with_item(RequestKind::get_item, "x"))), FailureCode::locked);

    // Showing the application needs no unlocked vault. The answer is a plain Done, and the action
    // itself is left to the follow-up.
    auto app = dispatch_bridge_request(c, request(RequestKind::show_app));
    EXPECT_TRUE(std::holds_alternative<payload::Done>(std::get<BridgePayload>(app.answer)));
    EXPECT_TRUE(std::holds_alternative<follow_up::ShowApp>(app.follow_up));

    struct Case {
        const char* url;
        bool kept;
    };
    // An address that is not kept does not fail the request: the follow-up is still ShowPage, only
    // without a page. Of these cases, the https and http ones are kept.
    for (const Case& page :
         {Case{"https://a.example/x", true}, Case{"http://b.example", true}, Case{"ftp://a.example", false},
          Case{"file:///etc", false}, Case{"not a url", false}}) {
        BridgeRequest r = request(RequestKind::show_page);
        r.url = page.url;
        auto out = dispatch_bridge_request(c, r);
        ASSERT_TRUE(std::holds_alternative<BridgePayload>(out.answer));
        const auto& show = std::get<follow_up::ShowPage>(out.follow_up);
        EXPECT_EQ(show.page.has_value(), page.kept) << page.url;
    }
}

TEST_F(BridgeDispatch, SearchOrdersCapsAndMatchesWordsTagsAndSites) {
    // Makes 51 logins, one more than an answer holds. The letter repeats every 26, giving "Item
    // a100" for 0, "Item a126" for 26 and "Item y150" for 50, so the order of saving differs from
    // the order of titles.
    for (std::uint8_t i = 0; i < 51; ++i)
        save(login(i, "Item " + std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(100 + i)));
    Item bank = login(60, "Banco Estrela");
    // The word is in the tag and not in the title, so a match on it proves that tags are searched.
    bank.tags.push_back(SecretString("Finanças"));
    save(bank);
    Item mail = login(61, "mail");
    std::get<vault::Login>(mail.content).urls = {SecretString("https://post.example.org/in")};
    save(mail);
    Item archived = login(62, "Arquivado Café");
    archived.archived_at = 5;
    save(archived);
    // Shares "Café" with the archived login, so the "cafe" search below shows that trashed items
    // are left out while archived ones stay.
    Item trashed = login(63, "Lixo Café");
    save(trashed);
    ASSERT_TRUE(vault::db::mark_item_trashed(vault(), trashed.id, 9).has_value());
    // Also contains "Cafe" but is a Wifi item, a kind the search does not list.
    Item wifi = vault::new_item(vault::Wifi{SecretString("Cafe Net"), SecretString("w"), std::nullopt}, 1);
    wifi.id = item_of(64);
    save(wifi);
    open();

    // A query of spaces has no words and so matches every listed item: 51 generated logins plus
    // three others make 54, cut to 50.
    auto all = run(search_for("  "));
    ASSERT_EQ(titles(all).size(), 50u);
    EXPECT_TRUE(truncated(all));
    EXPECT_EQ(titles(all).front(), "Arquivado Café");  // lowered titles, archived items included
    EXPECT_EQ(titles(all)[1], "Banco Estrela");

    // Words match in any order and any case.
    EXPECT_EQ(titles(run(search_for("ESTRELA banco"))), std::vector<std::string>{"Banco Estrela"});
    // Query and tag are both folded, so the plain "c" finds the "ç".
    EXPECT_EQ(titles(run(search_for("financas"))), std::vector<std::string>{"Banco Estrela"});
    // This text appears only in the login's address, which shows that sites are searched too.
    EXPECT_EQ(titles(run(search_for("post.example"))), std::vector<std::string>{"mail"});
    EXPECT_EQ(titles(run(search_for("cafe"))), std::vector<std::string>{"Arquivado Café"});

    // "item" matches the 51 generated logins: 50 and truncated.
    auto items = run(search_for("item"));
    EXPECT_EQ(titles(items).size(), 50u);
    EXPECT_TRUE(truncated(items));
}

// The lists are kept between requests only while the vault is unchanged: a saved item, a
// trashed one and a newly cached icon show in the next answer, and emptying the cache (as a
// lock does) changes no answer.
TEST_F(BridgeDispatch, ListsFollowEveryChangeOfTheVault) {
    Item mail = login(1, "Mail");
    std::get<vault::Login>(mail.content).urls = {SecretString("https://mail.example/in")};
    save(mail);
    open();
    BridgeRequest suggest = request(RequestKind::suggest);
    // The path differs from the saved "/in"; the suggestion rests on the site and not on the whole
    // address.
    suggest.url = "https://mail.example/login";
    // Sends the request again on each call and writes the icon's presence into the text, so one
    // comparison covers titles, order and icons.
    const auto suggested = [&] {
        auto o = run(suggest);
        std::vector<std::string> out;
        for (const auto& s : std::get<payload::Suggestions>(std::get<BridgePayload>(o.answer)).logins)
            out.push_back(s.title + (s.icon ? " with icon" : ""));
        return out;
    };
    // These two requests come before any change so that there are kept lists that could go stale.
    EXPECT_EQ(titles(run(search_for("mail"))), std::vector<std::string>{"Mail"});
    EXPECT_EQ(suggested(), std::vector<std::string>{"Mail"});

    Item webmail = login(2, "Webmail");
    std::get<vault::Login>(webmail.content).urls = {SecretString("https://mail.example")};
    // The vault has moved into shared_, so the change is made there. A failed save returns at once
    // and no icon is stored.
    auto changed = shared_->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        if (auto r = vault::db::save_item(v, webmail); !r) return r;
        vault::SiteIcon icon;
        icon.site = "mail.example";
        icon.media_type = "image/png";
        icon.data = {1};
        return vault::db::store_site_icon(v, icon);
    });
    ASSERT_TRUE(changed);
    EXPECT_EQ(titles(run(search_for("mail"))), (std::vector<std::string>{"Mail", "Webmail"}));
    // "Mail" was not saved again, yet it gains the icon because both logins are on mail.example.
    // The kept lists must therefore follow icon changes as well as item changes.
    EXPECT_EQ(suggested(), (std::vector<std::string>{"Mail with icon", "Webmail with icon"}));

    ASSERT_TRUE(shared_->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::mark_item_trashed(v, mail.id, 9); }));
    EXPECT_EQ(titles(run(search_for("mail"))), std::vector<std::string>{"Webmail"});
    // From here the lists have to be built again from the vault, and must equal those answered
    // from the cache.
    clear_listing_cache(*listing_);
    EXPECT_EQ(titles(run(search_for("mail"))), std::vector<std::string>{"Webmail"});
    EXPECT_EQ(suggested(), std::vector<std::string>{"Webmail with icon"});
}

TEST_F(BridgeDispatch, ExactlyFiftyMatchesAreNotTruncated) {
    // The other side of the limit: 50 matches fill the answer exactly, while the 51 of the earlier
    // test are cut.
    for (std::uint8_t i = 0; i < 50; ++i) save(login(i, "Conta " + std::to_string(i)));
    // Makes 51 items in the vault but not 51 matches, so truncation has to count matches only.
    save(login(70, "Outro"));
    open();
    auto out = run(search_for("conta"));
    EXPECT_EQ(titles(out).size(), 50u);
    EXPECT_FALSE(truncated(out));
}

TEST_F(BridgeDispatch, ItemsAndCopiesNeverShowConcealedValues) {
    Item mail = login(1, "Mail");
    // A reference into the item, so the changes below must be made before save(mail).
    auto& l = std::get<vault::Login>(mail.content);
    l.password = SecretString("s3cret-pass");
    // The text is secret but the time beside it is not; get_item returns the time alone.
    l.previous_passwords.push_back({SecretString("old-pass-1"), 1600000000000});
    l.totp = vault::TotpRecord{vault::SecretBytes{'H', 'e', 'l', 'l', 'o', '!', 0xde, 0xad, 0xbe, 0xef}, 30,
                               vault::TotpAlgorithm::Sha1, 6};
    vault::Passkey passkey;
    passkey.credential_id = vault::SecretBytes{1};
    passkey.rp_id = SecretString("mail.example");
    passkey.private_key =
        vault::SecretBytes{'p', 'a', 's', 's', 'k', 'e', 'y', '-', 'p', 'r', 'i', 'v', 'a', 't', 'e'};
    l.passkeys.push_back(passkey);
    mail.fields.push_back(
        {SecretString("Recovery"), SecretString("hidden-note"), vault::CustomFieldKind::Concealed});
    // Takes index 1 among the custom fields. Being empty, it is left out of the item, and copying
    // custom 1 gives not_found.
    mail.fields.push_back({SecretString("Empty"), SecretString(""), vault::CustomFieldKind::Text});
    save(mail);

    vault::CreditCard card;
    // The spaces and small letters are deliberate: the subtitle and the copied name are both
    // expected as "ANA LIMA".
    card.cardholder_name = SecretString("  ana lima ");
    card.number = SecretString("4111111111111111");
    card.security_code = SecretString("737");
    card.pin = SecretString("9876");
    card.expiry = vault::CardExpiry{7, 2031};
    Item card_item = vault::new_item(std::move(card), 1);
    card_item.id = item_of(2);
    save(card_item);

    vault::ApiKey key;
    key.key_id = SecretString("kid");
    key.secret = SecretString("api-secret-x");
    key.expires_at = 1893456000000;  // 2030-01-01T00:00:00Z
    Item key_item = vault::new_item(std::move(key), 1);
    key_item.id = item_of(3);
    save(key_item);

    vault::Identity person;
    person.first_name = SecretString("Ana");
    person.last_name = SecretString("Lima");
    person.address.line1 = SecretString("Rua 1");
    person.address.city = SecretString("Recife");
    person.address.region = SecretString("PE");
    person.address.country = SecretString("Brasil");
    Item identity = vault::new_item(vault::Boxed<vault::Identity>(std::move(person)), 1);
    identity.id = item_of(4);
    save(identity);

    // Search lists archived items, but get_item and copy_field treat them as not found.
    Item archived = login(5, "Old");
    archived.archived_at = 3;
    save(archived);
    Item trashed = login(6, "Gone");
    save(trashed);
    ASSERT_TRUE(vault::db::mark_item_trashed(vault(), trashed.id, 9).has_value());
    Item wifi = vault::new_item(vault::Wifi{SecretString("net"), SecretString("w"), std::nullopt}, 1);
    wifi.id = item_of(7);
    save(wifi);
    open();

    const std::string mail_id = vault::item_id_text(mail.id);
    auto got = run(with_item(RequestKind::get_item, mail_id));
    // Refers into got.answer, so got has to outlive every check made through item.
    const BridgeItem& item = std::get<payload::Item>(std::get<BridgePayload>(got.answer)).item;
    ASSERT_EQ(item.fields.size(), 4u);  // username, password, url 0, concealed custom; the empty one left out
    EXPECT_EQ(item.fields[1].key.kind, FieldKind::password);
    EXPECT_TRUE(item.fields[1].concealed);
    // A concealed field is listed without its value, which tells the reader that a password
    // exists. The text itself is obtained with copy_field.
    EXPECT_FALSE(item.fields[1].value);
    // The index counts within one kind: this is the fourth field of the item but the first custom
    // one, hence 0.
    EXPECT_EQ(item.fields[3].key, (BridgeField{FieldKind::custom, 0}));
    EXPECT_EQ(item.fields[3].label, "Recovery");
    EXPECT_TRUE(item.has_totp);
    EXPECT_EQ(item.previous_passwords, std::vector<std::uint64_t>{1600000000000});
    ASSERT_EQ(item.passkeys.size(), 1u);
    // Base64url without padding: the single byte 0x01 splits into 000000 and 010000, which are "A"
    // and "Q".
    EXPECT_EQ(item.passkeys[0].credential, "AQ");

    // The identifier's other forms name the same item.
    std::string upper = unicode_upper(mail_id);
    std::string bare = mail_id;
    // Without its hyphens the identifier is 32 digits. The substr(1) used further down leaves 31,
    // which no longer names an item.
    std::erase(bare, '-');
    for (const std::string& form : {upper, bare, "{" + mail_id + "}", "urn:uuid:" + mail_id}) {
        EXPECT_FALSE(failed(run(with_item(RequestKind::get_item, form)))) << form;
    }
    // Malformed, archived, trashed, of an unlisted kind or never saved: all give the same code, so
    // the answer does not reveal which it was.
    for (const std::string& gone :
         {std::string("not-a-uuid"), bare.substr(1), vault::item_id_text(archived.id),
          vault::item_id_text(trashed.id), vault::item_id_text(wifi.id), vault::item_id_text(item_of(99))}) {
        EXPECT_EQ(failed(run(with_item(RequestKind::get_item, gone))), FailureCode::not_found) << gone;
    }

    auto card_got = run(with_item(RequestKind::get_item, vault::item_id_text(card_item.id)));
    const BridgeItem& card_bridge = std::get<payload::Item>(std::get<BridgePayload>(card_got.answer)).item;
    // The brand is worked out from the number, whose leading 4 marks a Visa card, while run()
    // checks that the full number stays out of the answer.
    EXPECT_EQ(card_bridge.card_brand, CardBrand::visa);
    auto summaries = run(search_for("ana"));
    ASSERT_FALSE(titles(summaries).empty());
    bool card_seen = false;
    // Other items may match "ana" too, so the card is looked up by its identifier and not by
    // position.
    for (const auto& s : std::get<payload::Items>(std::get<BridgePayload>(summaries.answer)).items) {
        if (s.id == vault::item_id_text(card_item.id)) {
            card_seen = true;
            // Only the last four digits are shown, after the name is trimmed and put in capitals.
            EXPECT_EQ(s.subtitle, "ANA LIMA •••• 1111");
        }
    }
    EXPECT_TRUE(card_seen);

    // An empty value means that the copy must fail with not_found; concealed is then not looked
    // at.
    struct Copy {
        std::string item;
        BridgeField field;
        std::optional<std::string> value;
        bool concealed;
    };
    const std::string card_id = vault::item_id_text(card_item.id), key_id = vault::item_id_text(key_item.id),
                      identity_id = vault::item_id_text(identity.id);
    // Besides plain copies, the rows cover an index past the end (url 1), a field of another kind
    // of item (a login's cardNumber) and one left unset (legalName). Others fix the formats:
    // expiry {7, 2031} becomes "07/2031", and the address puts street, "city - region" and country
    // on separate lines.
    const Copy copies[] = {
        {mail_id, {FieldKind::username, 0}, "user1", false},
        {mail_id, {FieldKind::password, 0}, "s3cret-pass", true},
        {mail_id, {FieldKind::previousPassword, 0}, "old-pass-1", true},
        {mail_id, {FieldKind::url, 0}, "https://example.com/1", false},
        {mail_id, {FieldKind::url, 1}, std::nullopt, false},
        {mail_id, {FieldKind::custom, 0}, "hidden-note", true},
        {mail_id, {FieldKind::custom, 1}, std::nullopt, false},
        {mail_id, {FieldKind::cardNumber, 0}, std::nullopt, false},
        {card_id, {FieldKind::cardNumber, 0}, "4111111111111111", true},
        {card_id, {FieldKind::cardholderName, 0}, "ANA LIMA", false},
        {card_id, {FieldKind::cardExpiry, 0}, "07/2031", false},
        {card_id, {FieldKind::securityCode, 0}, "737", true},
        {key_id, {FieldKind::expiresOn, 0}, "2030-01-01", false},
        {key_id, {FieldKind::apiSecret, 0}, "api-secret-x", true},
        {identity_id, {FieldKind::fullName, 0}, "Ana Lima", false},
        {identity_id, {FieldKind::address, 0}, "Rua 1\nRecife - PE\nBrasil", false},
        {identity_id, {FieldKind::legalName, 0}, std::nullopt, false},
        {vault::item_id_text(archived.id), {FieldKind::username, 0}, std::nullopt, false},
    };
    for (const auto& c : copies) {
        BridgeRequest r = with_item(RequestKind::copy_field, c.item);
        r.field = c.field;
        auto out = run(r);
        // kFieldKinds is indexed by the enum's value, so its names must stay in the order of
        // FieldKind.
        const auto label = c.item + " " + std::string(kFieldKinds[static_cast<std::size_t>(c.field.kind)]);
        if (!c.value) {
            EXPECT_EQ(failed(out), FailureCode::not_found) << label;
            continue;
        }
        ASSERT_FALSE(failed(out)) << label;
        // The text travels in the follow-up, apart from the answer. For the rows holding a listed
        // secret, run() has already checked that the answer does not repeat it.
        const auto& copy = std::get<follow_up::Copy>(out.follow_up);
        EXPECT_EQ(copy.text.view(), *c.value) << label;
        // The flag goes with the text, so whoever performs the copy can tell a password from a
        // user name.
        EXPECT_EQ(copy.concealed, c.concealed) << label;
    }

    auto code = run(with_item(RequestKind::copy_totp, mail_id));
    const auto& copy = std::get<follow_up::Copy>(code.follow_up);
    EXPECT_TRUE(copy.concealed);
    // The code depends on the current time, so only its length is checked, against the 6 digits
    // set in the record above.
    EXPECT_EQ(copy.text.size(), 6u);
    // A card has no one-time code, and that is reported as not_found, like a missing item.
    EXPECT_EQ(failed(run(with_item(RequestKind::copy_totp, card_id))), FailureCode::not_found);
    EXPECT_EQ(failed(run(with_item(RequestKind::copy_totp, vault::item_id_text(archived.id)))),
              FailureCode::not_found);
}

}  // namespace
}  // namespace kestrava::bridge

namespace kestrava::bridge {
namespace {

// Each case pairs a vault error with the code and detail sent in the answer and with the exact
// text expected on stderr. An empty line means that nothing may be logged.
TEST(BridgeFailureOf, MapsVaultFailuresAndLogsOnlyTheUnexpected) {
    struct Case {
        vault::VaultError error;
        FailureCode code;
        std::string detail;
        std::string line;
    };
    // The two invalid_input cases share a code, so the detail has to name the input at fault. The
    // database error works the other way: its message goes to stderr and the detail stays empty,
    // so the answer does not carry "disk I/O error".
    const Case cases[] = {
        {vault::VaultError::WrongPassword, FailureCode::wrong_password, "", ""},
        {vault::VaultError::Locked, FailureCode::locked, "", ""},
        {vault::VaultError::AlreadyExists, FailureCode::vault_exists, "", ""},
        {vault::VaultError::item_not_found(vault::ItemId{}), FailureCode::not_found, "", ""},
        {vault::VaultError::InvalidSecretKey, FailureCode::invalid_input, "secretKey", ""},
        {vault::VaultError::InvalidRecoveryCode, FailureCode::invalid_input, "recoveryCode", ""},
        {vault::VaultError::database("disk I/O error"), FailureCode::internal, "",
         "kestrava: vault error: disk I/O error\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        const BridgeFailure f = bridge_failure_of(c.error);
        // Reading the captured text also ends the capture, so each case starts its own, before the
        // call that may log.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.detail, c.detail);
    }
}

}  // namespace
}  // namespace kestrava::bridge
