// The form field's look.
#include "signin/field_look.hpp"

namespace kestrava::signin {

// Derives the look from the four flags alone, so equal flags give an equal look.
FieldLook field_look(const FieldFlags& flags) {
    FieldLook out;
    const bool focused = flags.focused && !flags.disabled;
    out.border = flags.has_error ? controls::Ink::Error
                 : focused       ? controls::Ink::Ring
                                 : controls::Ink::InputBorder;
    out.reveal_toggle = flags.masked && !flags.disabled;
    // With the toggle shown the inset drops from 14 to 6.
    out.right_inset = out.reveal_toggle ? 6 : kFieldLeftInset;
    out.focus_on_click = !flags.disabled;
    return out;
}

}  // namespace kestrava::signin
