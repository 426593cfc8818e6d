// The application's own CSV export read back: the extra columns its writer makes of the stored
// members of cards, identities, keys, accounts and networks, and the words that mark a header
// as naming a secret. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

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
};

// The member an extra column names, or none for any other column.
[[nodiscard]] std::optional<OwnColumn> own_column(std::string_view name) noexcept;

// An empty content of a kind.
[[nodiscard]] ItemContent empty_content(ItemContentKind kind);

// Puts a cell's text into its member; nothing when the content is of another kind or the text
// does not read (a month that is no number, an unknown security name).
void set_own_column(ItemContent& content, OwnColumn column, std::string_view text);

// Whether a column's header names a secret (a password, PIN, code, key, card number and the
// like), so that its values are kept concealed.
[[nodiscard]] bool looks_secret(std::string_view header) noexcept;

}  // namespace kestrava::vault::transfer
