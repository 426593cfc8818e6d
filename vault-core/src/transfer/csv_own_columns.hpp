// The application's own CSV export read back: the extra columns its writer makes of the stored
// members of cards, identities, keys, accounts and networks, and the words that mark a header
// as naming a secret. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::vault::transfer {

// One member of a content that the export writes as an extra column ("credit_card_number").
enum class OwnColumn : std::uint8_t {
    CardIssuer,
    CardholderName,
    CardNumber,
    CardExpiryMonth,
    CardExpiryYear,
    CardSecurityCode,
    CardPin,
    IdentityEntity,
    IdentityFirstName,
    IdentityMiddleName,
    IdentityLastName,
    IdentityEmail,
    IdentityPhone,
    IdentityCompany,
    IdentityTaxId,
    IdentityLine1,
    IdentityLine2,
    IdentityCity,
    IdentityRegion,
    IdentityPostalCode,
    IdentityCountry,
    IdentityLegalName,
    IdentityTradeName,
    IdentityStateRegistration,
    IdentityAvatarMediaType,
    IdentityAvatarData,
    ApiKeyId,
    ApiKeySecret,
    ApiKeyHost,
    ApiKeyExpiresAt,
    AccountEmail,
    AccountCode,
    WifiSsid,
    WifiPassword,
    WifiSecurity,
    LoginSignIns,
    LoginPreviousPasswords,
    LoginRecipeStyle,
    LoginRecipeLength,
    LoginRecipeLowercase,
    LoginRecipeUppercase,
    LoginRecipeDigits,
    LoginRecipeSymbols,
    LoginRecipeAvoidAmbiguous,
    LoginRecipeExcluded,
};

// The member an extra column names, or none for any other column.
[[nodiscard]] std::optional<OwnColumn> own_column(std::string_view name) noexcept;

// An empty content of a kind.
[[nodiscard]] ItemContent empty_content(ItemContentKind kind);

// Puts a cell's text into its member. False when the text is not empty and no member took it
// (the content is of another kind, or the text does not read: a month that is no number, an
// unknown security name), for the caller to keep it some other way.
[[nodiscard]] bool set_own_column(ItemContent& content, OwnColumn column, std::string_view text);

// The tags cell of the own export: tags joined by ",", each comma or backslash inside a tag
// written behind a backslash, so that a tag holding a comma comes back whole.
void append_own_tag(SecretString& cell, std::string_view tag);
// The tags of such a cell, in order; a backslash before anything but a comma or a backslash is
// kept as it stands (older exports wrote backslashes unescaped).
[[nodiscard]] SecretVector<SecretString> split_own_tags(std::string_view cell);

// One line of the own export's fields cell: the label, ": " and the value, with line ends and
// backslashes in both (and ": " in the label) written behind a backslash, so that every field
// stays on its own line and a ": " inside a value is no field of its own.
void append_own_field(SecretString& cell, std::string_view label, std::string_view value);
// A line of that cell cut at its first unescaped ": ", both sides unescaped; none for a line
// without one (an older export's further line of a value).
struct OwnFieldLine {
    SecretString label;
    SecretString value;
};
[[nodiscard]] std::optional<OwnFieldLine> read_own_field_line(std::string_view line);

// Whether a column's header names a secret (a password, PIN, code, key, card number and the
// like), so that its values are kept concealed.
[[nodiscard]] bool looks_secret(std::string_view header) noexcept;

}  // namespace kestrava::vault::transfer
