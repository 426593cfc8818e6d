// The form's two suggestion lists: e-mail addresses the vault already uses (under a login's
// username and an identity's e-mail) and places from the service under address line 1, whose
// choice fills the address fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/form/item_form.hpp"

namespace kestrava::command::form {

inline constexpr std::size_t kMaxEmailSuggestions = 5;

// A fresh places token: the form's services' maker, else a random version-4 UUID.
[[nodiscard]] std::string new_places_token(const FormServices& services);

// Fills the form's slots for Enter on the country, address and e-mail lists.
void install_lookups(ItemForm& form);

// The known addresses that start with the field's trimmed, lower-cased text, at most five in
// rank order; none for other fields, a dismissed list, a blank or spaced text, or a complete
// known address.
[[nodiscard]] std::vector<EmailSuggestion> email_suggestions(const ItemForm& form, std::uint8_t code);
// 0 or 13 while the username or e-mail input holds the focus.
[[nodiscard]] std::optional<std::uint8_t> focused_email_field(const ItemForm& form);
// Down (+1) and Up (-1) in the e-mail list. False when the list is empty: the key then moves
// the input's caret as usual.
[[nodiscard]] bool move_email_highlight(ItemForm& form, std::uint8_t code, int step);
// Puts suggestion `index` of the focused field into it; nothing past the list.
void apply_email_suggestion(ItemForm& form, std::size_t index);

// Down and Up in the address list; false without suggestions.
[[nodiscard]] bool move_address_highlight(ItemForm& form, int step);
// Closes the list, rotates the places token and asks the service for the suggestion's address
// with the token the suggestions were fetched under.
void pick_address_suggestion(ItemForm& form, std::size_t index);
// Writes the address into the fields: line 2 only when blank or still the last fill's text.
void apply_resolved_address(ItemForm& form, const ResolvedAddress& address);

}  // namespace kestrava::command::form
