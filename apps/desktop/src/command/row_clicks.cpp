/*
 * Turns clicks on list rows into changes of the cursor, the multi-selection and the range anchor
 * in CommandState, and tells the window whether to redraw and whether to choose the row. Choosing
 * is a separate step: choose_selected_row reads the state the click left behind and only names the
 * action, changing nothing. Rows are counted across all sections, as the cursor is.
 */
#include "command/row_clicks.hpp"

#include <algorithm>

#include "command/list_keys.hpp"

namespace kestrava::command {

ClickOutcome click_entry_row(CommandState& state, std::uint64_t row, ClickModifier modifier,
                             bool double_click) {
    const auto rows = section_rows(state.results);
    if (row >= rows.size()) return {};
    if (modifier == ClickModifier::Shift) {
        // The anchor is taken from the cursor before the cursor moves, and later Shift-clicks keep
        // it. With the cursor on 2, Shift-click on 5 and then on 1 selects from 2 to 5, then from
        // 2 to 1.
        if (!state.range_anchor) state.range_anchor = state.cursor;
        state.cursor = row;
        select_range(state, *state.range_anchor, row);
        return {.changed = true};
    }
    if (modifier == ClickModifier::Toggle) {
        // The cursor row joins first, so that Ctrl-click adds to what is already chosen.
        if (state.multi_selection.empty()) {
            const auto at = row_at(state.results, state.cursor);
            if (at && at->kind == ResultRow::Kind::Item && at->index < state.entries.size())
                state.multi_selection.insert(state.entries[at->index].item_id);
        }
        const auto& clicked = rows[row];
        if (clicked.index < state.entries.size()) {
            const auto& id = state.entries[clicked.index].item_id;
            // erase returns 0 when the item was not selected, and only then is it added.
            if (!state.multi_selection.erase(id)) state.multi_selection.insert(id);
        }
        state.range_anchor = row;
        state.cursor = row;
        return {.changed = true};
    }
    state.range_anchor.reset();
    bool changed = false;
    // Dropping a selection counts as a change even when the cursor already stood on this row.
    if (!state.multi_selection.empty()) {
        state.multi_selection.clear();
        state.cursor = row;
        changed = true;
    } else if (state.cursor != row) {
        state.cursor = row;
        changed = true;
    }
    return {.changed = changed, .choose = double_click};
}

ClickOutcome click_suggestion_row(CommandState& state, std::uint64_t row, bool double_click) {
    state.range_anchor.reset();
    const bool had_selection = !state.multi_selection.empty();
    state.multi_selection.clear();
    const bool moved = state.cursor != row;
    state.cursor = row;
    return {.changed = had_selection || moved, .choose = double_click};
}

Chosen choose_selected_row(const CommandState& state) {
    // The order matters: a waiting deletion blocks everything, and open completions take the
    // choice before a trash confirmation does.
    if (state.delete_confirmation) return {};
    if (state.completions && !state.completions->empty()) return {.action = ChosenAction::ApplyCompletion};
    if (state.trash_confirmation) return {.action = ChosenAction::ConfirmTrash};
    const auto n = row_count(state.results);
    if (n == 0) return {};
    // The cursor may lie past the end of a shorter list. As n is not 0 here, row_at returns a row
    // and can be dereferenced.
    const auto at = std::min<std::uint64_t>(state.cursor, n - 1);
    const auto row = *row_at(state.results, at);
    if (row.kind == ResultRow::Kind::Suggestion) return {.action = ChosenAction::RunSuggestion, .row = at};
    return {.action = state.category == kCategoryTrash ? ChosenAction::ChooseTrashedEntry
                                                       : ChosenAction::ActivateEntry,
            .row = at};
}

}  // namespace kestrava::command
