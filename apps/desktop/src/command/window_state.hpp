// The command window's own record around its list state: the lock face, the pane stack, the
// open popup, the time it was last left and the space waiting to be announced; and what the
// window does on activation, deactivation, a lock, a search edit, the ticker and its actions.
// Qt-free; the window's widgets turn the answers into focus, hiding and redraws. Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command/command_state.hpp"
#include "command/list_keys.hpp"

namespace kestrava::command {

// Pane kinds in stack order: a pane of a higher kind covers those below it.
enum class PaneKind : std::uint8_t {
    SecurityList = 0,
    Details = 1,
    ItemHistory = 2,
    MoveToSpace = 3,
    NewItem = 4,
    Generator = 5,
    ItemForm = 6,
};

// One pane: its kind and the window's handle of its view.
struct Pane {
    PaneKind kind = PaneKind::SecurityList;
    std::uint64_t view = 0;
    friend bool operator==(const Pane&, const Pane&) = default;
};

inline constexpr std::uint8_t kNoPopup = 255;
inline constexpr auto kReturnResetAfter = std::chrono::seconds(90);

// A space the new-space wizard made and the number of invitations it sent.
struct CreatedSpace {
    SpaceId space_id{};
    std::uint64_t invitations = 0;
    friend bool operator==(const CreatedSpace&, const CreatedSpace&) = default;
};

struct WindowState {
    CommandState list;
    bool locked = true;       // the lock screen is the window's face
    std::vector<Pane> panes;  // sorted by kind, at most one of each
    std::uint8_t popup = kNoPopup;
    std::optional<std::chrono::steady_clock::time_point> hidden_at;
    std::optional<CreatedSpace> pending_created_space;
    bool form_for_code_link = false;
};

// The list rebuilt for the current search and filters, nothing multi-selected, the cursor on
// its first item row, scrolled to the top.
void reset_selection(CommandState& state, const ListKeyContext& ctx);

// Puts the pane at its kind's place; a pane of the same kind is replaced and its view
// returned for the caller to drop.
std::optional<std::uint64_t> install_pane(WindowState& state, Pane pane);
// Removes every pane of the kind; returns their views (empty when none was there).
std::vector<std::uint64_t> close_panes(WindowState& state, PaneKind kind);

// Where `focus_current_pane` puts the keyboard focus: the search field or the top pane.
struct FocusTarget {
    std::optional<Pane> pane;  // none: the search field
    friend bool operator==(const FocusTarget&, const FocusTarget&) = default;
};
[[nodiscard]] FocusTarget focus_target(const WindowState& state);

// The window's one focus rule after each draw: a dialog up (a confirmation or a waiting
// pairing) on an unlocked window takes the dialog focus; a dialog focus left with nothing to
// answer goes back to the current pane or the search field; otherwise the focus stays.
enum class FocusFix : std::uint8_t { Leave, DialogFocus, CurrentPane };
[[nodiscard]] FocusFix settle_focus(const WindowState& state, bool pairing_waiting, bool dialog_focused);
[[nodiscard]] bool dialog_up(const WindowState& state, bool pairing_waiting);

// The vault locked: the lock face, and nothing read from the vault is kept. Item texts are
// overwritten before their memory is released. Panes are returned for the caller to drop.
std::vector<std::uint64_t> lock_window(WindowState& state);
// The vault opened again: the list face (the caller reloads the snapshot).
void unlock_window(WindowState& state);

// The window stopped being active at `now`. True when it must hide: not pinned, no lock-screen
// prompt (fingerprint) busy and no pairing waiting.
struct Deactivation {
    bool pinned = false;
    bool lock_screen_busy = false;
    bool pairing_waiting = false;
};
[[nodiscard]] bool on_deactivated(WindowState& state, std::chrono::steady_clock::time_point now,
                                  const Deactivation& why);
// The window is back (activated or shown): after 90 s or more away an unpinned, unlocked
// window starts afresh. Returns the views of the dropped panes when it was reset.
std::optional<std::vector<std::uint64_t>> reset_after_absence(WindowState& state,
                                                              std::chrono::steady_clock::time_point now,
                                                              bool pinned, const ListKeyContext& ctx);

// The search field's text changed to `text`. A text of white space only is emptied (the
// return is then true and the field must be cleared); the list is rebuilt for it.
bool on_search_edited(WindowState& state, const std::string& text, const ListKeyContext& ctx);

// The one-second ticker redraws only while the list shows a row with a one-time code.
[[nodiscard]] bool ticker_redraws(const WindowState& state);

// A code as read for a row: its text, the seconds left and the period.
struct ReadCode {
    vault::SecretString code;
    std::uint32_t seconds_left = 0;
    std::uint32_t period = 30;
};
// Keeps the codes of the listed logins current: a cached code stays until its period ends,
// then `read` is asked again (none drops it). Returns true when a code changed.
bool refresh_codes(CommandState& state, std::chrono::steady_clock::time_point now, std::int64_t unix_ms,
                   const std::function<std::optional<ReadCode>(const vault::ItemId&)>& read);

// The window's actions as the key map names them.
struct WindowAction {
    enum class Kind : std::uint8_t {
        SelectPrevious,
        SelectNext,
        Extend,
        Jump,
        Confirm,
        Dismiss,
        ChooseSpace,
        Delete,
        ToggleArchive,
        CreateItem,
        GeneratePassword,
        OpenActions,
        Edit,
        ToggleFavorite,
        Share,
        TogglePin,
        LockVault,
        OpenSettings,
    };
    Kind kind = Kind::Confirm;
    bool flag = false;        // Extend: down; Jump: yield to search text; Delete: forward
    std::uint8_t number = 0;  // Jump: target; ChooseSpace: the number
};

// What the window must do after an action, besides `KeyOutcome`'s own cases.
enum class ActionOutcome : std::uint8_t {
    Consumed,  // taken without effect
    PassOn,    // the focused element takes it
    Redraw,
    FocusSearch,
    DropLinksAndHide,
    DismissWindow,
    ChooseRow,  // `choose_selected_row` through the window's hooks
    OpenDetails,
    Hook,          // the action belongs to another pane's hook (delete, archive, menus …)
    Lock,          // close the popup, lock the session
    OpenSettings,  // close the popup, open the settings window
};

// Runs an action on the window. While locked only Dismiss works; while a pairing waits
// every list action is consumed and Confirm and Dismiss do nothing.
ActionOutcome run_action(WindowState& state, const ListKeyContext& ctx, const WindowAction& action,
                         bool pairing_waiting);

// The Right and Backspace keys of the search field, with no modifier and no popup.
ActionOutcome on_list_key_down(WindowState& state, const ListKeyContext& ctx, ListKey key,
                               bool pairing_waiting);

}  // namespace kestrava::command
