// Items of every kind with every member filled, fixed identifiers and times, shared by the
// backup, CSV and duplicate tests.
#pragma once

#include <cstdint>
#include <vector>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::vault::test {

// Builds complete vault items in memory from constants, with no clock or random source, so
// repeated calls give the same values. Each full or plain builder fills one kind of content and
// hands it to `base_item`, which adds the title, the times and an id from `fixed_id`; item-level
// members such as notes and tags go on afterwards. The builders pass seeds 1 to 4, and since byte
// 0 of an id is the seed itself, their ids differ.
inline ItemId fixed_id(std::uint8_t seed) {
    ItemId id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<std::uint8_t>(seed + i);
    // Sets the UUID version nibble to 4: with seed 1, byte 6 goes from 0x07 to 0x47.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    // Sets the UUID variant, top bits 10: with seed 1, byte 8 goes from 0x09 to 0x89.
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

inline Item base_item(std::uint8_t seed, ItemContent content, std::string_view title) {
    Item item;
    item.id = fixed_id(seed);
    item.title = title;
    item.content = std::move(content);
    item.created_at = 1'700'000'000'000;
    // Ends in 123, so a round trip that keeps only whole thousands changes this value but not
    // `created_at`.
    item.updated_at = 1'700'000'500'123;
    return item;
}

// Two sites, a one-time code, a passkey, previous passwords, a sign-in, a recipe, custom fields,
// tags, notes with a line break and a site icon.
inline Item full_login() {
    Login login;
    login.username = "ana@example.com";
    // Holds both a quote and a comma, so a CSV writer must enclose the field and double the quote:
    // "p""a,ss".
    login.password = "p\"a,ss";
    login.urls.push_back("https://mail.example.com/login");
    login.urls.push_back("https://example.org");
    login.totp = TotpRecord{.secret = SecretBytes{0x48, 0x65, 0x6c, 0x6c, 0x6f, 0x21, 0xde, 0xad, 0xbe, 0xef},
                            .period = 30,
                            .algorithm = TotpAlgorithm::Sha1,
                            .digits = 6};
    Passkey passkey;
    passkey.credential_id = SecretBytes{1, 2, 3, 4};
    passkey.rp_id = "example.com";
    passkey.user_handle = SecretBytes{9, 8, 7};
    passkey.user_name = "ana";
    passkey.user_display_name = "Ana";
    // Parentheses give 32 bytes of 0x11; braces, as used for the ids above, would list two bytes,
    // 32 and 0x11.
    passkey.private_key = SecretBytes(32, 0x11);
    passkey.sign_count = 5;
    passkey.created_at = 1'690'000'000'000;
    login.passkeys.push_back(std::move(passkey));
    login.sign_ins.push_back(SignIn{"google", "ana@gmail.com"});
    // Newest first, and both times precede the item's `created_at`.
    login.previous_passwords.push_back(PreviousPassword{"older", 1'650'000'000'000});
    login.previous_passwords.push_back(PreviousPassword{"oldest", 1'600'000'000'000});
    login.password_recipe = PasswordRecipe{};
    Item item = base_item(1, std::move(login), "Mail, personal");
    item.notes = "line one\nline two";
    item.tags.push_back("work");
    item.tags.push_back("mail");
    item.fields.push_back(CustomField{"PIN", "1234", CustomFieldKind::Concealed});
    item.fields.push_back(CustomField{"Recovery", "a@b.c", CustomFieldKind::Email});
    item.site_icon = SiteIcon{.site = "example.com",
                              .media_type = "image/png",
                              .data = {0x89, 0x50, 0x4e, 0x47},
                              .name = std::nullopt,
                              .fetched_at = 1'700'000'000'000,
                              .tile = std::nullopt};
    return item;
}

inline Item full_card() {
    CreditCard card;
    card.issuer = "Visa";
    card.cardholder_name = "Ana Souza";
    // Passes the Luhn check: the doubled digits add up to 22, the others to 8, total 30.
    card.number = "4111111111111111";
    card.expiry = CardExpiry{.month = 7, .year = 2031};
    card.security_code = "123";
    card.pin = "9876";
    return base_item(2, std::move(card), "Card");
}

inline Item full_identity() {
    Identity identity;
    identity.first_name = "Ana";
    identity.middle_name = "Maria";
    identity.last_name = "Souza";
    identity.email = "ana@example.com";
    identity.phone = "+55 11 91234-5678";
    identity.company = "Acme";
    identity.tax_id = "123.456.789-09";
    // Filled by position with strings alone, so a swapped pair would still compile.
    identity.address = Address{"Rua A, 1", "apto 2", "São Paulo", "SP", "01000-000", "BR"};
    identity.legal_name = "Ana M. Souza";
    identity.avatar = Avatar{"image/jpeg", SecretBytes{0xff, 0xd8, 0xff}};
    return base_item(3, Boxed<Identity>(std::move(identity)), "Me");
}

inline Item plain_note() {
    // The note's text lives in `notes` on the item, not in the content.
    Item item = base_item(4, SecureNote{}, "Note");
    // Mixes doubled-up CSV cases, quotes and a comma, with a CRLF break, where `full_login` has a
    // bare LF.
    item.notes = "the \"door\" code, then\r\nthe gate";
    return item;
}

}  // namespace kestrava::vault::test
