/*
 * Holds the rules by which the lock screen changes, as functions over a LockedState record that
 * the caller owns. Password events go through one transition table by way of apply, while the help
 * panel and Touch ID have small state machines of their own. They constrain one another: a
 * password check and a Touch ID attempt don't start while the other runs, and an open help panel
 * hides the lines under the bar. The boolean and enum results tell the caller what to do next,
 * such as start a check, resize or schedule a prompt.
 */
#include "locked/locked_state.hpp"

#include <cmath>

namespace kestrava::locked {

std::string_view password_kind_name(PasswordKind kind) {
    switch (kind) {
        case PasswordKind::Typing:
            return "Typing";
        case PasswordKind::Checking:
            return "Checking";
        case PasswordKind::Wrong:
            return "Wrong";
        case PasswordKind::Failed:
            return "Failed";
    }
    return "?";
}

std::string_view password_event_name(PasswordEvent event) {
    switch (event) {
        case PasswordEvent::Submit:
            return "submit";
        case PasswordEvent::Accept:
            return "accept";
        case PasswordEvent::Refuse:
            return "refuse";
        case PasswordEvent::Fail:
            return "fail";
        case PasswordEvent::Edit:
            return "edit";
        case PasswordEvent::ForgetFailure:
            return "forget_failure";
    }
    return "?";
}

namespace {

// None means the event has no place in that state. Accept, Refuse and Fail count while Checking
// alone, so a result that arrives after the state has moved on changes nothing.
std::optional<PasswordKind> next_kind(PasswordKind from, PasswordEvent event) {
    using K = PasswordKind;
    using E = PasswordEvent;
    switch (from) {
        case K::Typing:
            if (event == E::Submit) return K::Checking;
            break;
        case K::Checking:
            if (event == E::Accept) return K::Typing;
            if (event == E::Refuse) return K::Wrong;
            if (event == E::Fail) return K::Failed;
            break;
        case K::Wrong:
            if (event == E::Submit) return K::Checking;
            if (event == E::Edit) return K::Typing;
            break;
        case K::Failed:
            if (event == E::Submit) return K::Checking;
            if (event == E::Edit || event == E::ForgetFailure) return K::Typing;
            break;
    }
    return std::nullopt;
}

}  // namespace

// A returned Refusal means nothing moved, so a true result is the failure case. Each successful
// move clears both texts, so the text for a Fail event has to be set after this call.
std::optional<Refusal> apply(PasswordState& state, PasswordEvent event) {
    const auto next = next_kind(state.kind, event);
    if (!next) return Refusal{password_kind_name(state.kind), password_event_name(event)};
    state.kind = *next;
    state.failure.clear();
    state.advice.clear();
    return std::nullopt;
}

// Growing already asks for the full help height, while Fading is back to the bar's height. With a
// refusal line and a notice of 40, the result is 72 + 28 + 40 = 140.
int window_height(const LockedState& s) {
    if (s.help == Help::Growing || s.help == Help::Shown) return kHelpHeight;
    return kBarHeight + (refusal_shown(s) ? kRefusalHeight : 0) + (notice_shown(s) ? s.notice_height : 0);
}

bool refusal_shown(const LockedState& s) {
    const bool line = s.password.kind == PasswordKind::Wrong ||
                      (s.password.kind == PasswordKind::Failed && !s.password.advice.empty());
    return line && (s.help == Help::Hidden || s.help == Help::Fading);
}

bool notice_shown(const LockedState& s) {
    return s.notice_height > 0 && (s.help == Help::Hidden || s.help == Help::Fading);
}

bool help_panel_drawn(const LockedState& s) {
    return s.help == Help::Shown || s.help == Help::Fading;
}

bool dimmed(const LockedState& s, bool input_empty) {
    return !input_empty && (s.password.kind == PasswordKind::Checking || s.touch_id == TouchId::Asking);
}

bool submit_password(LockedState& s, bool input_empty) {
    if (s.touch_id == TouchId::Asking || input_empty) return false;
    // apply refuses Submit while Checking, so a second Enter during a check leaves the attempt
    // counter alone.
    if (apply(s.password, PasswordEvent::Submit)) return false;
    ++s.attempt;
    return true;
}

bool edit_password(LockedState& s, bool input_empty) {
    (void)apply(s.password, PasswordEvent::Edit);
    if (input_empty && s.revealed) {
        s.revealed = false;
        return true;
    }
    return false;
}

bool open_help(LockedState& s) {
    if (s.help == Help::Hidden) {
        s.help = Help::Growing;
    } else if (s.help == Help::Fading) {
        // Reopening during the fade goes straight back to Shown, without a second growth.
        s.help = Help::Shown;
    } else {
        return false;
    }
    ++s.help_generation;
    return true;
}

bool close_help(LockedState& s) {
    if (s.help == Help::Growing) {
        // Growing hasn't drawn the panel yet, so closing then skips the fade.
        s.help = Help::Hidden;
    } else if (s.help == Help::Shown) {
        s.help = Help::Fading;
    } else {
        return false;
    }
    ++s.help_generation;
    return true;
}

void help_grown(LockedState& s) {
    if (s.help == Help::Growing) s.help = Help::Shown;
    ++s.help_generation;
}

void help_shrunk(LockedState& s) {
    if (s.help == Help::Fading) s.help = Help::Hidden;
}

// Each outcome except PromptLater marks the offer as used, and it stays so until
// window_deactivated resets it. PromptLater leaves Unasked in place because prompt_goes_ahead
// checks for it when the delayed prompt fires.
Offer offer_touch_id(LockedState& s, bool asked_first_marker) {
    if (s.touch_id != TouchId::Unasked) return Offer::Nothing;
    if (asked_first_marker) {
        s.touch_id = TouchId::Asked;
        return Offer::AskedFirstConsumed;
    }
    if (!s.touch_id_offered) {
        s.touch_id = TouchId::Asked;
        return Offer::NotOffered;
    }
    if (s.password.kind == PasswordKind::Checking) {
        s.touch_id = TouchId::Asked;
        return Offer::Busy;
    }
    return Offer::PromptLater;
}

// Conditions may have changed during the delay, so they are checked again; an attempt started by
// other means has already left Unasked and stops the prompt.
bool prompt_goes_ahead(const LockedState& s, bool window_active, bool we_are_frontmost, bool vault_open) {
    return window_active && we_are_frontmost && s.touch_id == TouchId::Unasked && !vault_open;
}

bool start_touch_id(LockedState& s) {
    if (s.password.kind == PasswordKind::Checking || s.touch_id == TouchId::Asking) return false;
    s.touch_id = TouchId::Asking;
    (void)apply(s.password, PasswordEvent::ForgetFailure);
    return true;
}

void touch_id_ended(LockedState& s) {
    if (s.touch_id == TouchId::Asking) s.touch_id = TouchId::Asked;
}

bool window_deactivated(LockedState& s) {
    // Asking is left alone, so losing the window during a running attempt doesn't open the way to
    // a second offer.
    if (s.touch_id == TouchId::Asked) s.touch_id = TouchId::Unasked;
    if (!s.revealed) return false;
    s.revealed = false;
    return true;
}

Refocus refocus_decision(const LockedState& s, bool vault_open, bool key_window_is_this_or_none,
                         bool window_active, bool any_window_visible) {
    if (s.touch_id == TouchId::Asking || vault_open) return Refocus::Nothing;
    if (key_window_is_this_or_none && !window_active && any_window_visible) return Refocus::BringBackAndFocus;
    return Refocus::FocusOnly;
}

// Halves the range between a width that is too narrow and one that keeps the line count, which
// assumes that a wider text never needs more lines. If 430 gives 2 lines and 215 does too, `high`
// becomes 215; if 215 gives 3, `low` does. Nine halvings bring 430 below 1. One line, or a text
// that can't be measured at full width, returns 430 directly.
double balanced_width(const std::function<std::optional<int>(double)>& lines_at) {
    const auto full = lines_at(kDescriptionWidth);
    if (!full || *full <= 1) return kDescriptionWidth;
    double low = 0;
    double high = kDescriptionWidth;
    while (high - low > 1) {
        const double mid = (low + high) / 2;
        const auto lines = lines_at(mid);
        // A width that can't be measured counts as too narrow, so `high` is always a width known
        // to keep the line count.
        if (lines && *lines == *full) {
            high = mid;
        } else {
            low = mid;
        }
    }
    // Rounding up stays on the side that fits and can't pass 430.
    return std::ceil(high);
}

}  // namespace kestrava::locked
