// The item form's rows per kind, the labels of draft fields, and changing a draft's kind with
// the list of what the new kind cannot keep.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrava/vault/draft/draft.hpp"

namespace kestrava::vault {

// Codes 0..30 are DraftField text rows; 31..37 rows without a single text.
enum class FormRow : std::uint8_t {
    Name = 31,
    Entity = 32,
    WifiSecurity = 33,
    Sites = 34,
    Passkeys = 35,
    SignInMethods = 36,
    Extras = 37,
};
[[nodiscard]] constexpr std::uint8_t form_row_code(DraftField f) noexcept {
    return static_cast<std::uint8_t>(f);
}

// What a change of kind can carry or lose: codes 0..30 are the text fields.
enum class CarrySource : std::uint8_t {
    AllSiteLines = 31,
    FullName = 32,
    Address = 33,
    // Values that no other kind keeps; listed so that the form can warn before they go.
    Passkeys = 34,
    SignInMethods = 35,
    PreviousPasswords = 36,
    PasswordRecipe = 37,
    AccountCode = 38,
};
[[nodiscard]] constexpr std::uint8_t carry_source_code(DraftField f) noexcept {
    return static_cast<std::uint8_t>(f);
}

// The form rows of a kind in order (a code above 6 gets the Wi-Fi rows).
[[nodiscard]] std::vector<std::uint8_t> draft_fields_for_kind(std::uint8_t kind, bool is_company);

// Translation key of a text field's label; "" for a code outside 0..30.
[[nodiscard]] std::string_view draft_field_label(std::uint8_t code, bool is_company) noexcept;
// Translation key naming a lost source.
[[nodiscard]] std::string_view carry_source_label(std::uint8_t code) noexcept;

struct KindChange {
    Draft draft;
    std::vector<std::uint8_t> lost;  // CarrySource codes, in the order of the carry pairs
};

// The draft of the new kind with what it can carry, and every non-empty value it cannot.
[[nodiscard]] KindChange change_draft_kind(const Draft& draft, std::uint8_t new_kind);

}  // namespace kestrava::vault
