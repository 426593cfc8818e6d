// The rows the user adds and removes: extra fields, hashtags with their suggestions, websites,
// sign-in ways and passkeys.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command/form/item_form.hpp"

namespace kestrava::command::form {

void add_custom_field(ItemForm& form);
void remove_custom_field(ItemForm& form, std::uint32_t row_id);
// Shows or hides the value of an extra field; the field is stored concealed while hidden.
void toggle_custom_field_hidden(ItemForm& form, std::uint32_t row_id);

void add_site_row(ItemForm& form);  // logins only
void remove_site_row(ItemForm& form, std::uint32_t row_id);
void remove_passkey_row(ItemForm& form, std::size_t index);
void remove_sign_in_row(ItemForm& form, std::size_t index);

// What the open hashtag input offers: known hashtags first, then a text to create.
struct TagSuggestions {
    std::vector<std::string> matches;  // at most 4
    std::optional<std::string> create;
    std::string typed;
};
[[nodiscard]] TagSuggestions tag_suggestions(const ItemForm& form);
void open_tag_input(ItemForm& form);
// "down" +1, "up" -1, wrapping over the rows; nothing when no row or the input is closed.
void move_tag_highlight(ItemForm& form, int step);
// Adds the hashtag unless exactly present, closes the input and focuses the form.
void add_tag(ItemForm& form, std::string_view tag);
void remove_tag(ItemForm& form, std::string_view tag);
// Closes the hashtag input without adding anything.
void close_tag_input(ItemForm& form);

}  // namespace kestrava::command::form
