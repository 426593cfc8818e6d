// Which items hold one of the account's own spare keys.
#include <gtest/gtest.h>

#include "keepers/spare_key_field.hpp"
#include "kestrava/vault/crypto/key_code.hpp"

namespace kestrava::account {
namespace {

constexpr std::string_view kEmail = "ana@example.com";

// Builds the same key each time, its bytes being 0x30, 0x37, 0x3E and so on in steps of 7. Codes
// made with "R1" and "C1" thus stand for one key under two prefixes.
vault::SecretString code(std::string_view prefix) {
    vault::Key16 key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x30 + 7 * i);
    return vault::format_secret_key(key, prefix);
}

// The account key as someone might type it: lower case, no dashes.
vault::SecretString typed_loosely(const vault::SecretString& text) {
    vault::SecretString out;
    for (char c : text.view()) {
        if (c == '-') continue;
        // Lowers only the letters A to Z and does not depend on the locale; digits pass through
        // unchanged.
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

vault::Item item(vault::ItemContent content, std::string_view title) {
    vault::Item i = vault::new_item(std::move(content), 1'700'000'000'000);
    i.title = vault::SecretString(title);
    return i;
}

vault::Item api_key(std::string_view title, std::string_view key_id, vault::SecretString secret) {
    vault::ApiKey a;
    a.key_id = vault::SecretString(key_id);
    a.secret = std::move(secret);
    return item(std::move(a), title);
}

// The title is arbitrary because it plays no part in recognising this form.
vault::Item account_item(std::string_view email, vault::SecretString secret) {
    return item(vault::AccountCode{vault::SecretString(email), std::move(secret)}, "anything");
}

// An account item counts by its e-mail alone, whatever its code holds. An API key needs three
// things together: the exact title, the account's e-mail as key id, and a secret that reads as a
// key. The e-mail ignores ASCII case but is not trimmed.
TEST(SpareKeyField, MatchesOnlyTheTwoFormsOfTheAccountsOwnKeys) {
    vault::Login look_alike;
    look_alike.username = vault::SecretString(kEmail);
    look_alike.password = code("C1");
    struct Case {
        const char* name;
        vault::Item item;
        bool matches;
    };
    const Case cases[] = {
        {"account item, e-mail in other ASCII case", account_item("Ana@Example.COM", code("R1")), true},
        {"account item with any code, even empty", account_item(kEmail, vault::SecretString()), true},
        {"account item, e-mail with a trailing blank", account_item("ana@example.com ", code("R1")), false},
        {"account item, non-ASCII letter in other case", account_item("ÁNA@example.com", code("R1")), false},
        {"API key, recovery code", api_key("Kestrava", kEmail, code("R1")), true},
        {"API key, account key typed loosely",
         api_key("Kestrava", "ANA@example.com", typed_loosely(code("C1"))), true},
        {"API key titled in other case", api_key("kestrava", kEmail, code("C1")), false},
        {"API key of another e-mail", api_key("Kestrava", "bob@example.com", code("C1")), false},
        {"API key whose secret is no key", api_key("Kestrava", kEmail, vault::SecretString("sk-live-1234")),
         false},
        {"login that looks like a spare key", item(std::move(look_alike), "Kestrava"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Null means the item holds no spare key. Otherwise the pointer leads into the item passed
        // in and is valid only as long as that item is.
        const vault::SecretString* field = keepers::spare_key_field(c.item, kEmail);
        EXPECT_EQ(field != nullptr, c.matches);
        // The field itself, not a copy.
        if (const auto* a = std::get_if<vault::AccountCode>(&c.item.content); a && field) {
            // Compares addresses, not text: a caller gets the very field inside the item.
            EXPECT_EQ(field, &a->code);
        }
        if (const auto* k = std::get_if<vault::ApiKey>(&c.item.content); k && field) {
            EXPECT_EQ(field, &k->secret);
        }
    }
}

// Only ASCII letters are folded. "JOS" equals "jos", but é and É are different bytes and stay
// different. The last pair shows that a mere beginning of an address is no match.
TEST(SpareKeyField, NonAsciiEmailsCompareExactly) {
    EXPECT_TRUE(keepers::same_email("josé@example.com", "JOSé@example.com"));
    EXPECT_FALSE(keepers::same_email("josé@example.com", "josÉ@example.com"));
    EXPECT_FALSE(keepers::same_email("ana@example.com", "ana@example.co"));
}

}  // namespace
}  // namespace kestrava::account
