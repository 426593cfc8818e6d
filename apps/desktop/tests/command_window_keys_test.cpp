// The command window's list keys, the list geometry and the texts of its rows.
#include <gtest/gtest.h>

#include "command/list_geometry.hpp"
#include "command/list_keys.hpp"
#include "command/row_clicks.hpp"
#include "command/row_texts.hpp"
#include "command/selection.hpp"
#include "command_test_support.hpp"
#include "test_now.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;

// Checks functions that read or change a CommandState directly, without a window. Most tests build
// the state from a letter pattern with patterned and name the expected selection by row through
// ids_of_rows; the Escape fixture instead fills real entries and computes the results from them.
// Key functions change the state and return an outcome for the caller to act on. Calls within a
// test build on the state left by the one before, so their order matters. The text and geometry
// tests at the end compare computed values at fixed times and sizes.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kHour = 3'600'000;

// A state whose one section follows a pattern: 'S' a suggestion row, 'E' an entry row.
CommandState patterned(std::string_view pattern) {
    CommandState state;
    ResultSection section{.header = "Results", .rows = {}};
    // Each entry gets its own seed, so the items differ and sets of their ids can tell the rows
    // apart. The seed has 8 bits, so a pattern should stay within 255 entries.
    std::uint8_t seed = 1;
    for (const char c : pattern) {
        if (c == 'S') {
            section.rows.push_back(ResultRow::suggestion(SuggestionCode::NewItem));
        } else {
            // The row takes the current size as its index, so it must be added before the entry it
            // points to. For "SEEE", row 0 is the suggestion and rows 1 to 3 point to entries 0 to
            // 2.
            section.rows.push_back(ResultRow::item(state.entries.size()));
            state.entries.push_back(own_entry(login_item(seed, "item " + std::to_string(seed))));
            ++seed;
        }
    }
    state.results.sections.push_back(std::move(section));
    return state;
}

// Row numbers count through all sections, suggestions included, while entries have their own
// numbering. In "EESSEE" row 4 is entry 2. Callers must name existing entry rows, as nothing is
// checked here.
std::set<vault::ItemId> ids_of_rows(const CommandState& state, std::initializer_list<std::size_t> rows) {
    const auto flat = section_rows(state.results);
    std::set<vault::ItemId> out;
    for (const auto r : rows) out.insert(state.entries[flat[r].index].item_id);
    return out;
}

TEST(ListKeys, MovesWrapBothWaysAndMoveTheCompletionWhileOpen) {
    auto state = patterned("SEEE");
    const ListKeyContext ctx;
    state.cursor = 3;
    // A selection and an anchor are set up front to show that a plain move clears both.
    state.multi_selection.insert(state.entries[0].item_id);
    state.range_anchor = 1;
    EXPECT_EQ(move_selection(state, ctx, +1), KeyOutcome::Redraw);
    EXPECT_EQ(state.cursor, 0u) << "the last row wraps to the first, suggestion rows included";
    EXPECT_TRUE(state.multi_selection.empty());
    EXPECT_FALSE(state.range_anchor);
    move_selection(state, ctx, -1);
    EXPECT_EQ(state.cursor, 3u);
    state.cursor = 99;  // past the end counts as the last row
    move_selection(state, ctx, -1);
    EXPECT_EQ(state.cursor, 2u);

    // While completions are open the same keys move their cursor, which wraps too: from 0 up to 2
    // of three rows, then down to 0 again.
    state.completions = std::vector<CompletionRow>(3);
    state.completion_cursor = 0;
    move_selection(state, ctx, -1);
    EXPECT_EQ(state.completion_cursor, 2u);
    move_selection(state, ctx, +1);
    EXPECT_EQ(state.completion_cursor, 0u);
    EXPECT_EQ(state.cursor, 2u) << "the list cursor stays while completions are open";

    // With no rows there is nothing to wrap to; the move still asks for a redraw and leaves the
    // cursor at 0.
    auto empty = patterned("");
    EXPECT_EQ(move_selection(empty, ctx, +1), KeyOutcome::Redraw);
    EXPECT_EQ(empty.cursor, 0u);
}

TEST(ListKeys, ExtendSkipsSuggestionsAndKeepsItsAnchor) {
    auto state = patterned("EESSEE");
    const ListKeyContext ctx;
    // Row 2 is a suggestion, and extending from there must not leave a half-made selection:
    // neither an anchor nor a selected id.
    state.cursor = 2;
    EXPECT_EQ(extend_selection(state, ctx, true), KeyOutcome::Unchanged) << "nothing from a suggestion row";
    EXPECT_FALSE(state.range_anchor);
    EXPECT_TRUE(state.multi_selection.empty());

    state.cursor = 1;
    EXPECT_EQ(extend_selection(state, ctx, true), KeyOutcome::Redraw);
    EXPECT_EQ(state.cursor, 4u) << "the two suggestion rows are skipped";
    EXPECT_EQ(state.range_anchor, 1u);
    EXPECT_EQ(state.multi_selection, ids_of_rows(state, {1, 4}));
    // The selection is the entries between anchor and cursor. With the anchor at 1 and the cursor
    // at 5 these are rows 1, 4 and 5.
    extend_selection(state, ctx, true);
    EXPECT_EQ(state.cursor, 5u);
    EXPECT_EQ(state.range_anchor, 1u) << "the anchor stays where the first extend started";
    EXPECT_EQ(state.multi_selection, ids_of_rows(state, {1, 4, 5}));
    // After the wrap the range runs from row 0 to the anchor at row 1, so rows 4 and 5 drop out of
    // the selection.
    extend_selection(state, ctx, true);
    EXPECT_EQ(state.cursor, 0u) << "wraps around the end";
    EXPECT_EQ(state.multi_selection, ids_of_rows(state, {0, 1}));
}

TEST(ListKeys, PageJumpFollowsTheListHeight) {
    // In the cases below, targets 0 and 1 go to the first and last row, 2 goes up, and 3 and 4 go
    // down. Viewport is the height of the list and window the height used in its place while the
    // viewport is still 0.
    struct Case {
        const char* name;
        double viewport;
        double window;
        std::uint8_t target;
        std::uint64_t from;
        std::uint64_t to;
    };
    // Unlike single moves, jumps stop at the ends: from row 1 a step up ends at 0, and from 18 a
    // step down ends at 19, the last of 20 rows.
    const Case cases[] = {
        {"300 pt list at 16 px moves 2 down", 300, 540, 3, 5, 7},
        {"and 2 up", 300, 540, 2, 5, 3},
        {"short list moves 1", 200, 540, 3, 5, 6},
        {"no list height yet uses the window", 0, 300, 3, 5, 7},
        {"page up stops at the top", 300, 540, 2, 1, 0},
        {"page down stops at the end", 300, 540, 4, 18, 19},
        {"first", 300, 540, 0, 9, 0},
        {"last", 300, 540, 1, 3, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case, so no scroll position or cursor carries over.
        auto state = patterned(std::string(20, 'E'));
        state.list_scroll.viewport = c.viewport;
        state.cursor = c.from;
        ListKeyContext ctx;
        ctx.window_height = c.window;
        EXPECT_EQ(jump_selection(state, ctx, false, c.target), KeyOutcome::Redraw);
        EXPECT_EQ(state.cursor, c.to);
    }
    auto state = patterned("EEEE");
    // With text in the field and the flag true, the jump is passed on and the cursor stays at 2.
    // The same target with the flag false moves the list to its first row.
    state.search_text = "abc";
    state.cursor = 2;
    EXPECT_EQ(jump_selection(state, {}, true, 0), KeyOutcome::PassOn) << "Home moves the caret in the field";
    EXPECT_EQ(state.cursor, 2u);
    EXPECT_EQ(jump_selection(state, {}, false, 0), KeyOutcome::Redraw);
    EXPECT_EQ(state.cursor, 0u);
}

TEST(ListKeys, ScrollToSelectedKeepsTheRowBetweenTheBars) {
    auto state = patterned(std::string(100, 'E'));
    state.list_scroll.viewport = 540;
    const double r = 16;
    // At 16 px a row is 44 high and row 50 starts at 112 + 2200 = 2312. Its bottom, 2356, has to
    // lie at 540 - 96 = 444 in the viewport, so the offset becomes 1912.
    state.cursor = 50;
    scroll_to_selected(state, r);
    // The row's bottom sits 6 rem above the viewport's bottom.
    const double top = 7 * r + 2.75 * r * 50;
    EXPECT_DOUBLE_EQ(state.list_scroll.offset, top + 2.75 * r - (540 - 6 * r));
    // Row 40 starts at 1872, above the part now in view, so the list scrolls up until the row lies
    // 4.5 rem below the viewport's top: 1872 - 72 = 1800.
    state.cursor = 40;
    scroll_to_selected(state, r);
    EXPECT_DOUBLE_EQ(state.list_scroll.offset, 7 * r + 2.75 * r * 40 - 4.5 * r);
    // The sum used for row 40 would give 112 - 72 = 40 here, but the first row scrolls all the way
    // to 0, which brings back what stands above it.
    state.cursor = 0;
    scroll_to_selected(state, r);
    EXPECT_EQ(state.list_scroll.offset, 0);
    // Aligning the last row's bottom would give 4512 - 444 = 4068, yet the content is 4584 high
    // and ends at an offset of 4044. The offset has to be held to that limit.
    state.cursor = 99;
    scroll_to_selected(state, r);
    const double content = 5 * r + 2 * r + 2.75 * r * 100 + 4.5 * r;
    EXPECT_LE(state.list_scroll.offset, content - 540);
}

// Three logins in use and one trashed a day before the fixed time. The context points to this
// object's own members, so it is valid only as long as the fixture. Tests that change the search
// text or category themselves refresh the results afterwards where the next step depends on the
// rows.
class Escape : public ::testing::Test {
  protected:
    Escape() {
        for (std::uint8_t i = 1; i <= 3; ++i)
            state.entries.push_back(own_entry(login_item(i, "Site " + std::to_string(i))));
        auto trashed = own_entry(login_item(9, "Old"));
        trashed.trashed = true;
        trashed.trashed_at = kFixedNowMs - kDay;
        state.entries.push_back(trashed);
        // Rows and search index are built once the last entry is in, so both cover the trashed
        // one; the results come after them.
        state.entry_rows = resolve_entry_rows(state.entries);
        state.search_index = build_search_index(state.entries);
        refresh_results(state, outside, english_texts(), kFixedNowMs);
        ctx.outside = &outside;
        ctx.texts = &english_texts();
        ctx.now = kFixedNowMs;
    }
    CommandState state;
    FakeOutside outside;
    ListKeyContext ctx;
};

TEST_F(Escape, MultiSelectionThenTextThenDismiss) {
    state.search_text = "site";
    refresh_results(state, outside, english_texts(), kFixedNowMs);
    state.multi_selection = {state.entries[0].item_id, state.entries[1].item_id};
    state.range_anchor = 0;
    // Each press undoes one layer. The first clears the selection with its anchor and keeps the
    // text, the second clears the text and returns the list to the top, and the third has nothing
    // left but to dismiss the window.
    EXPECT_EQ(step_back(state, ctx), KeyOutcome::Redraw);
    EXPECT_TRUE(state.multi_selection.empty());
    EXPECT_FALSE(state.range_anchor);
    EXPECT_EQ(state.search_text, "site");
    EXPECT_EQ(step_back(state, ctx), KeyOutcome::Redraw);
    EXPECT_EQ(state.search_text, "");
    EXPECT_EQ(state.list_scroll.offset, 0);
    EXPECT_EQ(step_back(state, ctx), KeyOutcome::DismissWindow);
}

TEST_F(Escape, ConfirmationsAndCompletionsGoFirst) {
    // All four are open at once, so the presses show their order: spare keys input, delete
    // confirmation, trash confirmation, completions. Each press closes one and leaves the rest.
    state.spare_keys_input_open = true;
    state.delete_confirmation = DeleteConfirmation{state.entries[0].item_id, "Site 1"};
    state.trash_confirmation = TrashConfirmation{{state.entries[1].item_id}};
    state.completions = std::vector<CompletionRow>(2);
    EXPECT_EQ(step_back(state, ctx), KeyOutcome::FocusSearch);
    EXPECT_FALSE(state.spare_keys_input_open);
    EXPECT_EQ(step_back(state, ctx), KeyOutcome::Redraw);
    EXPECT_FALSE(state.delete_confirmation);
    EXPECT_TRUE(state.trash_confirmation);
    EXPECT_EQ(step_back(state, ctx), KeyOutcome::Redraw);
    EXPECT_FALSE(state.trash_confirmation);
    EXPECT_EQ(step_back(state, ctx), KeyOutcome::Redraw);
    EXPECT_FALSE(state.completions);
    // Closing the completions also leaves a mark in the state that they were closed.
    EXPECT_TRUE(state.completions_closed);
    EXPECT_EQ(step_back(state, ctx), KeyOutcome::DismissWindow);
}

TEST_F(Escape, TrashThenAllItemsThenHide) {
    state.category = kCategoryTrash;
    state.tag_filters = {"work"};
    refresh_results(state, outside, english_texts(), kFixedNowMs);
    EXPECT_EQ(step_back(state, ctx), KeyOutcome::Redraw);
    EXPECT_TRUE(state.tag_filters.empty()) << "filters go before the category";
    EXPECT_EQ(state.category, kCategoryTrash);
    EXPECT_EQ(step_back(state, ctx), KeyOutcome::Redraw);
    EXPECT_EQ(state.category, kCategoryAll);
    // The test does not refresh the results after leaving the trash, so step_back has to rebuild
    // them itself; with the old rows the cursor would still be on the trashed entry.
    EXPECT_EQ(state.entries[section_rows(state.results)[state.cursor].index].trashed, false)
        << "the cursor is on the first item of all items";
    EXPECT_EQ(step_back(state, ctx), KeyOutcome::DismissWindow);
}

TEST_F(Escape, AWaitingCodeLinkDropsTheLinksAndHides) {
    outside.link = std::pair<std::string, std::string>{"Example", "ana"};
    state.category = kCategoryTrash;
    // The waiting link is answered before the category step, so the trash stays selected.
    EXPECT_EQ(step_back(state, ctx), KeyOutcome::DropLinksAndHide);
    EXPECT_EQ(state.category, kCategoryTrash);
}

TEST_F(Escape, ChooseSpaceByNumber) {
    EXPECT_EQ(choose_category_by_number(state, ctx, 9), KeyOutcome::FocusSearch);
    EXPECT_EQ(state.category, kCategoryTrash);
    // An unchanged outcome also leaves the category alone, so the trash is still chosen until 0
    // selects all items.
    EXPECT_EQ(choose_category_by_number(state, ctx, 8), KeyOutcome::Unchanged) << "nothing archived";
    EXPECT_EQ(choose_category_by_number(state, ctx, 0), KeyOutcome::FocusSearch);
    EXPECT_EQ(state.category, kCategoryAll);

    const SpaceId space{7};
    // The space gets a label and one entry. Choosing it sets two fields, the category and the id
    // of the space.
    state.space_labels = {SpaceLabel{"Family", space}};
    state.entries[2].in_space = true;
    state.entries[2].space_id = space;
    EXPECT_EQ(choose_category_by_number(state, ctx, 6), KeyOutcome::Unchanged)
        << "one space has number 4 only";
    EXPECT_EQ(choose_category_by_number(state, ctx, 4), KeyOutcome::FocusSearch);
    EXPECT_EQ(state.category, kCategorySpace);
    EXPECT_EQ(state.category_space, space);
}

TEST_F(Escape, ConfirmRightAndBackspace) {
    ListKeyContext pane = ctx;
    pane.search_focused = false;
    EXPECT_EQ(confirm_on_list(state, pane), KeyOutcome::PassOn) << "a focused pane takes Enter";
    EXPECT_EQ(confirm_on_list(state, ctx), KeyOutcome::ChooseRow);
    state.trash_confirmation = TrashConfirmation{{state.entries[0].item_id}};
    EXPECT_EQ(confirm_on_list(state, pane), KeyOutcome::ChooseRow) << "a pending trash is confirmed anywhere";
    // Removed again, so the keys tested below do not meet a pending confirmation.
    state.trash_confirmation.reset();

    select_first_item(state);
    EXPECT_EQ(on_list_key(state, ctx, ListKey::Right), KeyOutcome::OpenDetails);
    ListKeyContext mid = ctx;
    // With the caret inside the text, Right belongs to the search field and does not open the
    // details.
    mid.caret_at_end = false;
    EXPECT_EQ(on_list_key(state, mid, ListKey::Right), KeyOutcome::PassOn);

    EXPECT_EQ(on_list_key(state, ctx, ListKey::Backspace), KeyOutcome::PassOn) << "no filter to drop";
    // Backspace takes one filter at a time, tags from the last to the first and then the kind:
    // "work", "home", login.
    state.tag_filters = {"home", "work"};
    state.kind_filter = kKindLogin;
    EXPECT_EQ(on_list_key(state, ctx, ListKey::Backspace), KeyOutcome::FocusSearch);
    EXPECT_EQ(state.tag_filters, std::vector<std::string>{"home"});
    on_list_key(state, ctx, ListKey::Backspace);
    EXPECT_TRUE(state.tag_filters.empty());
    EXPECT_EQ(state.kind_filter, kKindLogin);
    on_list_key(state, ctx, ListKey::Backspace);
    EXPECT_EQ(state.kind_filter, kNoKind);
    state.kind_filter = kKindLogin;
    state.search_text = "x";
    EXPECT_EQ(on_list_key(state, ctx, ListKey::Backspace), KeyOutcome::PassOn)
        << "text in the field takes it";
}

TEST(RowClicks, ShiftAnchorsAtTheCursorAndCtrlToggles) {
    auto state = patterned("ESEEEE");
    // Row 1 is a suggestion, so the entry rows are 0, 2, 3, 4 and 5.
    state.cursor = 2;
    EXPECT_TRUE(click_entry_row(state, 4, ClickModifier::Shift, false).changed);
    EXPECT_EQ(state.range_anchor, 2u) << "no anchor yet: the cursor becomes it";
    EXPECT_EQ(state.cursor, 4u);
    EXPECT_EQ(state.multi_selection, ids_of_rows(state, {2, 3, 4}));
    // The range now runs from the anchor at 2 back to 0. Rows 3 and 4 drop out and the suggestion
    // in between is left out, which gives rows 0 and 2.
    click_entry_row(state, 0, ClickModifier::Shift, false);
    EXPECT_EQ(state.range_anchor, 2u);
    EXPECT_EQ(state.multi_selection, ids_of_rows(state, {0, 2}))
        << "re-extended from the same anchor, replaced";

    const auto plain = click_entry_row(state, 5, ClickModifier::None, true);
    EXPECT_TRUE(plain.changed);
    EXPECT_TRUE(plain.choose);
    EXPECT_TRUE(state.multi_selection.empty());
    EXPECT_FALSE(state.range_anchor);
    EXPECT_EQ(click_entry_row(state, 5, ClickModifier::None, false).changed, false) << "already the cursor";

    // With an empty selection the cursor row is added before the clicked row is toggled. Here both
    // are row 5, so nothing remains.
    click_entry_row(state, 5, ClickModifier::Toggle, false);
    EXPECT_TRUE(state.multi_selection.empty()) << "the cursor row is added and removed again";
    // The cursor is on row 5, which is added first, and then row 3 joins it. The next click on 5
    // only removes it, because the selection is no longer empty.
    click_entry_row(state, 3, ClickModifier::Toggle, false);
    EXPECT_EQ(state.multi_selection, ids_of_rows(state, {3, 5}));
    EXPECT_EQ(state.range_anchor, 3u);
    click_entry_row(state, 5, ClickModifier::Toggle, false);
    EXPECT_EQ(state.multi_selection, ids_of_rows(state, {3}));

    const auto suggestion = click_suggestion_row(state, 1, false);
    EXPECT_TRUE(suggestion.changed);
    EXPECT_FALSE(suggestion.choose) << "a single click only selects";
    EXPECT_TRUE(state.multi_selection.empty());
    EXPECT_TRUE(click_suggestion_row(state, 1, true).choose);
}

TEST(RowClicks, ChoosingTheCursorRow) {
    auto state = patterned("SE");
    // A cursor past the end counts as the last row, here row 1, the entry.
    state.cursor = 7;
    EXPECT_EQ(choose_selected_row(state).action, ChosenAction::ActivateEntry);
    EXPECT_EQ(choose_selected_row(state).row, 1u);
    state.category = kCategoryTrash;
    EXPECT_EQ(choose_selected_row(state).action, ChosenAction::ChooseTrashedEntry);
    state.cursor = 0;
    EXPECT_EQ(choose_selected_row(state).action, ChosenAction::RunSuggestion);
    // Each state is set on top of the earlier ones, which shows the order: an open delete
    // confirmation comes before completions, those before a trash confirmation, and that before
    // the row. While a delete is being confirmed, choosing does nothing.
    state.trash_confirmation = TrashConfirmation{};
    EXPECT_EQ(choose_selected_row(state).action, ChosenAction::ConfirmTrash);
    state.completions = std::vector<CompletionRow>(1);
    EXPECT_EQ(choose_selected_row(state).action, ChosenAction::ApplyCompletion);
    state.delete_confirmation = DeleteConfirmation{};
    EXPECT_EQ(choose_selected_row(state).action, ChosenAction::Nothing);
    EXPECT_EQ(choose_selected_row(patterned("")).action, ChosenAction::Nothing);
}

TEST(RowTexts, TrashCountdownAtAFixedNow) {
    struct Case {
        const char* name;
        std::int64_t age;
        TrashCountdown want;
    };
    // The number is the whole days left of 30. At 29 days and 1 hour, 23 hours are left, which
    // counts as 0 and reads as today; at 28 days and 1 hour, 1 day and 23 hours are left, which
    // counts as 1. Past the end the number goes negative and the kind stays today.
    const Case cases[] = {
        {"30 days", 30 * kDay, {TrashCountdown::Kind::Today, 0}},
        {"29 days 1 hour: under a day left", 29 * kDay + kHour, {TrashCountdown::Kind::Today, 0}},
        {"28 days 1 hour", 28 * kDay + kHour, {TrashCountdown::Kind::Tomorrow, 1}},
        {"fresh", 0, {TrashCountdown::Kind::InDays, 30}},
        {"trashed a second ago: the part of a day is dropped", 1000, {TrashCountdown::Kind::InDays, 29}},
        {"one day and a second", kDay + 1000, {TrashCountdown::Kind::InDays, 28}},
        {"40 days", 40 * kDay, {TrashCountdown::Kind::Today, -10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trash_countdown(kFixedNowMs - c.age, kFixedNowMs), c.want);
    }
    EXPECT_EQ(trash_countdown(0, -5), (TrashCountdown{TrashCountdown::Kind::InDays, 30}))
        << "clock before 1970 reads 0";
    EXPECT_EQ(trash_label({TrashCountdown::Kind::InDays, 30}), "Goes in 30 days");
    EXPECT_EQ(trash_label({TrashCountdown::Kind::Tomorrow, 1}), "Goes tomorrow");
    EXPECT_EQ(trash_label({TrashCountdown::Kind::Today, -3}), "Goes today");
}

TEST(RowTexts, CodesOfSixOrMoreAreHalved) {
    EXPECT_EQ(grouped_code("12345"), "12345");
    // From six on, the code is split at half its length, rounded down, so seven digits become
    // three and four.
    EXPECT_EQ(grouped_code("123456"), "123 456");
    EXPECT_EQ(grouped_code("12345678"), "1234 5678");
    EXPECT_EQ(grouped_code("1234567"), "123 4567");
    // Length is counted in bytes: this text has five and stays whole, even with an incomplete
    // character at its end.
    EXPECT_EQ(grouped_code("\xC3\xA9\xC3\xA9\xC3"), "\xC3\xA9\xC3\xA9\xC3") << "short";
    // Six bytes with the middle between the two bytes of one character, so no space is put in. The
    // literal is written in two pieces because c and d are hex digits and would otherwise be read
    // as part of the escape before them.
    EXPECT_EQ(grouped_code("ab\xC3\xA9"
                           "cd"),
              "ab\xC3\xA9"
              "cd")
        << "the middle splits a character";
}

TEST(RowTexts, ProgressCountsThePeriodAlreadyPassed) {
    using namespace std::chrono;
    // The steady clock measures progress, and the wall clock only tells how far the period has
    // run. The wall time below is 10 s past a multiple of 30, so the start lies at 990 s on the
    // steady clock.
    const steady_clock::time_point now{seconds(1000)};
    // Drawn first 10 s into a 30 s period: a third of the bar is already full.
    const auto since = period_start(now, 1'700'000'020'000, 30);
    EXPECT_DOUBLE_EQ(code_progress(since, 30, now), 1.0 / 3);
    EXPECT_DOUBLE_EQ(code_progress(since, 30, now + seconds(5)), 0.5);
    // 70 s into a period of 30 s, the bar stays full instead of passing 1.
    EXPECT_DOUBLE_EQ(code_progress(since, 30, now + seconds(60)), 1.0);
    EXPECT_DOUBLE_EQ(code_progress(now, 30, now - seconds(1)), 0.0) << "a clock that went back";
    EXPECT_DOUBLE_EQ(code_progress(now, 0, now + milliseconds(500)), 0.5) << "a period below 2 counts as 1";
}

TEST(ListGeometryTest, RowsMeetingTheWidenedViewport) {
    ListGeometry g;
    g.rem = 16;
    g.section_rows = {3, 1000};
    // Rows of the first section from 7 rem; the second's heading after a gap.
    EXPECT_EQ(row_top(g, 0), 7 * 16.0);
    // Three rows of 44, a gap of 4 and a heading of 32 come before it, so the row starts at 280.
    EXPECT_EQ(row_top(g, 3), 7 * 16.0 + 3 * 44 + 4 + 32);
    // The sections hold 1003 rows together, so 1002 is the last valid number.
    EXPECT_EQ(row_top(g, 1003), std::nullopt);
    // A position exactly on the border belongs to the row that starts there, not to the one that
    // ends.
    EXPECT_EQ(row_at_y(g, 7 * 16.0 + 44), 1u);
    EXPECT_EQ(row_at_y(g, 7 * 16.0 + 3 * 44 + 2), std::nullopt) << "on the gap";
    EXPECT_DOUBLE_EQ(content_height(g), 5 * 16 + 2 * 32 + 4 + 1003 * 44 + 4.5 * 16);
    const auto top = visible_rows(g, 0, 540);
    EXPECT_EQ(top.first, 0u);
    // The viewport is widened by eight rows of 44, to 892. Less the 280 above the second section's
    // rows this leaves 612, or 13.9 rows, rounded up to 14; with the first three rows that makes
    // 17. Row 16 starts at 852 and row 17 at 896, so last is one past the final visible row.
    EXPECT_EQ(top.last, std::size_t(std::ceil((540 + 8 * 44 - 7 * 16 - 3 * 44 - 36) / 44.0)) + 3);
    // The notice raises the space below the rows from 4.5 to 9.25 rem, which adds 76 px to the
    // content.
    g.bottom_notice = true;
    EXPECT_DOUBLE_EQ(content_height(g), 5 * 16 + 2 * 32 + 4 + 1003 * 44 + 9.25 * 16);
}

}  // namespace
}  // namespace kestrava::command
