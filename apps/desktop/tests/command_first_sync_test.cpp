// The first pull of the vault inside the command window (offscreen, real vault): the block of
// placeholder rows follows the sync state, with the category's heading and the status line only
// while no item is listed, and gives way to the empty messages once the pull is over. The
// offline line: above the sections after a run that could not reach the service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "command_test_support.hpp"
#include "command_view/command_window.hpp"
#include "command_view/result_view.hpp"
#include "command_window_fixture.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "qt_waits.hpp"
#include "session/session.hpp"
#include "session_fixture.hpp"
#include "shell/shell_state.hpp"
#include "syncing/syncing.hpp"
#include "test_now.hpp"

namespace kestrava::command_view {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Holds the steps the tests share. Once the window is up, a test changes the sync state by editing
// a snapshot of the view and putting it back whole, then runs events so that the window has caught
// up before anything is read from it.
class FirstSync : public CommandWindowTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Later tests compare whole English sentences, so the locale has to be fixed.
        i18n::set_current_locale("en");
        globals->set(shell::Pinned{false});
    }
    // The sync view is filled in before the window is shown, so its first listing already meets
    // that state. The status is Syncing even when first_sync is false; the two are set
    // independently.
    void open(std::vector<vault::Item> items, bool first_sync) {
        auto& sync = syncing::install_syncing(*globals);
        sync.view.first_sync = first_sync;
        sync.view.status = syncing::SyncStatus::Syncing;
        show_window(items, kFixedNowMs, fixed_clocks(kFixedNowMs), false);
        settle();
    }
    // Only first_sync changes: the rest of the view, the status included, comes from the snapshot.
    void set_first_sync(bool on) {
        auto view = syncing::syncing_snapshot(*globals);
        view.first_sync = on;
        EXPECT_TRUE(syncing::replace_view(*globals, view));
        settle();
    }
    // Handling one event can post another, hence three rounds. Nothing here waits for other
    // threads, so a read that runs aside may still be unfinished when this returns.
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
    // Valid section indices stop at size() - 1, so asking for the top of section size() gives the
    // y where the last one ends.
    const double sections_end = command::section_top(g, g.section_rows.size());
    EXPECT_DOUBLE_EQ(command::first_sync_top(g), sections_end);
    // After the sections: heading and status line, six placeholder rows, then the bottom padding.
    EXPECT_DOUBLE_EQ(list->content_height(), sections_end + (2 + 1.5 + 6 * 2.75 + 4.5) * rem());

    set_first_sync(false);
    EXPECT_FALSE(window->state().list.first_sync);
    EXPECT_FALSE(list->first_sync_shown());
    // g is a value taken before the change and has to be read again. Of the 24.5 rem below the
    // sections only the 4.5 rem of padding remain: heading, status line and rows (2 + 1.5 + 16.5 =
    // 20 rem) are gone.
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
    // rows is unsigned: with no rows, rows - 1 below would wrap to a huge index, so the test stops
    // here.
    ASSERT_GT(rows, 0u);
    const auto last = command::row_top(g, rows - 1);
    ASSERT_TRUE(last);
    EXPECT_DOUBLE_EQ(command::first_sync_rows_top(g), *last + g.row_height()) << "right after the last row";
    EXPECT_DOUBLE_EQ(list->content_height(),
                     command::first_sync_rows_top(g) + 6 * g.row_height() + g.bottom_padding());
}

TEST_F(FirstSync, SharedWithMeShowsTheBlockNotTheNothingSharedMessageAndTheTrashNeither) {
    open({login_item(1, "Bank", "ana")}, true);
    // The category is written straight into the state, so an empty search edit and a round of
    // events follow before the list is looked at.
    window->state().list.category = command::kCategoryShared;
    window->edit_search("");
    settle();
    EXPECT_TRUE(window->list()->first_sync_shown());
    // The vault's one item is not listed under this category, so the block gets its heading just
    // as in an empty vault.
    EXPECT_TRUE(window->list()->geometry_now().first_sync_heading);
    EXPECT_FALSE(window->message()->isVisible());

    window->state().list.category = command::kCategoryTrash;
    window->edit_search("");
    settle();
    EXPECT_FALSE(window->list()->first_sync_shown());

    // The pull ends while the trash is showing; going back to the shared category then has to
    // bring the empty message, not the placeholders.
    set_first_sync(false);
    window->state().list.category = command::kCategoryShared;
    window->edit_search("");
    settle();
    EXPECT_FALSE(window->list()->first_sync_shown());
    EXPECT_EQ(window->message()->text(), "No one has shared any items with you yet.");
}

// When the status shows, and through the runs that try again.
TEST(OfflineLine, ShowsAfterAnUnreachableRunAndStaysThroughTheRetries) {
    using syncing::SyncStatus;
    // before says whether the line was showing until now, shown whether it must show next. Offline
    // turns it on whatever came before, Syncing keeps the earlier answer (true stays true, false
    // stays false), and the other four statuses drop it even when it was on.
    struct Case {
        SyncStatus status;
        bool before, shown;
    };
    const Case cases[] = {
        {SyncStatus::Offline, false, true}, {SyncStatus::Offline, true, true},
        {SyncStatus::Syncing, true, true},  {SyncStatus::Syncing, false, false},
        {SyncStatus::Synced, true, false},  {SyncStatus::Failed, true, false},
        {SyncStatus::Idle, true, false},    {SyncStatus::Revoked, true, false},
    };
    for (const auto& c : cases) {
        syncing::SyncView view;
        view.status = c.status;
        EXPECT_EQ(syncing::offline_showing(view, c.before), c.shown) << int(c.status) << " " << c.before;
    }
}

TEST_F(FirstSync, AnUnreachableServiceShowsTheOfflineLineAboveTheSections) {
    open({login_item(1, "Bank", "ana"), login_item(2, "Mail", "ana")}, false);
    auto* list = window->list();
    // Taken while the line is hidden: the first row's top here is the baseline for the shift below
    // and for the return to it at the end.
    const auto before = list->geometry_now();
    const auto first_row = command::row_top(before, 0);
    ASSERT_TRUE(first_row);
    EXPECT_FALSE(list->offline_shown());
    const auto set_status = [&](syncing::SyncStatus status) {
        auto view = syncing::syncing_snapshot(*globals);
        view.status = status;
        EXPECT_TRUE(syncing::replace_view(*globals, view));
        settle();
    };
    set_status(syncing::SyncStatus::Offline);
    EXPECT_TRUE(window->state().list.offline);
    ASSERT_TRUE(list->offline_shown());
    auto g = list->geometry_now();
    EXPECT_DOUBLE_EQ(command::status_line_top(g), 5 * rem()) << "right under the search bar";
    EXPECT_DOUBLE_EQ(*command::row_top(g, 0), *first_row + g.status_line_height()) << "the rows make room";
    // One pixel below the moved top must still hit row 0, so finding a row by position has to
    // shift together with the drawing.
    EXPECT_EQ(command::row_at_y(g, *first_row + g.status_line_height() + 1), std::optional<std::size_t>(0));
    EXPECT_EQ(list->accessibleDescription(),
              "Offline. Changes wait on this computer until the server can be reached.");
    // The order matters: Syncing keeps the line only because Offline came just before it.
    set_status(syncing::SyncStatus::Syncing);
    EXPECT_TRUE(list->offline_shown()) << "a retry keeps the line";
    set_status(syncing::SyncStatus::Synced);
    EXPECT_FALSE(list->offline_shown());
    EXPECT_TRUE(list->accessibleDescription().isEmpty());
    EXPECT_DOUBLE_EQ(*command::row_top(list->geometry_now(), 0), *first_row);
}

// The site icons' look and the other readers of every item wait for a window's first listing:
// after a first pull, that listing ends once the window has read the pull's last pages.
TEST_F(FirstSync, TheFirstListingLastsUntilThePullsLastPagesAreRead) {
    open({}, true);
    ASSERT_FALSE(globals->has<session::FirstListing>());
    std::vector<vault::Item> pulled;
    // The numbers go up to 200, which fits in the uint8_t, so no two items get the same one.
    for (int n = 1; n <= 200; ++n)
        pulled.push_back(login_item(static_cast<std::uint8_t>(n), "Site " + std::to_string(n), "ana"));
    auto vault = current().vault;
    ASSERT_TRUE(vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::save_items(v, pulled, std::nullopt); }));
    // The last page's read waits for the vault, held as by a sync storing a page, while the pull ends.
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are read and written under mutex. They are the wait predicates, so a notification
    // sent early or a spurious wake-up does no harm.
    bool held = false, release = false;
    // Until holder.join() only EXPECT may be used: a failing ASSERT would return from the test
    // with the thread still joinable, and its destructor would then terminate the whole program.
    std::thread holder([&] {
        (void)vault->with_unlocked([&](vault::db::OpenVault&) -> vault::db::VaultResult<void> {
            std::unique_lock lock(mutex);
            held = true;
            changed.notify_all();
            // Waiting gives up the mutex but not the vault, as the callback has not returned. The
            // 30 seconds are a cap, so a test that goes wrong cannot block here forever.
            changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
            return {};
        });
    });
    {
        // The change may be announced only once the vault is held; otherwise the window's read
        // could finish first and there would be no unread page to test.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    session::notify_vault_changed(*globals);
    settle();
    EXPECT_NE(window->state().list.update_read, nullptr) << "the page is read aside";
    EXPECT_FALSE(globals->has<session::FirstListing>()) << "a page read during the pull";
    set_first_sync(false);
    EXPECT_TRUE(globals->has<session::FirstListing>()) << "the pull over, its last page unread";
    {
        // Set under the mutex, so the change cannot fall between the holder's check of the flag
        // and its going to sleep, where the notification would be lost.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_TRUE(wait_with_events([&] { return !globals->has<session::FirstListing>(); }, 20s,
                                 {"the last page's read"}));
    EXPECT_EQ(window->state().list.update_read, nullptr);
    EXPECT_EQ(window->state().list.entries.size(), pulled.size());

    // A pull whose pages were all read ends its listing with it.
    set_first_sync(true);
    set_first_sync(false);
    // No read was pending when this pull ended, so the same step that began a first listing above
    // leaves none behind.
    EXPECT_FALSE(globals->has<session::FirstListing>());
}

TEST_F(FirstSync, Screenshot) {
    const char* dir = std::getenv("KESTRAVA_SCREENSHOT_DIR");
    if (dir == nullptr) GTEST_SKIP() << "KESTRAVA_SCREENSHOT_DIR names where to save them";
    open({login_item(1, "GitHub", "ana@example.com", {"https://github.com"})}, true);
    // An empty category puts the headed block in the picture, with no item rows above it.
    window->state().list.category = command::kCategoryShared;
    window->edit_search("");
    settle();
    EXPECT_TRUE(window->grab().save(QString("%1/command-first-sync.png").arg(dir)));
}

TEST_F(FirstSync, OfflineScreenshot) {
    const char* dir = std::getenv("KESTRAVA_SCREENSHOT_DIR");
    if (dir == nullptr) GTEST_SKIP() << "KESTRAVA_SCREENSHOT_DIR names where to save them";
    open({login_item(1, "GitHub", "ana@example.com", {"https://github.com"}), login_item(2, "Bank", "ana")},
         false);
    // The window opens while syncing and goes offline afterwards, so the picture shows the line
    // over rows that were already listed.
    auto view = syncing::syncing_snapshot(*globals);
    view.status = syncing::SyncStatus::Offline;
    EXPECT_TRUE(syncing::replace_view(*globals, view));
    settle();
    EXPECT_TRUE(window->grab().save(QString("%1/command-offline.png").arg(dir)));
}

}  // namespace
}  // namespace kestrava::command_view
