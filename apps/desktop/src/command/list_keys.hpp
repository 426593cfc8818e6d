// What the command window's list keys do to its state: moving and extending the cursor, page
// jumps, the Escape cascade, a category by its number, and the Right and Backspace keys of the
// search field. The window turns the outcome into focus, hiding and redraws. Qt-free.
#pragma once

#include <cstdint>

#include "command/command_state.hpp"
#include "command/list_geometry.hpp"
#include "command/outside_state.hpp"
#include "command/result_list.hpp"

namespace kestrava::command {

// What the window must do after a key.
enum class KeyOutcome : std::uint8_t {
    Unchanged,         // nothing changed
    Redraw,            // the state changed
    PassOn,            // the key belongs to the next handler (the search field, a focused pane)
    FocusSearch,       // the state changed and the search field takes the focus
    DropLinksAndHide,  // every waiting code link goes and the application hides
    DismissWindow,     // the window goes away
    OpenDetails,       // the details of the entry under the cursor open
    ChooseRow,         // the row under the cursor is chosen
};

// What the keys read besides the state.
struct ListKeyContext {
    const CommandOutside* outside = nullptr;
    const ListTexts* texts = nullptr;
    std::int64_t now = 0;  // ms since 1970, for the list's rebuild
    double rem = 16;
    double window_height = 0;    // used while the list has no height yet
    bool search_focused = true;  // the search field has the focus (or nothing has)
    bool caret_at_end = true;    // the field's caret is after its last character, nothing selected
};

// The list's geometry as the state last laid it out.
[[nodiscard]] ListGeometry list_geometry(const CommandState& state, double rem);

KeyOutcome move_selection(CommandState& state, const ListKeyContext& ctx, int step);
KeyOutcome extend_selection(CommandState& state, const ListKeyContext& ctx, bool down);
// Targets: 0 first, 1 last, 2 page up, 3 or more page down. With `text_guard`, text in the
// search field keeps the key for its caret.
KeyOutcome jump_selection(CommandState& state, const ListKeyContext& ctx, bool text_guard,
                          std::uint8_t target);
// The rows' item ids from `a` to `b`, both included, replace the multi-selection.
void select_range(CommandState& state, std::uint64_t a, std::uint64_t b);
// Scrolls the list just enough for the cursor row to show between the search bar and the
// action bar.
void scroll_to_selected(CommandState& state, double rem);
// Escape: one level undone per press.
KeyOutcome step_back(CommandState& state, const ListKeyContext& ctx);
// Enter: with a confirmation pending or the focus in the search field, the row is chosen;
// otherwise the focused element takes it.
KeyOutcome confirm_on_list(const CommandState& state, const ListKeyContext& ctx);
// 0–3 the fixed categories, 4–7 the first four spaces, 8 archive, 9 trash; categories
// without items have no number.
KeyOutcome choose_category_by_number(CommandState& state, const ListKeyContext& ctx, std::uint8_t number);

enum class ListKey : std::uint8_t { Right, Backspace };
// A key with no modifier and no popup open.
KeyOutcome on_list_key(CommandState& state, const ListKeyContext& ctx, ListKey key);

}  // namespace kestrava::command
