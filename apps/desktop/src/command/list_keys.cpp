/*
 * Applies list keys to the command window's CommandState and hands back a KeyOutcome for the
 * window to act on. Plain moves, page jumps and range extension share state.cursor, which counts
 * rows through all sections, and end in scroll_to_selected so that the new row shows. Range
 * extension also keeps state.range_anchor, which the plain moves and step_back drop. Keys that
 * change the search, the filters or the category go through reset_list instead, because the old
 * cursor and offset mean nothing in a rebuilt list. A stored cursor may lie past a list that has
 * shrunk, so the moves clamp it before they count from it.
 */
#include "command/list_keys.hpp"

#include <algorithm>
#include <cmath>

#include "command/selection.hpp"

namespace kestrava::command {
namespace {

// Tells rows that stand for a vault entry from other rows, such as suggestions or actions. The
// index is not checked, so i must be below rows.size().
bool is_entry(const std::vector<ResultRow>& rows, std::size_t i) {
    return rows[i].kind == ResultRow::Kind::Item;
}

// The list rebuilt for the current search, the cursor on its first item, scrolled to the top.
void reset_list(CommandState& state, const ListKeyContext& ctx) {
    // The rebuild needs both pointers; without them the old rows stay and just the cursor and the
    // offset are reset. It has to run before select_first_item, which picks from the new rows.
    if (ctx.outside != nullptr && ctx.texts != nullptr)
        refresh_results(state, *ctx.outside, *ctx.texts, ctx.now);
    select_first_item(state);
    state.list_scroll.offset = 0;
}

}  // namespace

// Takes row counts per section in the order of state.results, so a row index into the results is
// also valid for row_top. Being offline and having an unwritable file share one status line.
ListGeometry list_geometry(const CommandState& state, double rem) {
    ListGeometry g;
    g.rem = rem;
    g.notices_height = state.list_scroll.notices_height;
    g.status_line = state.offline || state.unwritable_file.has_value();
    g.section_rows.reserve(state.results.sections.size());
    for (const auto& section : state.results.sections) g.section_rows.push_back(section.rows.size());
    return g;
}

KeyOutcome move_selection(CommandState& state, const ListKeyContext& ctx, int step) {
    // An open completion list takes the move for itself and leaves the result cursor, the range
    // and the multi-selection alone. An empty one lets the move through to the results.
    if (state.completions && !state.completions->empty()) {
        const auto n = std::int64_t(state.completions->size());
        const auto at = std::min<std::int64_t>(std::int64_t(state.completion_cursor), n - 1);
        // The remainder of a negative number is negative in C++, so n is added before the second
        // remainder. With 5 completions, at 0 and step -1: -1 % 5 is -1, plus 5 is 4, the last
        // one.
        state.completion_cursor = std::uint64_t(((at + step) % n + n) % n);
        return KeyOutcome::Redraw;
    }
    // A plain move ends any range, even when the list turns out to be empty.
    state.range_anchor.reset();
    state.multi_selection.clear();
    const auto n = std::int64_t(row_count(state.results));
    if (n == 0) return KeyOutcome::Redraw;
    const auto at = std::min<std::int64_t>(std::int64_t(state.cursor), n - 1);
    state.cursor = std::uint64_t(((at + step) % n + n) % n);
    scroll_to_selected(state, ctx.rem);
    return KeyOutcome::Redraw;
}

// Accepts the ends in either order and clamps both to the last row, so a stale anchor cannot reach
// past the list. The old multi-selection is gone even when there are no rows.
void select_range(CommandState& state, std::uint64_t a, std::uint64_t b) {
    const auto rows = section_rows(state.results);
    state.multi_selection.clear();
    if (rows.empty()) return;
    const auto last = rows.size() - 1;
    const auto from = std::min<std::uint64_t>(std::min(a, b), last);
    const auto to = std::min<std::uint64_t>(std::max(a, b), last);
    // Rows that are not entries are passed over. An entry index beyond state.entries is skipped
    // too, since the results may be older than the entries.
    for (auto i = from; i <= to; ++i)
        if (is_entry(rows, i) && rows[i].index < state.entries.size())
            state.multi_selection.insert(state.entries[rows[i].index].item_id);
}

// Moves to the next entry row in the given direction, wrapping at the ends, and selects everything
// between it and the anchor. With five entries and the anchor at 4, one step down wraps to 0 and
// selects rows 0 to 4.
KeyOutcome extend_selection(CommandState& state, const ListKeyContext& ctx, bool down) {
    const auto rows = section_rows(state.results);
    const auto n = rows.size();
    if (n == 0) return KeyOutcome::Unchanged;
    const auto cursor = std::min<std::size_t>(state.cursor, n - 1);
    if (!is_entry(rows, cursor)) return KeyOutcome::Unchanged;
    std::size_t at = cursor;
    for (std::size_t steps = 0; steps < n; ++steps) {
        at = down ? (at + 1) % n : (at + n - 1) % n;
        if (!is_entry(rows, at)) continue;
        // The anchor is set on the first extension and then stays, so that turning back shrinks
        // the range: anchor 3, cursor down to 5 and up again leaves 3 to 4 selected.
        if (!state.range_anchor) state.range_anchor = cursor;
        state.cursor = at;
        select_range(state, *state.range_anchor, at);
        scroll_to_selected(state, ctx.rem);
        return KeyOutcome::Redraw;
    }
    return KeyOutcome::Unchanged;
}

KeyOutcome jump_selection(CommandState& state, const ListKeyContext& ctx, bool text_guard,
                          std::uint8_t target) {
    if (text_guard && !state.search_text.empty()) return KeyOutcome::PassOn;
    state.range_anchor.reset();
    state.multi_selection.clear();
    const auto n = row_count(state.results);
    if (n == 0) return KeyOutcome::Redraw;
    const auto c = std::min<std::size_t>(state.cursor, n - 1);
    const double r = ctx.rem;
    // Before the first layout the viewport is 0, and the window's height stands in for it.
    const double h = state.list_scroll.viewport > 0 ? state.list_scroll.viewport : ctx.window_height;
    // Whole rows of 2.75 rem that fit between the search bar and the action bar. With rem 16 and a
    // height of 600: 600 - 72 - 96 = 432, and 432 / 44 rounds down to 9.
    const double page = std::max(0.0, std::floor((h - 4.5 * r - 6 * r) / (2.75 * r)));
    // A page moves one row less than fits, so one row stays in view as a guide: 9 rows give a step
    // of 8. Under 3 rows the step is 1, never 0.
    const std::size_t step = page >= 3 ? std::size_t(page) - 1 : 1;
    switch (target) {
        case 0:
            state.cursor = 0;
            break;
        case 1:
            state.cursor = n - 1;
            break;
        case 2:
            // Compared before subtracting, because both are unsigned and c - step would wrap
            // around near the top. Page jumps stop at the ends, unlike single steps.
            state.cursor = c > step ? c - step : 0;
            break;
        default:
            state.cursor = std::min(c + step, n - 1);
            break;
    }
    scroll_to_selected(state, ctx.rem);
    return KeyOutcome::Redraw;
}

void scroll_to_selected(CommandState& state, double rem) {
    auto& scroll = state.list_scroll;
    // The first row goes fully to the top, so that whatever is laid out above it shows as well.
    if (state.cursor == 0) {
        scroll.offset = 0;
        return;
    }
    const auto g = list_geometry(state, rem);
    const auto y = row_top(g, state.cursor);
    if (!y) return;
    // With rem 16 and a viewport of 600, the row must lie between 72 and 504 on screen. If it
    // already does, the offset changes only where the clamp below requires it.
    const double row = g.row_height();
    // Offsets here count the content moved up; the search bar covers 4.5 rem at the top and
    // the action bar 6 rem at the bottom.
    if (*y - scroll.offset < 4.5 * rem)
        scroll.offset = *y - 4.5 * rem;
    else if (*y + row - scroll.offset > scroll.viewport - 6 * rem)
        scroll.offset = *y + row - (scroll.viewport - 6 * rem);
    // Content shorter than the viewport would give a negative limit, and std::clamp needs its
    // upper bound to be no lower than 0.
    const double most = std::max(0.0, content_height(g) - scroll.viewport);
    scroll.offset = std::clamp(scroll.offset, 0.0, most);
}

// The order of the checks is the order in which levels close: input and confirmations first, then
// selection and completions, then search text, filters and category, and the window last. Branches
// that change what is listed fall through to reset_list; the others return at once.
KeyOutcome step_back(CommandState& state, const ListKeyContext& ctx) {
    if (state.spare_keys_input_open) {
        state.spare_keys_input_open = false;
        return KeyOutcome::FocusSearch;
    }
    if (state.delete_confirmation) {
        state.delete_confirmation.reset();
        return KeyOutcome::Redraw;
    }
    if (state.trash_confirmation) {
        state.trash_confirmation.reset();
        return KeyOutcome::Redraw;
    }
    // Dropping the anchor does not use up the press, so the checks below still run.
    state.range_anchor.reset();
    if (!state.multi_selection.empty()) {
        state.multi_selection.clear();
        return KeyOutcome::Redraw;
    }
    if (state.completions) {
        state.completions.reset();
        state.completions_closed = true;
        return KeyOutcome::Redraw;
    }
    if (!state.search_text.empty()) {
        state.search_text.clear();
    } else if (ctx.outside != nullptr && ctx.outside->waiting_code_link()) {
        return KeyOutcome::DropLinksAndHide;
    } else if (!state.tag_filters.empty() || state.kind_filter != kNoKind) {
        state.tag_filters.clear();
        state.kind_filter = kNoKind;
    } else if (state.category != kCategoryAll) {
        state.category = kCategoryAll;
    } else {
        return KeyOutcome::DismissWindow;
    }
    reset_list(state, ctx);
    return KeyOutcome::Redraw;
}

KeyOutcome confirm_on_list(const CommandState& state, const ListKeyContext& ctx) {
    if (!state.trash_confirmation && !state.delete_confirmation && !ctx.search_focused)
        return KeyOutcome::PassOn;
    return KeyOutcome::ChooseRow;
}

KeyOutcome choose_category_by_number(CommandState& state, const ListKeyContext& ctx, std::uint8_t number) {
    const auto has_items = [&](std::uint8_t category, const SpaceId& space) {
        return std::ranges::any_of(state.entries,
                                   [&](const VaultEntry& e) { return in_category(e, category, space); });
    };
    // Stays empty for a category without items and for numbers above 9; the state is then left as
    // it was.
    std::optional<std::pair<std::uint8_t, SpaceId>> chosen;
    if (number <= 3) {
        if (number == kCategoryAll || has_items(number, {})) chosen = {{number, {}}};
    } else if (number <= 7) {
        // Number 5 gives position 1, the second space label. The spaces share category 4 and
        // differ only by their id.
        const std::size_t position = number - 4;
        if (position < state.space_labels.size()) {
            const auto& space = state.space_labels[position].space_id;
            if (has_items(4, space)) chosen = {{std::uint8_t(4), space}};
        }
    } else if (number <= 9) {
        const std::uint8_t category = number == 8 ? 5 : 6;
        if (has_items(category, {})) chosen = {{category, {}}};
    }
    if (!chosen) return KeyOutcome::Unchanged;
    state.category = chosen->first;
    state.category_space = chosen->second;
    reset_list(state, ctx);
    return KeyOutcome::FocusSearch;
}

KeyOutcome on_list_key(CommandState& state, const ListKeyContext& ctx, ListKey key) {
    if (key == ListKey::Right) {
        if (!ctx.caret_at_end) return KeyOutcome::PassOn;
        const auto row = row_at(state.results, state.cursor);
        return row && row->kind == ResultRow::Kind::Item ? KeyOutcome::OpenDetails : KeyOutcome::Unchanged;
    }
    if (!state.search_text.empty() || (state.tag_filters.empty() && state.kind_filter == kNoKind))
        return KeyOutcome::PassOn;
    // Backspace in an empty search field takes off the last tag first, one per press, and the kind
    // filter once no tag is left.
    if (!state.tag_filters.empty())
        state.tag_filters.pop_back();
    else
        state.kind_filter = kNoKind;
    reset_list(state, ctx);
    return KeyOutcome::FocusSearch;
}

}  // namespace kestrava::command
