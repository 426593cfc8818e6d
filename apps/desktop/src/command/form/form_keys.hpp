// Enter and Escape in the form: each peels the form's open popups in a fixed order, one per
// press, before it saves or asks to discard.
#pragma once

#include "command/form/item_form.hpp"

namespace kestrava::command::form {

// Enter. False when the focus is neither in a form input nor on the form itself: the key then
// goes on to the window.
[[nodiscard]] bool submit_form(ItemForm& form);

// Escape and the header's back button.
void dismiss_form(ItemForm& form);

// The header's pin button and its action.
void toggle_form_pin(ItemForm& form);

}  // namespace kestrava::command::form
