/*
 * Checks what happens when a draft changes its kind. change_draft_kind builds a draft of the new
 * kind, moves over the values that have a place there, and returns it with a list of what was
 * lost, so the user can be warned. That list mixes DraftField and CarrySource codes as plain
 * bytes, in a fixed order that the tests compare exactly. The label functions turn such codes into
 * text keys. Some tests change the kind back again to show what a round trip keeps.
 */
#include "kestrava/vault/draft/draft_kinds.hpp"

#include <gtest/gtest.h>

using namespace kestrava::vault;

namespace {

const DraftContext kKindsContext{"BR", true};
// These two overloads bring both enums to the same byte type, so that one expected list can hold
// codes of either.
constexpr std::uint8_t S(DraftField f) {
    return static_cast<std::uint8_t>(f);
}
constexpr std::uint8_t S(CarrySource s) {
    return static_cast<std::uint8_t>(s);
}
std::string field_text(const Draft& d, DraftField f) {
    return std::string(draft_field_text(d, f));
}

Draft login_draft() {
    Draft d = new_draft(kKindLogin, kKindsContext);
    d.title = "My title";
    set_draft_field(d, DraftField::Username, " bob ");
    set_draft_field(d, DraftField::Password, "pw");
    set_draft_field(d, DraftField::Totp, "JBSWY3DP");
    set_draft_field(d, DraftField::Notes, "notes");
    d.urls = {"https://www.Example.com/login", " ", "other.org"};
    d.fields.push_back({"L", "V", true});
    d.tags.emplace_back("t");
    return d;
}

Draft person_draft(const char* first, const char* middle, const char* last) {
    Draft d = new_draft(kKindIdentity, kKindsContext);
    set_draft_field(d, DraftField::FirstName, first);
    set_draft_field(d, DraftField::MiddleName, middle);
    set_draft_field(d, DraftField::LastName, last);
    return d;
}

}  // namespace

TEST(DraftKinds, RowsAndLabels) {
    EXPECT_EQ(draft_fields_for_kind(kKindLogin, false), (std::vector<std::uint8_t>{0, 1, 2, 34, 35, 36, 37}));
    // The company flag changes both the rows and their order: row 16 moves up, row 15 goes and
    // rows 23 to 25 come in.
    EXPECT_EQ(draft_fields_for_kind(kKindIdentity, true),
              (std::vector<std::uint8_t>{32, 23, 24, 16, 25, 31, 13, 14, 17, 18, 19, 20, 21, 22, 37}));
    EXPECT_EQ(draft_fields_for_kind(kKindIdentity, false),
              (std::vector<std::uint8_t>{32, 31, 13, 14, 16, 15, 17, 18, 19, 20, 21, 22, 37}));
    // A kind number outside the known ones falls back to the Wi-Fi rows, so the lookup gives a
    // usable list for it too.
    EXPECT_EQ(draft_fields_for_kind(9, false), draft_fields_for_kind(kKindWifi, false));
    EXPECT_EQ(draft_fields_for_kind(kKindAccount, false), (std::vector<std::uint8_t>{37}));
    EXPECT_EQ(draft_field_label(16, false), "fields.taxId");
    // One field code has two labels: the same stored value is shown as a company id when the flag
    // is set.
    EXPECT_EQ(draft_field_label(16, true), "fields.companyId");
    EXPECT_EQ(draft_field_label(5, false), "form.cardholderName");
    EXPECT_EQ(draft_field_label(30, false), "fields.ssid");
    EXPECT_EQ(carry_source_label(31), "fields.url");
    EXPECT_EQ(carry_source_label(33), "fields.address");
}

TEST(DraftKinds, LoginToOtherKinds) {
    struct Case {
        const char* name;
        std::uint8_t kind;
        std::vector<std::uint8_t> lost;
    };
    // The more places the new kind has, the shorter the list. An API key takes the user name,
    // password and site, Wi-Fi has no place for sites, and a note takes none of them. The one-time
    // code is lost in all three.
    const Case cases[] = {
        {"api key", kKindApiKey, {S(DraftField::Totp)}},
        {"wifi", kKindWifi, {S(CarrySource::AllSiteLines), S(DraftField::Totp)}},
        {"note",
         kKindSecureNote,
         {S(DraftField::Username), S(DraftField::Password), S(CarrySource::AllSiteLines),
          S(DraftField::Totp)}},
    };
    const Draft old = login_draft();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto change = change_draft_kind(old, c.kind);
        EXPECT_EQ(change.lost, c.lost);
        EXPECT_EQ(change.draft.kind, c.kind);
        // Title, notes, custom fields and tags belong to no single kind, so they must arrive
        // unchanged and are never listed as lost here.
        EXPECT_EQ(change.draft.title.view(), "My title");
        EXPECT_EQ(field_text(change.draft, DraftField::Notes), "notes");
        EXPECT_EQ(change.draft.fields, old.fields);
        EXPECT_EQ(change.draft.tags, old.tags);
    }
    const auto api = change_draft_kind(old, kKindApiKey).draft;
    // Values are trimmed when they move, so " bob " arrives as "bob".
    EXPECT_EQ(field_text(api, DraftField::KeyId), "bob");
    EXPECT_EQ(field_text(api, DraftField::ApiSecret), "pw");
    EXPECT_EQ(field_text(api, DraftField::Host), "example.com");
    const auto wifi = change_draft_kind(old, kKindWifi).draft;
    EXPECT_EQ(field_text(wifi, DraftField::Ssid), "bob");
    EXPECT_EQ(field_text(wifi, DraftField::Password), "pw");
}

TEST(DraftKinds, LoginLosesItsOwnValuesVisibly) {
    Login l;
    l.password = "pw";
    l.passkeys.push_back(Passkey{});
    l.sign_ins.push_back({"google", "a"});
    l.previous_passwords.push_back({"old", 1});
    l.password_recipe = PasswordRecipe{};
    Item item = new_item(l, 0);
    const Draft d = draft_from_item(item, kKindsContext);
    const auto change = change_draft_kind(d, kKindSecureNote);
    // Besides the password, the list names things that are no text field: passkeys, sign-ins,
    // history and the generator recipe. Each is listed because this item has it.
    EXPECT_EQ(change.lost,
              (std::vector<std::uint8_t>{S(DraftField::Password), S(CarrySource::Passkeys),
                                         S(CarrySource::SignInMethods), S(CarrySource::PreviousPasswords),
                                         S(CarrySource::PasswordRecipe)}));
    // Deleting the passkeys in the form first means there is nothing left to warn about.
    Draft without = d;
    without.kept_passkeys.clear();
    without.kept_sign_ins.clear();
    // Wi-Fi has a password of its own, so the password moves over and is not listed. Clearing the
    // kept lists silences passkeys and sign-ins, but the history and recipe are still reported.
    const auto quieter = change_draft_kind(without, kKindWifi);
    EXPECT_EQ(quieter.lost,
              (std::vector<std::uint8_t>{S(CarrySource::PreviousPasswords), S(CarrySource::PasswordRecipe)}));
    EXPECT_EQ(carry_source_label(S(CarrySource::Passkeys)), "form.passkeys");

    // Back to a login: passkeys and sign-ins are gone, the history still comes from the item.
    const auto back = change_draft_kind(change.draft, kKindLogin);
    const auto saved = item_from_draft(back.draft, item, 10);
    ASSERT_TRUE(saved);
    const auto& s = std::get<Login>(saved->content);
    EXPECT_TRUE(s.passkeys.empty());
    EXPECT_TRUE(s.sign_ins.empty());
    EXPECT_EQ(s.previous_passwords.size(), 2u);  // "old" and the password the change dropped
}

TEST(DraftKinds, AccountCodeLossIsListed) {
    const Item item = new_item(AccountCode{"me@example.com", "C1-XXXX"}, 0);
    const Draft d = draft_from_item(item, kKindsContext);
    EXPECT_EQ(change_draft_kind(d, kKindSecureNote).lost,
              (std::vector<std::uint8_t>{S(CarrySource::AccountCode)}));
    // A new account draft holds no code yet, so there is nothing to lose and the list is empty.
    EXPECT_TRUE(change_draft_kind(new_draft(kKindAccount, kKindsContext), kKindLogin).lost.empty());
}

TEST(DraftKinds, NamesMoveBetweenIdentityAndCard) {
    const Draft p = person_draft(" ann", "", "van  der\tberg ");
    const auto card = change_draft_kind(p, kKindCreditCard);
    EXPECT_TRUE(card.lost.empty());
    // Each name part is trimmed, the empty middle name is skipped without leaving a double space,
    // and the result is in capitals. The double space and the tab inside the last name stay as
    // typed.
    EXPECT_EQ(field_text(card.draft, DraftField::CardholderName), "ANN VAN  DER\tBERG");
    const auto back = change_draft_kind(card.draft, kKindIdentity);
    // The way back has just one line to split: the first word becomes the first name and the rest
    // the last name, with inner white space reduced to single spaces. The round trip is therefore
    // not exact, yet nothing is reported as lost.
    EXPECT_EQ(field_text(back.draft, DraftField::FirstName), "ANN");
    EXPECT_EQ(field_text(back.draft, DraftField::MiddleName), "");
    EXPECT_EQ(field_text(back.draft, DraftField::LastName), "VAN DER BERG");
    EXPECT_EQ(back.lost, std::vector<std::uint8_t>{});

    const auto one = change_draft_kind(change_draft_kind(person_draft("Cher", "", ""), kKindCreditCard).draft,
                                       kKindIdentity);
    EXPECT_EQ(field_text(one.draft, DraftField::FirstName), "CHER");
    // With a single word there is no last name, and it must be absent from the map rather than
    // stored as empty text.
    EXPECT_FALSE(one.draft.values.contains(DraftField::LastName));

    Draft company = person_draft("A", "", "");
    // The flag stops the name from moving to the card, so it is reported as lost instead. Street
    // and city are reported together as one address entry.
    company.is_company = true;
    set_draft_field(company, DraftField::Line1, "Street 1");
    set_draft_field(company, DraftField::City, " Town ");
    const auto lost = change_draft_kind(company, kKindCreditCard);
    EXPECT_EQ(lost.lost, (std::vector<std::uint8_t>{S(CarrySource::FullName), S(CarrySource::Address)}));
    EXPECT_FALSE(lost.draft.values.contains(DraftField::CardholderName));
}

TEST(DraftKinds, CardToLoginLosesEverything) {
    Draft c = new_draft(kKindCreditCard, kKindsContext);
    set_draft_field(c, DraftField::CardIssuer, "Bank");
    set_draft_field(c, DraftField::CardholderName, "ANN");
    set_draft_field(c, DraftField::CardNumber, "4111");
    // A value of blanks does not count as something to lose, so the PIN is missing from the
    // expected list.
    set_draft_field(c, DraftField::Pin, "  ");
    const auto change = change_draft_kind(c, kKindLogin);
    EXPECT_EQ(change.lost,
              (std::vector<std::uint8_t>{S(DraftField::CardIssuer), S(DraftField::CardholderName),
                                         S(DraftField::CardNumber)}));
    // A card has no site to give, and the new login still starts with its one blank line.
    ASSERT_EQ(change.draft.urls.size(), 1u);
    EXPECT_EQ(change.draft.urls[0].view(), "");
}

TEST(DraftKinds, ApiKeyHostBecomesSiteLine) {
    Draft k = new_draft(kKindApiKey, kKindsContext);
    set_draft_field(k, DraftField::Host, "api.example.com");
    set_draft_field(k, DraftField::ExpiresOn, "2030-01-01");
    const auto change = change_draft_kind(k, kKindLogin);
    ASSERT_EQ(change.draft.urls.size(), 1u);
    // The host fills the login's first line as it is, with no scheme added and no blank line in
    // front of it.
    EXPECT_EQ(change.draft.urls[0].view(), "api.example.com");
    EXPECT_EQ(change.lost, (std::vector<std::uint8_t>{S(DraftField::ExpiresOn)}));

    Draft blank_sites = new_draft(kKindLogin, kKindsContext);
    blank_sites.urls = {" ", ""};
    const auto to_key = change_draft_kind(blank_sites, kKindApiKey);
    // Site lines that hold nothing but blanks are neither reported as lost nor turned into an
    // empty host.
    EXPECT_TRUE(to_key.lost.empty());
    EXPECT_FALSE(to_key.draft.values.contains(DraftField::Host));
}

TEST(DraftKinds, PhoneRegionResets) {
    Draft d = person_draft("A", "", "");
    d.phone_region = "US";
    // The draft is rebuilt even when the kind stays the same, so a region set by hand goes back to
    // the one from the context.
    EXPECT_EQ(change_draft_kind(d, kKindIdentity).draft.phone_region, "BR");
}
