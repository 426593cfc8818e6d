// Choosing a category of the command window's list.
#include "command/category/category_choice.hpp"

#include <gtest/gtest.h>

#include "command/selection.hpp"
#include "command_test_support.hpp"
#include "test_now.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;

// Returns the index in the flattened rows, the same numbering the cursor uses. The 0 for "no item"
// looks like an item at row 0, so the caller checks the row's kind before it compares.
std::size_t first_item_row(const CommandState& state) {
    const auto rows = section_rows(state.results);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == ResultRow::Kind::Item) return i;
    return 0;
}

TEST(ShowCategory, SelectsTheFirstEntryAndDropsThePicks) {
    i18n::set_current_locale("en");
    CommandState state;
    FakeOutside outside;
    auto archived = own_entry(login_item(1, "Archived mail"));
    archived.archived = true;
    state.entries = {own_entry(login_item(2, "Bank")), archived, own_entry(note_item(3, "Gentoo notes"))};
    // The rows and the search index are both built from the entries as they stand, so they come
    // after the list is filled.
    state.entry_rows = resolve_entry_rows(state.entries);
    state.search_index = build_search_index(state.entries);
    state.search_text = "gen";  // the actions' suggestions come with the matches

    struct Case {
        const char* name;
        std::uint8_t category;
        bool has_entries;
    };
    // With "gen" typed, "Gentoo notes" matches under all, while the archived login's title does
    // not, so that category has no item row here; no entry is in the trash.
    for (const auto& c : {Case{"all", kCategoryAll, true}, Case{"archived", kCategoryArchived, false},
                          Case{"empty trash", kCategoryTrash, false}}) {
        SCOPED_TRACE(c.name);
        // Set again for each case: the previous pass left cursor, scroll and picks cleared, and a
        // reset could not be seen from there.
        state.cursor = 3;
        state.list_scroll.offset = 120;
        state.multi_selection = {state.entries[0].item_id, state.entries[2].item_id};
        show_category(state, Category{c.category, {}}, outside, english_texts(), kFixedNowMs);
        EXPECT_EQ(state.category, c.category);
        EXPECT_TRUE(state.multi_selection.empty());
        EXPECT_EQ(state.list_scroll.offset, 0);
        const auto row = row_at(state.results, state.cursor);
        if (c.has_entries) {
            ASSERT_TRUE(row);
            EXPECT_EQ(row->kind, ResultRow::Kind::Item);
            EXPECT_EQ(state.cursor, first_item_row(state));
        } else {
            EXPECT_EQ(state.cursor, 0u);
        }
    }
    // The archived category lists the archived login without a search.
    state.search_text.clear();
    show_category(state, Category{kCategoryArchived, {}}, outside, english_texts(), kFixedNowMs);
    const auto row = row_at(state.results, state.cursor);
    ASSERT_TRUE(row);
    ASSERT_EQ(row->kind, ResultRow::Kind::Item);
    // A row's index points into the entries, not into the rows; the archived login is entry 1.
    EXPECT_EQ(state.entries[row->index].title, "Archived mail");
}

}  // namespace
}  // namespace kestrava::command
