// The details rows: order by kind, masks, notes, labels, dates, field removal and the copy
// action's label.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "command/actions/field_texts.hpp"
#include "command/details/detail_rows.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "locale_guard.hpp"

namespace kestrava::command::details {
namespace {

using namespace command::actions;

using testing_support::LocaleGuard;

// Local time is the system's; these tests pin it to UTC.
struct UtcZone {
    // Two members are needed because an unset TZ and an empty one are different settings; `had`
    // tells the destructor whether to set the variable or remove it.
    std::string saved;
    bool had = false;
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // no longer be valid afterwards.
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) {
            had = true;
            saved = tz;
        }
        setenv("TZ", "UTC", 1);
        // Makes the C library read TZ again; changing the variable alone need not affect later
        // local-time conversions.
        tzset();
    }
    // Runs on every way out of a test, a failed ASSERT included, so the next test gets its own
    // time zone back.
    ~UtcZone() {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

// The user name is filled in whatever the password is, so a test that wants a login without rows
// has to clear it.
vault::Item login(std::string password) {
    vault::Login l;
    l.username = "ana";
    l.password = vault::SecretString(password);
    return vault::new_item(std::move(l), 1'700'000'000'000);
}

vault::Item card(std::string number) {
    vault::CreditCard c;
    c.number = vault::SecretString(number);
    return vault::new_item(std::move(c), 1'700'000'000'000);
}

// Keeps only the code of each row, in order. Two websites would show up as the same number twice.
std::vector<std::uint64_t> codes(const std::vector<DetailRow>& rows) {
    std::vector<std::uint64_t> out;
    for (const auto& r : rows) out.push_back(r.field.code);
    return out;
}

// One dot stands for one character, with at least three and at most twelve: 2 characters give 3
// dots, 5 give 5 and 40 give 12. The accented text is ten bytes long in UTF-8 but five characters,
// so counting bytes would show ten dots.
TEST(DetailRows, ConcealedMasksFollowTheLengthWithinThreeToTwelveDots) {
    LocaleGuard en("en");
    struct Case {
        const char* name;
        std::string secret;
        std::string mask;
    };
    const Case cases[] = {
        {"two characters", "ab", "•••"},
        {"five characters", "abcde", "•••••"},
        {"forty characters", std::string(40, 'x'), "••••••••••••"},
        {"multi-byte characters count once", "ééééé", "•••••"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = detail_row({kFieldPassword, 0}, login(c.secret));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->value.view(), c.mask);
        EXPECT_TRUE(row->concealed);
        EXPECT_TRUE(row->monospace);
        EXPECT_TRUE(row->copyable);
        EXPECT_EQ(row->label, "Password");
    }
}

TEST(DetailRows, CardNumberShowsItsLastFourDigitsAndIssuer) {
    LocaleGuard en("en");
    struct Case {
        const char* name;
        std::string number;
        std::string value;
        std::optional<std::string> note;
    };
    // Blanks in the typed number do not count: both long numbers have 16 digits and get the same
    // grouping with the last four shown. Three digits are too few to show any, so all are masked
    // and no issuer is named.
    const Case cases[] = {
        {"typed with blanks", "4111 1111 1111 1234", "•••• •••• •••• 1234", "Visa"},
        {"three digits", "123", "•••", std::nullopt},
        {"Mastercard", "5500000000000004", "•••• •••• •••• 0004", "Mastercard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = detail_row({kFieldCardNumber, 0}, card(c.number));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->value.view(), c.value);
        EXPECT_EQ(row->note, c.note);
        EXPECT_EQ(row->label, "Number");
    }
}

TEST(DetailRows, WebsitesLoseOneTrailingSlashOnly) {
    LocaleGuard en("en");
    vault::Item item = login("pw");
    auto& l = std::get<vault::Login>(item.content);
    l.urls.push_back("https://x.com//");
    l.urls.push_back("https://y.com/");
    l.urls.push_back("y.com/a");
    const std::string_view want[] = {"https://x.com/", "https://y.com", "y.com/a"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto row = detail_row({kFieldUrl, i}, item);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->value.view(), want[i]);
        EXPECT_TRUE(row->copyable);
        EXPECT_FALSE(row->concealed);
    }
    // The list has three entries, so index 3 is the first one beyond it and yields no row.
    EXPECT_FALSE(detail_row({kFieldUrl, 3}, item));
}

TEST(DetailRows, PasskeyWithoutUserNameShowsItsSiteAndCreationDate) {
    LocaleGuard en("en");
    UtcZone utc;
    vault::Item item = login("pw");
    vault::Passkey key;
    key.rp_id = "example.com";
    // One hour after midnight UTC on March 5. In a zone more than an hour behind UTC the note
    // would name March 4, which is why the test pins the zone.
    key.created_at = vault::days_from_civil(2025, 3, 5) * 86'400'000 + 3'600'000;
    std::get<vault::Login>(item.content).passkeys.push_back(key);
    vault::SignIn method;
    method.provider = "google";
    // The blanks around the account are there to show that the note is trimmed.
    method.account = "  ana@example.com ";
    std::get<vault::Login>(item.content).sign_ins.push_back(method);

    auto row = detail_row({kFieldPasskey, 0}, item);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value.view(), "example.com");
    EXPECT_EQ(row->note, "Created on Mar 5, 2025");
    EXPECT_FALSE(row->copyable);
    auto sign_in = detail_row({kFieldSignIn, 0}, item);
    ASSERT_TRUE(sign_in);
    EXPECT_EQ(sign_in->note, "ana@example.com");
    EXPECT_FALSE(sign_in->copyable);
    EXPECT_FALSE(detail_row({kFieldPasskey, 1}, item));
}

// Compares whole code lists, so a missing, extra or misplaced row fails. Empty values give no row,
// which is why the items are filled in with care.
TEST(DetailRows, KindsListTheirFieldsInOrder) {
    LocaleGuard en("en");
    vault::Identity company;
    company.entity = vault::IdentityEntity::Company;
    company.legal_name = "Acme Ltda";
    company.trade_name = "Acme";
    company.tax_id = "12.345.678/0001-90";
    company.state_registration = "123";
    company.first_name = "Bia";
    company.email = "bia@acme.com";
    company.phone = "+5511987654321";
    company.address.city = "São Paulo";
    vault::Item identity = vault::new_item(vault::Boxed<vault::Identity>(company), 1);
    identity.notes = "n";
    identity.fields.push_back({.label = "Site", .value = "acme.com"});

    vault::Item with_code = login("pw");
    // A default record is enough: its presence alone adds row 30, between the password and the
    // sites.
    std::get<vault::Login>(with_code.content).totp = vault::TotpRecord{};
    std::get<vault::Login>(with_code.content).urls.push_back("a.com");
    with_code.notes = "x";

    vault::Item bare = login("");
    std::get<vault::Login>(bare.content).username = "";

    vault::Item note = vault::new_item(vault::SecureNote{}, 1);
    // A secure note keeps its text in the same member as other items' notes, but the row has code
    // 34 and the label "Note" in place of code 33.
    note.notes = "line one\nline two";

    struct Case {
        const char* name;
        // Points at the items above without copying them, so they have to outlive the table.
        const vault::Item* item;
        std::vector<std::uint64_t> codes;
    };
    const Case cases[] = {
        {"company identity", &identity, {15, 16, 17, 18, 19, 10, 11, 14, 29, 33}},
        {"login with a code", &with_code, {0, 1, 30, 2, 33}},
        {"empty login", &bare, {}},
        {"secure note", &note, {34}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codes(detail_fields_of(*c.item)), c.codes);
    }
    // The positions used below follow the company list above: 4 is code 19, 8 is the custom field
    // 29 and 9 is the notes, 33.
    const auto rows = detail_fields_of(identity);
    EXPECT_EQ(rows[4].value.view(), "Bia");
    EXPECT_EQ(rows[4].label, "Contact");
    EXPECT_EQ(rows[8].label, "Site");
    EXPECT_TRUE(rows[9].multi_line);
    EXPECT_TRUE(rows[9].notes);
    const auto note_rows = detail_fields_of(note);
    EXPECT_TRUE(note_rows[0].multi_line);
    EXPECT_EQ(note_rows[0].label, "Note");
}

// The result says whether the item was changed. False covers both values that may not be removed
// and references to something that is not there.
TEST(DetailRows, RemovingAFieldChangesOnlyRemovableValues) {
    vault::Identity person;
    person.tax_id = "123.456.789-00";
    vault::Item identity = vault::new_item(vault::Boxed<vault::Identity>(person), 1);
    vault::AccountCode code;
    code.email = "ana@example.com";
    code.code = "R1-AAAA";
    vault::Item account = vault::new_item(code, 1);
    vault::Wifi wifi;
    wifi.ssid = "home";
    wifi.security = vault::WifiSecurity::Wpa2;
    vault::Item network = vault::new_item(wifi, 1);
    vault::Item site = login("pw");
    std::get<vault::Login>(site.content).urls.push_back("a.com");

    // Codes 13 and 17 are the same value of the person and the company form.
    {
        // Each removal works on a fresh copy, since the first would leave nothing for the second.
        // The entity was never set on this identity and both codes are accepted, so the removal
        // does not check which form the item has.
        vault::Item a = identity;
        EXPECT_TRUE(remove_field_value(a, {kFieldTaxId, 0}));
        EXPECT_TRUE((*std::get<vault::Boxed<vault::Identity>>(a.content)).tax_id.empty());
        vault::Item b = identity;
        EXPECT_TRUE(remove_field_value(b, {kFieldCompanyId, 0}));
        EXPECT_TRUE((*std::get<vault::Boxed<vault::Identity>>(b.content)).tax_id.empty());
    }
    struct Case {
        const char* name;
        vault::Item item;
        FieldRef field;
        bool changed;
    };
    // Each case owns a copy of its item, so removing the website in one does not affect the others
    // that use the same login.
    Case cases[] = {
        {"account e-mail", account, {kFieldAccount, 0}, false},
        {"account code", account, {kFieldCode, 0}, false},
        {"wi-fi security", network, {kFieldWifiSecurity, 0}, false},
        {"wi-fi name", network, {kFieldSsid, 0}, true},
        {"website beyond the list", site, {kFieldUrl, 1}, false},
        {"website", site, {kFieldUrl, 0}, true},
        {"code without settings", site, {kFieldTotp, 0}, false},
        {"passkey beyond the list", site, {kFieldPasskey, 0}, false},
        {"empty notes", site, {kFieldNotes, 0}, false},
        {"custom field beyond", site, {kFieldCustom, 0}, false},
    };
    // Taken by reference, because the removal has to change the item inside the table for the
    // check after the loop.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(remove_field_value(c.item, c.field), c.changed);
    }
    // Index 5 is the "website" case; inserting a case above it would make this look at another
    // item.
    EXPECT_TRUE(std::get<vault::Login>(cases[5].item.content).urls.empty());
}

TEST(DetailRows, CopyActionLabelLowersOnlyAPlainFirstLetter) {
    struct Case {
        const char* locale;
        const char* label;
        const char* want;
    };
    // The first letter is lowered only when a small letter follows it: "Key ID" becomes "key ID",
    // while "PIN", the single "P" and "2FA code" stay. The accented, Cyrillic and Greek cases need
    // more than ASCII lowering.
    const Case cases[] = {
        {"en", "Password", "Copy password"},
        {"en", "Security code", "Copy security code"},
        {"en", "PIN", "Copy PIN"},
        {"en", "Key ID", "Copy key ID"},
        {"en", "P", "Copy P"},
        {"en", "2FA code", "Copy 2FA code"},
        {"en", "Émail", "Copy émail"},
        {"en", "Пароль", "Copy пароль"},
        {"en", "Σύνθημα", "Copy σύνθημα"},
        {"en", "", "Copy "},
        {"pt-BR", "Senha", "Copiar senha"},
        {"pt-BR", "PIN do cartão", "Copiar PIN do cartão"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.label);
        // Created inside the loop, so each case has its own language and the former one returns
        // before the next.
        LocaleGuard locale(c.locale);
        EXPECT_EQ(copy_action_label(c.label), c.want);
    }
}

TEST(DetailRows, DatesAreTheLocalCalendarDayInEitherLanguage) {
    UtcZone utc;
    // Eleven in the evening UTC, late enough that a zone ahead of UTC would already show March 6.
    const std::int64_t march5 = vault::days_from_civil(2025, 3, 5) * 86'400'000 + 23 * 3'600'000;
    const std::int64_t first = vault::days_from_civil(2024, 12, 1) * 86'400'000;
    EXPECT_EQ(format_time_ms(march5, true), "Mar 5, 2025");
    EXPECT_EQ(format_time_ms(march5, false), "5 de mar. de 2025");
    EXPECT_EQ(format_time_ms(first, true), "Dec 1, 2024");
    // One millisecond before the epoch belongs to the previous day. Division that rounds toward
    // zero would give January 1, 1970.
    EXPECT_EQ(format_time_ms(-1, true), "Dec 31, 1969");
    // Beyond the local-time range the UTC day count still gives a date.
    EXPECT_EQ(format_time_ms(vault::days_from_civil(10000, 1, 2) * 86'400'000, true), "Jan 2, 10000");
    // Overrides the zone within the guard's lifetime; its destructor still restores the setting
    // from before the test.
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
    // 01:00 UTC on March 5 is 22:00 on March 4 in São Paulo, three hours behind, so the printed
    // day must be the local one.
    EXPECT_EQ(format_time_ms(vault::days_from_civil(2025, 3, 5) * 86'400'000 + 3'600'000, true),
              "Mar 4, 2025");
}

}  // namespace
}  // namespace kestrava::command::details
