// How a sign-in form's text field draws: its border by error, focus and disabled state, its
// right inset, whether it offers the reveal toggle and takes the focus from a click. Qt-free.
#pragma once

#include "controls/look.hpp"

namespace kestrava::signin {

inline constexpr int kFieldHeight = 48;
inline constexpr int kFieldLeftInset = 14;

struct FieldFlags {
    bool has_error = false;
    bool focused = false;  // the window's focus lies on the input
    bool disabled = false;
    bool masked = false;
};

struct FieldLook {
    controls::Ink border = controls::Ink::InputBorder;
    int right_inset = kFieldLeftInset;
    bool reveal_toggle = false;
    bool focus_on_click = true;
    friend bool operator==(const FieldLook&, const FieldLook&) = default;
};

// The error colour first, then the focused border (never for a disabled field), else resting.
[[nodiscard]] FieldLook field_look(const FieldFlags& flags);

}  // namespace kestrava::signin
