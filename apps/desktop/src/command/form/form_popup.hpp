// The form's popup lists: the actions menu, the kind list beside it and the "Save in" list.
#pragma once

#include <cstdint>
#include <vector>

#include "command/form/item_form.hpp"

namespace kestrava::command::form {

enum class FormMenuEntry : std::uint8_t {
    AddField = 0,
    AddTag = 1,
    AddSite = 2,
    ChangeKind = 3,
    Discard = 4
};

[[nodiscard]] std::vector<FormMenuEntry> form_menu_entries(const ItemForm& form);
// Index of "Change type" in the actions menu, when offered.
[[nodiscard]] std::optional<std::size_t> change_kind_position(const ItemForm& form);
// The kinds offered by the kind list: every kind but the form's own and the account.
[[nodiscard]] std::vector<std::uint8_t> kind_list(const ItemForm& form);

void toggle_form_popup(ItemForm& form, std::uint8_t list, bool highlight_first);
void close_form_popup(ItemForm& form);
void move_menu_choice(ItemForm& form, int step);
// Chooses entry `index` of the list that has the keyboard.
void activate_popup_entry(ItemForm& form, std::size_t index);
// A click on a row: `list` is the list the row belongs to (0 actions, 1 kinds, 2 spaces).
void click_popup_entry(ItemForm& form, std::uint8_t list, std::size_t index);
// Enter while a list is open.
void menu_confirm(ItemForm& form);
// Escape while a list is open.
void menu_back(ItemForm& form);
void hover_menu_entry(ItemForm& form, std::uint8_t list, std::size_t index, bool entered);

}  // namespace kestrava::command::form
