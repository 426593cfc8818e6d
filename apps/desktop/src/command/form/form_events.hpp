// What the form does when one of its inputs gains the focus, changes or loses the focus:
// secrets shown while edited, typing formatted, three fields checked on leaving, the e-mail
// and address suggestions steered, a typed hashtag committed.
#pragma once

#include "command/form/item_form.hpp"

namespace kestrava::command::form {

// The widget has already put the typed text and caret into the input the tag names.
void on_form_input_event(ItemForm& form, InputTag tag, InputEventKind event);

// The expiry input rewritten as "MM/YYYY" when it reads as a card expiry.
void normalize_expiry_input(ItemForm& form);

// Cancels a pending address lookup and empties the suggestions.
void clear_address_suggestions(ItemForm& form);

// The text upper-cased (Unicode full mapping) and where a caret at byte `caret` lands.
[[nodiscard]] std::pair<std::string, std::size_t> upper_case_keeping_caret(std::string_view text,
                                                                           std::size_t caret);

}  // namespace kestrava::command::form
