// The two questions of the form (discard the changes, change the kind) and the kind change
// with the list of what the new kind cannot keep.
#pragma once

#include <string>
#include <vector>

#include "command/form/item_form.hpp"

namespace kestrava::command::form {

// The label of a text field; code 16 reads as the company's tax id for a company.
[[nodiscard]] std::string form_field_label(std::uint8_t code, bool is_company);

// Closes the form at once when nothing would be lost, else asks.
void discard_check(ItemForm& form);
// What a change to `kind` would lose, as display texts in order.
[[nodiscard]] std::vector<std::string> kind_change_losses(const ItemForm& form, std::uint8_t kind);
// Changes at once when nothing is lost, else asks; nothing but closing the popup for the same kind.
void kind_change_check(ItemForm& form, std::uint8_t kind);

void set_confirmation(ItemForm& form, FormConfirmation confirmation);
void cancel_confirmation(ItemForm& form);
void confirm_confirmation(ItemForm& form);
void apply_kind_change(ItemForm& form, std::uint8_t kind);

// Heading, text, lost lines and confirm label of the open question; empty heading for none.
struct ConfirmationTexts {
    std::string heading;
    std::string text;
    std::vector<std::string> lines;
    std::string confirm;
};
[[nodiscard]] ConfirmationTexts confirmation_texts(const ItemForm& form);

}  // namespace kestrava::command::form
