// The lock screen's state as a plain record and every rule that moves it: the password entry,
// the Touch ID offer and the help panel. No Qt here; the widget only draws this record and
// feeds it events, so the rules are tested without rendering.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::locked {

enum class PasswordKind : std::uint8_t { Typing, Checking, Wrong, Failed };
struct PasswordState {
    PasswordKind kind = PasswordKind::Typing;
    std::string failure;  // the shown text while Failed
    // What to do next, on the line under the bar while Failed; empty for a failure that a
    // second try may mend.
    std::string advice;
    friend bool operator==(const PasswordState&, const PasswordState&) = default;
};
enum class PasswordEvent : std::uint8_t { Submit, Accept, Refuse, Fail, Edit, ForgetFailure };

std::string_view password_kind_name(PasswordKind kind);
std::string_view password_event_name(PasswordEvent event);

// A refused event: the state it met and the event, by name.
struct Refusal {
    std::string_view state;
    std::string_view event;
};
// Moves `state` on `event`, or leaves it as it was and says why not.
std::optional<Refusal> apply(PasswordState& state, PasswordEvent event);

enum class TouchId : std::uint8_t { Unasked, Asking, Asked };
enum class Help : std::uint8_t { Hidden, Growing, Shown, Fading };

inline constexpr int kWidth = 560;
inline constexpr int kBarHeight = 72;
inline constexpr int kHelpHeight = 239;
// The line under the bar that says a password was refused.
inline constexpr int kRefusalHeight = 28;

struct LockedState {
    PasswordState password;
    std::uint64_t help_generation = 0;
    std::uint64_t attempt = 0;
    std::uint64_t wave = 0;
    bool revealed = false;
    bool touch_id_offered = false;
    TouchId touch_id = TouchId::Unasked;
    Help help = Help::Hidden;
    // The height of the notice under the bar that this start's settings were reset; 0 when
    // there is none.
    int notice_height = 0;
};

// The window height the state asks for.
int window_height(const LockedState& s);
bool help_panel_drawn(const LockedState& s);
// The line under the bar shows "Wrong master password." for a refused entry, or the advice of
// a failure that has one, while the help panel is not growing or open (the window is then the
// help panel's size).
bool refusal_shown(const LockedState& s);
// The settings notice shows under that line on the same terms.
bool notice_shown(const LockedState& s);
// The password area is dimmed while a check or a Touch ID attempt runs over a typed entry.
bool dimmed(const LockedState& s, bool input_empty);

// What pressing Enter does: true when a check starts (the attempt counter moved).
bool submit_password(LockedState& s, bool input_empty);
// A change of the field's text; true when the reveal was turned off (the field emptied).
bool edit_password(LockedState& s, bool input_empty);

// Help transitions; false when the event changes nothing (no task, no resize).
bool open_help(LockedState& s);
bool close_help(LockedState& s);
// The growth finished: Growing becomes Shown. Always moves the generation on.
void help_grown(LockedState& s);
// The shrink finished: Fading becomes Hidden.
void help_shrunk(LockedState& s);

// The offer decision, in the order the checks are made.
enum class Offer : std::uint8_t { Nothing, AskedFirstConsumed, NotOffered, Busy, PromptLater };
Offer offer_touch_id(LockedState& s, bool asked_first_marker);
// Whether the 400 ms prompt runs the attempt when it fires.
bool prompt_goes_ahead(const LockedState& s, bool window_active, bool we_are_frontmost, bool vault_open);
// An attempt may start: sets Asking and forgets a failure text.
bool start_touch_id(LockedState& s);
// The attempt's end: Asking becomes Asked; the caller recomputes the offer for codes 1 and 2.
void touch_id_ended(LockedState& s);
// Deactivation: Asked returns to Unasked and the reveal is masked again. True when the reveal
// was turned off.
bool window_deactivated(LockedState& s);
// Whether the 250 ms re-focus after a failed attempt brings the window back (the field gets
// the focus whenever the check gets past its first condition).
enum class Refocus : std::uint8_t { Nothing, FocusOnly, BringBackAndFocus };
Refocus refocus_decision(const LockedState& s, bool vault_open, bool key_window_is_this_or_none,
                         bool window_active, bool any_window_visible);

// The narrowest width, at most 430, that keeps the description on as many lines as at 430.
// `lines_at(width)` counts the lines at a width, or none when the text cannot be measured.
inline constexpr double kDescriptionWidth = 430;
double balanced_width(const std::function<std::optional<int>(double)>& lines_at);

}  // namespace kestrava::locked
