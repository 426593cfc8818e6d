// Field texts, their toasts and the short date labels, over items built in code.
#include <gtest/gtest.h>

#include "command/actions/field_labels.hpp"
#include "command/actions/field_texts.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command::actions {
namespace {

// Switches the program-wide locale for one scope. `saved` is initialized before the constructor
// body sets the new tag, so it holds the earlier locale, and the destructor puts that back even
// when an ASSERT leaves the test early.
struct Locale {
    explicit Locale(std::string tag) : saved(i18n::current_locale()) {
        i18n::set_current_locale(std::move(tag));
    }
    ~Locale() { i18n::set_current_locale(saved); }
    std::string saved;
};

// A fixed number instead of the current time keeps the items the same from run to run.
vault::Item item_of(vault::ItemContent content) {
    return vault::new_item(std::move(content), 1'700'000'000'000);
}

TEST(ShortDateLabel, BothLanguagesAroundTheEpoch) {
    struct Case {
        const char* name;
        std::int64_t millis;
        const char* english;
        const char* portuguese;
    };
    // Negative times need rounding down to the day: -1 divided by 86,400,000 truncates to day 0,
    // which would give Jan 1, 1970 instead of Dec 31, 1969. Exactly -86,400,000 is the first
    // millisecond of that same day. The last case is day -719,893, which is 365 days before
    // January 1 of year 0, so the year printed is -1.
    const Case cases[] = {
        {"the epoch", 0, "Jan 1, 1970", "1 de jan. de 1970"},
        {"one millisecond before", -1, "Dec 31, 1969", "31 de dez. de 1969"},
        {"a day starts at midnight UTC", -86'400'000, "Dec 31, 1969", "31 de dez. de 1969"},
        {"5 March 2024, last millisecond", 1'709'683'199'999, "Mar 5, 2024", "5 de mar. de 2024"},
        {"leap day 2000", 951'782'400'000, "Feb 29, 2000", "29 de fev. de 2000"},
        {"before the year 0", -62'198'755'200'000, "Jan 1, -1", "1 de jan. de -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(short_date_label(c.millis, true), c.english);
        EXPECT_EQ(short_date_label(c.millis, false), c.portuguese);
    }
    // Created after the loop, since the calls there name the language themselves; only the call
    // without a flag follows the locale.
    Locale pt("pt-BR");
    EXPECT_EQ(short_date_label(0), "1 de jan. de 1970");
}

TEST(FieldLabels, WifiSecurityAndJoining) {
    Locale en("en");
    EXPECT_EQ(wifi_security_label(0), "WPA2");
    EXPECT_EQ(wifi_security_label(2), "WEP");
    EXPECT_EQ(wifi_security_label(3), "No password");
    // A value beyond the known ones gets the same label as 3 instead of failing.
    EXPECT_EQ(wifi_security_label(9), "No password");
    EXPECT_EQ(join_non_empty("", "Lisbon"), "Lisbon");
    // The separator appears only when both parts have text, so one empty part leaves no stray
    // comma.
    EXPECT_EQ(join_non_empty("Main St 1", "Lisbon"), "Main St 1, Lisbon");
    EXPECT_EQ(join_non_empty("", ""), "");
}

TEST(FieldText, ByKindAndField) {
    Locale en("en");
    vault::Login login;
    login.username = "ana";
    login.password = "s3cret";
    login.urls.push_back("a.example");
    login.urls.push_back("b.example");
    vault::Item login_item = item_of(login);
    login_item.notes = "my notes";
    // The order matters to the cases below: index 0 is the concealed field and index 1 the text
    // field.
    login_item.fields.push_back({"PIN", "1234", vault::CustomFieldKind::Concealed});
    login_item.fields.push_back({"Floor", "3", vault::CustomFieldKind::Text});

    vault::CreditCard card;
    // The outer spaces check trimming, and the ø checks that upper case works beyond ASCII.
    card.cardholder_name = "  ana søberg ";
    card.number = "4111111111111111";
    card.expiry = vault::CardExpiry{7, 2027};
    const vault::Item card_item = item_of(card);
    vault::CreditCard bare_card;
    bare_card.number = "5500";
    const vault::Item bare_card_item = item_of(bare_card);

    vault::Identity person;
    person.first_name = "Ana";
    person.last_name = "Lima";
    // One stored value is read through two fields: as the tax id it is secret, as the company id
    // it is not.
    person.tax_id = "123.456.789-00";
    person.address.city = "Recife";
    person.address.country = "Brasil";
    const vault::Item identity_item = item_of(vault::Boxed<vault::Identity>(person));

    vault::ApiKey key;
    key.secret = "sk";
    // Zero is a real date here, the epoch, and must not be taken for a missing expiry.
    key.expires_at = 0;
    const vault::Item key_item = item_of(key);

    vault::Wifi wifi;
    wifi.ssid = "home";
    wifi.security = vault::WifiSecurity::Open;
    const vault::Item wifi_item = item_of(wifi);

    vault::Item note = item_of(vault::SecureNote{});
    note.notes = "body";

    // Cases point at the items above, so those have to be declared first and stay alive through
    // the loop. When `text` is std::nullopt no text is expected, and `secret` is then not
    // compared.
    struct Case {
        const char* name;
        const vault::Item* item;
        std::uint64_t field;
        std::uint64_t index;
        std::optional<std::string> text;
        bool secret;
    };
    const Case cases[] = {
        {"user name", &login_item, kFieldUsername, 0, "ana", false},
        {"password is secret", &login_item, kFieldPassword, 0, "s3cret", true},
        {"second website", &login_item, kFieldUrl, 1, "b.example", false},
        {"website index out of range", &login_item, kFieldUrl, 2, std::nullopt, false},
        {"concealed custom field", &login_item, kFieldCustom, 0, "1234", true},
        {"text custom field", &login_item, kFieldCustom, 1, "3", false},
        {"custom index out of range", &login_item, kFieldCustom, 2, std::nullopt, false},
        {"notes of a login", &login_item, kFieldNotes, 0, "my notes", false},
        {"a login has no card number", &login_item, kFieldCardNumber, 0, std::nullopt, false},
        {"one-time code is read elsewhere", &login_item, kFieldTotp, 0, std::nullopt, false},
        {"cardholder trimmed and upper case", &card_item, kFieldCardholderName, 0, "ANA SØBERG", false},
        {"expiry with a leading zero", &card_item, kFieldCardExpiry, 0, "07/2027", false},
        {"no expiry", &bare_card_item, kFieldCardExpiry, 0, std::nullopt, false},
        {"card number is secret", &card_item, kFieldCardNumber, 0, "4111111111111111", true},
        {"empty security code", &card_item, kFieldSecurityCode, 0, std::nullopt, false},
        {"full name", &identity_item, kFieldFullName, 0, "Ana Lima", false},
        {"tax id is secret", &identity_item, kFieldTaxId, 0, "123.456.789-00", true},
        {"company id is the same tax id, not secret", &identity_item, kFieldCompanyId, 0, "123.456.789-00",
         false},
        {"address of city and country", &identity_item, kFieldAddress, 0, "Recife\nBrasil", false},
        {"expiry date as a short date", &key_item, kFieldExpiresOn, 0, "Jan 1, 1970", false},
        {"open network", &wifi_item, kFieldWifiSecurity, 0, "No password", false},
        {"no wifi password", &wifi_item, kFieldPassword, 0, std::nullopt, false},
        {"note body", &note, kFieldNote, 0, "body", false},
        {"a note has no notes field", &note, kFieldNotes, 0, std::nullopt, false},
        {"kept by never has a text", &note, kFieldKeptBy, 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = field_text(*c.item, c.field, c.index);
        // Past this check both sides have a text or neither does, so after the `continue` it is
        // valid to read `*c.text`.
        ASSERT_EQ(got.has_value(), c.text.has_value());
        if (!got) continue;
        EXPECT_EQ(got->text.view(), *c.text);
        EXPECT_EQ(got->secret, c.secret);
    }
}

// The two street lines share one line, while city and postal code each take their own. An absent
// part leaves no blank line: without a city the postal code follows the street directly, and
// adding "Recife" puts it between them.
TEST(FieldText, AddressLines) {
    vault::Address a;
    a.line1 = "Rua A, 1";
    a.line2 = "apto 2";
    a.postal_code = "50000-000";
    EXPECT_EQ(address_text(a), "Rua A, 1, apto 2\n50000-000");
    a.city = "Recife";
    EXPECT_EQ(address_text(a), "Rua A, 1, apto 2\nRecife\n50000-000");
    EXPECT_EQ(address_text(vault::Address{}), "");
}

// The main field falls back when the preferred one is empty: a login without a password gives its
// user name, a network without one gives its name.
TEST(FieldText, MainFieldAndItsCopy) {
    Locale en("en");
    vault::Login no_password;
    no_password.username = "ana";
    const vault::Item login = item_of(no_password);
    vault::Wifi open;
    open.ssid = "home";
    const vault::Item wifi = item_of(open);
    vault::Item note = item_of(vault::SecureNote{});
    note.notes = "body";

    struct Case {
        const char* name;
        const vault::Item* item;
        std::uint64_t field;
        const char* toast;
        bool secret;
    };
    const Case cases[] = {
        {"login without password copies its user name", &login, kFieldUsername, "Username copied", false},
        {"wifi without password copies its network", &wifi, kFieldSsid, "Network name copied", false},
        {"note body is handled as a secret", &note, kFieldNote, "Note copied", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(main_field_of(*c.item), c.field);
        const auto text = field_text(*c.item, c.field);
        ASSERT_TRUE(text);
        // The secrecy of a copy can be stricter than that of the text: `field_text` reports a note
        // body as not secret in the test above, yet copying it counts as secret.
        EXPECT_EQ(copy_is_secret(c.field, *text), c.secret);
        EXPECT_EQ(copied_toast_text(c.field, {}, 0), c.toast);
    }
}

TEST(CopiedToastText, CustomAndUntranslatedNames) {
    Locale pt("pt-BR");
    const vault::CustomField fields[] = {{"Andar", "3", vault::CustomFieldKind::Text}};
    EXPECT_EQ(copied_toast_text(kFieldCustom, fields, 0), "“Andar” copiado");
    // Index 1 is past the single custom field, so the toast shows an empty name between the quotes
    // instead of reading outside the list.
    EXPECT_EQ(copied_toast_text(kFieldCustom, fields, 1), "“” copiado");
    EXPECT_EQ(copied_toast_text(kFieldTaxId, {}, 0), "CPF copiado");
    // No translation is found for this field, so the lookup key itself comes back as the toast.
    EXPECT_EQ(copied_toast_text(kFieldPasskey, {}, 0), "details.copied.passkey");
}

}  // namespace
}  // namespace kestrava::command::actions
