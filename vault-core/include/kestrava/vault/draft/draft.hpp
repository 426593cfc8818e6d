// The editable form of an item: every value as the text the user sees, plus the lists and
// choices without a text. Conversions both ways, checks and the automatic title. Drafts are
// plain values used on the form's thread; every text they hold is wiped on release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrava/vault/generator/password_recipe.hpp"
#include "kestrava/vault/item/card_number.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/item/url.hpp"

namespace kestrava::vault {

enum class DraftField : std::uint8_t {
    Username = 0,
    Password = 1,
    Totp = 2,
    Notes = 3,
    CardIssuer = 4,
    CardholderName = 5,
    CardNumber = 6,
    CardExpiry = 7,
    SecurityCode = 8,
    Pin = 9,
    FirstName = 10,
    MiddleName = 11,
    LastName = 12,
    Email = 13,
    Phone = 14,
    Company = 15,
    TaxId = 16,
    Line1 = 17,
    Line2 = 18,
    City = 19,
    Region = 20,
    PostalCode = 21,
    Country = 22,
    LegalName = 23,
    TradeName = 24,
    StateRegistration = 25,
    Host = 26,
    KeyId = 27,
    ApiSecret = 28,
    ExpiresOn = 29,
    Ssid = 30,
};
inline constexpr std::uint8_t kDraftFieldCount = 31;

inline constexpr std::uint8_t kKindLogin = 0;
inline constexpr std::uint8_t kKindSecureNote = 1;
inline constexpr std::uint8_t kKindCreditCard = 2;
inline constexpr std::uint8_t kKindIdentity = 3;
inline constexpr std::uint8_t kKindApiKey = 4;
inline constexpr std::uint8_t kKindAccount = 5;
inline constexpr std::uint8_t kKindWifi = 6;
inline constexpr std::uint8_t kNoWifiSecurity = 255;

struct DraftContext {
    std::string default_region;  // ISO 3166-1 alpha-2 of numbers without a country prefix
    bool iso_dates = true;       // "YYYY-MM-DD"; false: "DD/MM/YYYY"
    friend bool operator==(const DraftContext&, const DraftContext&) = default;
};

struct CustomFieldDraft {
    SecretString label;
    SecretString value;
    bool concealed = false;
    friend bool operator==(const CustomFieldDraft&, const CustomFieldDraft&) = default;
};

struct Draft {
    std::uint8_t kind = kKindSecureNote;        // position of the ItemContent alternative, 0..6
    SecretString title;                         // empty when the item's title is its automatic one
    std::map<DraftField, SecretString> values;  // never holds an empty text
    SecretVector<SecretString> urls;            // a login's site lines
    SecretVector<CustomFieldDraft> fields;
    SecretVector<SecretString> tags;
    std::vector<std::size_t> kept_passkeys;  // positions in the stored login's passkeys
    std::vector<std::size_t> kept_sign_ins;  // positions in the stored login's sign-ins
    std::string phone_region;
    DraftContext context;
    std::optional<PasswordRecipe> password_recipe;
    std::optional<std::pair<SecretString, SecretString>> account_code;  // email, code
    bool is_company = false;
    std::uint8_t wifi_security = kNoWifiSecurity;
    // How many earlier passwords the stored login keeps; lets a change of kind warn that
    // they would be lost. Not shown by the form.
    std::size_t previous_password_count = 0;
    friend bool operator==(const Draft&, const Draft&) = default;
};

enum class DraftProblem : std::uint8_t { InvalidTotp = 0, InvalidExpiry = 1, InvalidDate = 2 };

[[nodiscard]] Draft new_draft(std::uint8_t kind, const DraftContext& context);

// The field's text; the empty text when absent.
[[nodiscard]] std::string_view draft_field_text(const Draft& draft, DraftField field) noexcept;

// Wipes the old text in place and reuses its buffer; an empty text removes the field.
void set_draft_field(Draft& draft, DraftField field, std::string_view text);

[[nodiscard]] Draft draft_from_item(const Item& item, const DraftContext& context);

// The content of the draft, built on a stored login when given (history, passkeys and
// sign-ins carried). On failure the field that does not parse: Totp, CardExpiry or ExpiresOn.
[[nodiscard]] std::expected<ItemContent, DraftField> content_from_draft(const Draft& draft,
                                                                        const Login* stored);
[[nodiscard]] std::expected<ItemContent, DraftField> content_from_draft(const Draft& draft,
                                                                        const Login* stored,
                                                                        std::int64_t now);

// A new item (no stored item) or the edited stored item. `now` in ms for callers with a clock.
[[nodiscard]] std::expected<Item, DraftField> item_from_draft(const Draft& draft, std::optional<Item> stored);
[[nodiscard]] std::expected<Item, DraftField> item_from_draft(const Draft& draft, std::optional<Item> stored,
                                                              std::int64_t now);

[[nodiscard]] SecretString draft_auto_title(const Draft& draft);
[[nodiscard]] std::optional<DraftProblem> check_draft_field(const Draft& draft, DraftField field);
[[nodiscard]] bool draft_is_empty(const Draft& draft);
[[nodiscard]] CardIssuer draft_card_issuer(const Draft& draft);
[[nodiscard]] Draft new_draft_for_site(std::uint8_t kind, const std::optional<Url>& site,
                                       const DraftContext& context);

// "M/YY" or "MM/YYYY" style (blanks around the parts allowed); year 2000..2100.
[[nodiscard]] std::optional<CardExpiry> parse_card_expiry(std::string_view text);
// A calendar day in the context's style; its midnight UTC in ms. None for a day that does not
// exist or lies outside the 64-bit millisecond range.
[[nodiscard]] std::optional<std::int64_t> parse_date_text(std::string_view text, bool iso_dates);
// E.164 of a number that parses for the region, else the trimmed text.
[[nodiscard]] SecretString phone_for_storage(std::string_view text, std::string_view region);
// The region of a typed number, or of its leading calling code.
[[nodiscard]] std::optional<std::string> region_of_phone(std::string_view text,
                                                         std::string_view default_region);

}  // namespace kestrava::vault
