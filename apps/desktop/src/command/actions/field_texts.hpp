// The text of one field of an item, as it is copied or shown in clear, the toast that confirms
// its copy, and the field an item's copy from the list takes. Pure functions; main thread for
// the translated texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::command::actions {

// Field ids as the details rows number them.
enum FieldId : std::uint64_t {
    kFieldUsername = 0,
    kFieldPassword = 1,
    kFieldUrl = 2,
    kFieldCardIssuer = 3,
    kFieldCardholderName = 4,
    kFieldCardNumber = 5,
    kFieldCardExpiry = 6,
    kFieldSecurityCode = 7,
    kFieldPin = 8,
    kFieldFullName = 9,
    kFieldEmail = 10,
    kFieldPhone = 11,
    kFieldCompany = 12,
    kFieldTaxId = 13,
    kFieldAddress = 14,
    kFieldLegalName = 15,
    kFieldTradeName = 16,
    kFieldCompanyId = 17,
    kFieldStateRegistration = 18,
    kFieldContactName = 19,
    kFieldKeyId = 20,
    kFieldApiSecret = 21,
    kFieldHost = 22,
    kFieldExpiresOn = 23,
    kFieldAccount = 24,
    kFieldCode = 25,
    kFieldSsid = 26,
    kFieldWifiSecurity = 27,
    kFieldKeptBy = 28,
    kFieldCustom = 29,
    kFieldTotp = 30,
    kFieldPasskey = 31,
    kFieldSignIn = 32,
    kFieldNotes = 33,
    kFieldNote = 34,
};

// A field's text, zeroed when dropped, and whether it is a secret.
struct FieldText {
    vault::SecretString text;
    bool secret = false;
};

// The name of a field id ("username", "cardNumber" ...); empty for the custom field and ids
// past the last.
[[nodiscard]] std::string_view field_name(std::uint64_t field);

// The field's text; none for a field the kind lacks, an index out of range or an empty text.
// `index` picks the website (2) or the custom field (29).
[[nodiscard]] std::optional<FieldText> field_text(const vault::Item& item, std::uint64_t field,
                                                  std::uint64_t index = 0);

// An address as up to three lines: lines 1 and 2, city and region, postal code and country.
[[nodiscard]] vault::SecretString address_text(const vault::Address& address);

// The toast of a field's copy in the current language; the key itself when no table has it.
[[nodiscard]] std::string copied_toast_text(std::uint64_t field, std::span<const vault::CustomField> fields,
                                            std::uint64_t index);

// The field that a copy from the list takes for the item's kind.
[[nodiscard]] std::uint64_t main_field_of(const vault::Item& item);

// Whether that copy is handled as a secret: a secret field, or a code or note body.
[[nodiscard]] bool copy_is_secret(std::uint64_t field, const FieldText& text);

// "Copy password" for the label "Password": the first character takes its Unicode lower case
// unless the label has one character or its second is a capital (PIN, 2FA stay as they are).
[[nodiscard]] std::string copy_action_label(std::string_view label);

}  // namespace kestrava::command::actions
