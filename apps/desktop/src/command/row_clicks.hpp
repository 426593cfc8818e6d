// Mouse clicks on the list's rows: moving the cursor, range selection with Shift, toggling with
// Ctrl, and what choosing the cursor row does. Qt-free.
#pragma once

#include <cstdint>

#include "command/command_state.hpp"

namespace kestrava::command {

enum class ClickModifier : std::uint8_t { None, Shift, Toggle };

// What the window must do after a click.
struct ClickOutcome {
    bool changed = false;  // the state changed: redraw
    bool choose = false;   // a double click chooses the row
};

ClickOutcome click_entry_row(CommandState& state, std::uint64_t row, ClickModifier modifier,
                             bool double_click);
ClickOutcome click_suggestion_row(CommandState& state, std::uint64_t row, bool double_click);

// What choosing the cursor row means; the window runs it through the hooks of the other panes.
enum class ChosenAction : std::uint8_t {
    Nothing,          // a deletion waits, or there are no rows
    ApplyCompletion,  // the highlighted completion
    ConfirmTrash,     // the pending trash confirmation
    ChooseTrashedEntry,
    ActivateEntry,
    RunSuggestion,
};
struct Chosen {
    ChosenAction action = ChosenAction::Nothing;
    std::uint64_t row = 0;  // the clamped cursor row
};
[[nodiscard]] Chosen choose_selected_row(const CommandState& state);

}  // namespace kestrava::command
