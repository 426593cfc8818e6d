// Choosing a category of the command window's list, and the sharing sheet's load that keeps
// only the answer of the latest opening.
#include <gtest/gtest.h>

#include "command/category/category_choice.hpp"
#include "command/selection.hpp"
#include "command/share_load/share_load.hpp"
#include "command_test_support.hpp"
#include "test_now.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;


// Rows that are not items are skipped but still counted, so the result can be compared with the
// cursor directly.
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
    // The archived entry sits between the two others, so a category that ignored the flag would
    // show it among them.
    auto archived = own_entry(login_item(1, "Archived mail"));
    archived.archived = true;
    state.entries = {own_entry(login_item(2, "Bank")), archived, own_entry(note_item(3, "Gentoo notes"))};
    state.entry_rows = resolve_entry_rows(state.entries);
    state.search_index = build_search_index(state.entries);
    state.search_text = "gen";  // the actions' suggestions come with the matches

    struct Case {
        const char* name;
        std::uint8_t category;
        bool has_entries;
    };
    for (const auto& c : {Case{"all", kCategoryAll, true}, Case{"archived", kCategoryArchived, false},
                          Case{"empty trash", kCategoryTrash, false}}) {
        SCOPED_TRACE(c.name);
        // Each pass starts from a moved cursor, a scrolled list and two picks, so that every reset
        // checked below is a real change.
        state.cursor = 3;
        state.list_scroll.offset = 120;
        state.multi_selection = {state.entries[0].item_id, state.entries[2].item_id};
        show_category(state, Category{c.category, {}}, outside, english_texts(), kFixedNowMs);
        EXPECT_EQ(state.category, c.category);
        EXPECT_TRUE(state.multi_selection.empty());
        EXPECT_EQ(state.list_scroll.offset, 0);
        const auto row = row_at(state.results, state.cursor);
        if (c.has_entries) {
            // Stops the test before the row is dereferenced when the cursor points past the list.
            ASSERT_TRUE(row);
            EXPECT_EQ(row->kind, ResultRow::Kind::Item);
            EXPECT_EQ(state.cursor, first_item_row(state));
        } else {
            EXPECT_EQ(state.cursor, 0u);
        }
    }
    // The archived category lists the archived login without a search.
    state.search_text.clear();
    // The same category had no item under "gen"; with the text cleared, the cursor must land on
    // the archived login.
    show_category(state, Category{kCategoryArchived, {}}, outside, english_texts(), kFixedNowMs);
    const auto row = row_at(state.results, state.cursor);
    ASSERT_TRUE(row);
    ASSERT_EQ(row->kind, ResultRow::Kind::Item);
    EXPECT_EQ(state.entries[row->index].title, "Archived mail");
}

using share_load::SharingLoad;
using Shares = std::vector<std::string>;

// A service double that keeps each request's callback until the test answers it.
struct HeldShares final : share_load::ItemSharesSource<Shares> {
    // Callbacks stay in request order, so a test can answer by index in whatever order it likes,
    // including newest first.
    std::vector<std::function<void(share_load::SharesResult<Shares>)>> pending;
    void fetch_item_shares(const vault::ItemId&, std::function<void(share_load::SharesResult<Shares>)> done) override {
        pending.push_back(std::move(done));
    }
};

// Two openings leave two requests waiting, which are then answered in reverse. The older answer
// arrives last, when it would overwrite the newer one if the request were not checked.
TEST(SharingLoad, OnlyTheLatestOpeningsAnswerApplies) {
    i18n::set_current_locale("en");
    auto load = std::make_shared<SharingLoad<Shares>>();
    HeldShares source;
    int redraws = 0;
    // Runs the handed-over step at once, so an answer's effect can be checked right after the
    // callback returns, without an event loop.
    auto run_now = [](std::function<void()> step) { step(); };
    // The sheet is opened before its load starts, since an answer is matched against the number of
    // the current opening.
    auto open_and_load = [&] {
        share_load::open_share_sheet(*load);
        share_load::load_item_shares<Shares>(load, &source, test_id(1), run_now, [&] { ++redraws; });
    };
    open_and_load();
    share_load::close_share_sheet(*load);
    open_and_load();
    ASSERT_EQ(source.pending.size(), 2u);
    source.pending[1](Shares{"second"});
    source.pending[0](Shares{"first"});
    EXPECT_EQ(load->shares, Shares{"second"});
    EXPECT_TRUE(load->loaded);
    // Two answers came but one redraw: a dropped answer must not redraw either.
    EXPECT_EQ(redraws, 1);

    // A closed sheet or one that ignores late answers takes nothing.
    share_load::close_share_sheet(*load);
    // The number passed is the current one, so the refusal comes from the sheet being closed and
    // not from an outdated request.
    EXPECT_FALSE(share_load::apply_item_shares<Shares>(*load, load->request, Shares{"closed"}));
    share_load::open_share_sheet(*load);
    // The sheet is open and the number is current again, which leaves this flag as the only reason
    // to refuse. The shares still read "second" afterwards, so reopening does not clear the
    // earlier list.
    load->ignore_late = true;
    EXPECT_FALSE(share_load::apply_item_shares<Shares>(*load, load->request, Shares{"late"}));
    EXPECT_EQ(load->shares, Shares{"second"});
}

TEST(SharingLoad, NotFoundShowsNoErrorAndOtherFailuresDo) {
    i18n::set_current_locale("en");
    SharingLoad<Shares> load;
    const auto number = share_load::open_share_sheet(load);
    // Set after the opening, so that it is the answer, not the opening, that has to clear it.
    load.error = "an earlier failure";
    // True means the answer was taken, not that the call succeeded: a "not_found" failure still
    // marks the sheet loaded and leaves no error.
    EXPECT_TRUE(share_load::apply_item_shares<Shares>(load, number,
                                                      std::unexpected(account::CallError::of_code("not_found"))));
    EXPECT_TRUE(load.loaded);
    EXPECT_FALSE(load.error);

    const auto again = share_load::open_share_sheet(load);
    // The first answer had set this; a new opening clears it until its own answer arrives.
    EXPECT_FALSE(load.loaded);
    const auto offline = account::CallError::offline();
    EXPECT_TRUE(share_load::apply_item_shares<Shares>(load, again, std::unexpected(offline)));
    EXPECT_EQ(load.error, account::sharing_error_text(offline));
    // The comparison above would also hold if both texts were empty, so the message itself is
    // checked for content.
    EXPECT_FALSE(load.error->empty());
}

// The test drops its own pointer to the state while the request waits. Had the callback kept the
// state alive, the sheet would still be open with a matching number, the answer would apply and
// the redraw count would be 1.
TEST(SharingLoad, AnAnswerAfterThePaneWentIsDropped) {
    auto load = std::make_shared<SharingLoad<Shares>>();
    HeldShares source;
    share_load::open_share_sheet(*load);
    int redraws = 0;
    share_load::load_item_shares<Shares>(
        load, &source, test_id(1), [](std::function<void()> step) { step(); }, [&] { ++redraws; });
    load.reset();
    // Shows that the request went out before the state was dropped, and guards the index below.
    ASSERT_EQ(source.pending.size(), 1u);
    source.pending[0](Shares{"late"});
    EXPECT_EQ(redraws, 0);
}

}  // namespace
}  // namespace kestrava::command
