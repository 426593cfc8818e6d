// The first pull of the vault inside the command window (offscreen, real vault): the block of
// placeholder rows follows the sync state, with the category's heading and the status line only
// while no item is listed, and gives way to the empty messages once the pull is over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "command_test_support.hpp"
#include "command_view/command_window.hpp"
#include "command_view/result_view.hpp"
#include "session/session.hpp"
#include "command_window_fixture.hpp"
#include "session_fixture.hpp"
#include "shell/shell_state.hpp"
#include "syncing/syncing.hpp"
#include "test_now.hpp"

namespace kestrava::command_view {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;


class FirstSync : public CommandWindowTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        i18n::set_current_locale("en");
        globals->set(shell::Pinned{false});
    }
    void open(std::vector<vault::Item> items, bool first_sync) {
        auto& sync = syncing::install_syncing(*globals);
        sync.view.first_sync = first_sync;
        sync.view.status = syncing::SyncStatus::Syncing;
        show_window(items, kFixedNowMs, fixed_clocks(kFixedNowMs), false);
        settle();
    }
    void set_first_sync(bool on) {
        auto view = syncing::syncing_snapshot(*globals);
        view.first_sync = on;
        EXPECT_TRUE(syncing::replace_view(*globals, view));
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    double rem() const { return window->list()->rem(); }
};

TEST_F(FirstSync, AnEmptyVaultShowsTheHeadedBlockUntilThePullEnds) {
    open({}, true);
    auto* list = window->list();
    EXPECT_TRUE(window->state().list.first_sync);
    EXPECT_TRUE(list->first_sync_shown());
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(window->message()->isVisible());
    auto g = list->geometry_now();
    EXPECT_TRUE(g.first_sync_heading) << "the suggestions are no items";
    const double sections_end = command::section_top(g, g.section_rows.size());
    EXPECT_DOUBLE_EQ(command::first_sync_top(g), sections_end);
    // After the sections: heading and status line, six placeholder rows, then the bottom padding.
    EXPECT_DOUBLE_EQ(list->content_height(), sections_end + (2 + 1.5 + 6 * 2.75 + 4.5) * rem());

    set_first_sync(false);
    EXPECT_FALSE(window->state().list.first_sync);
    EXPECT_FALSE(list->first_sync_shown());
    g = list->geometry_now();
    EXPECT_DOUBLE_EQ(list->content_height(), command::section_top(g, g.section_rows.size()) + 4.5 * rem());
}

TEST_F(FirstSync, ListedItemsComeFirstAndThePlaceholdersFollowWithoutHeading) {
    open({login_item(1, "Bank", "ana"), login_item(2, "Mail", "ana")}, true);
    auto* list = window->list();
    ASSERT_TRUE(list->first_sync_shown());
    const auto g = list->geometry_now();
    EXPECT_FALSE(g.first_sync_heading);
    const auto rows = command::total_rows(g);
    ASSERT_GT(rows, 0u);
    const auto last = command::row_top(g, rows - 1);
    ASSERT_TRUE(last);
    EXPECT_DOUBLE_EQ(command::first_sync_rows_top(g), *last + g.row_height()) << "right after the last row";
    EXPECT_DOUBLE_EQ(list->content_height(), command::first_sync_rows_top(g) + 6 * g.row_height() + g.bottom_padding());
}

TEST_F(FirstSync, SharedWithMeShowsTheBlockNotTheNothingSharedMessageAndTheTrashNeither) {
    open({login_item(1, "Bank", "ana")}, true);
    window->state().list.category = command::kCategoryShared;
    window->edit_search("");
    settle();
    EXPECT_TRUE(window->list()->first_sync_shown());
    EXPECT_TRUE(window->list()->geometry_now().first_sync_heading);
    EXPECT_FALSE(window->message()->isVisible());

    window->state().list.category = command::kCategoryTrash;
    window->edit_search("");
    settle();
    EXPECT_FALSE(window->list()->first_sync_shown());

    set_first_sync(false);
    window->state().list.category = command::kCategoryShared;
    window->edit_search("");
    settle();
    EXPECT_FALSE(window->list()->first_sync_shown());
    EXPECT_EQ(window->message()->text(), "No one has shared any items with you yet.");
}

TEST_F(FirstSync, Screenshot) {
    const char* dir = std::getenv("KESTRAVA_SCREENSHOT_DIR");
    if (dir == nullptr) GTEST_SKIP() << "KESTRAVA_SCREENSHOT_DIR names where to save them";
    open({login_item(1, "GitHub", "ana@example.com", {"https://github.com"})}, true);
    window->state().list.category = command::kCategoryShared;
    window->edit_search("");
    settle();
    EXPECT_TRUE(window->grab().save(QString("%1/command-first-sync.png").arg(dir)));
}

}  // namespace
}  // namespace kestrava::command_view
