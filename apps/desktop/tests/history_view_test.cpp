// The history pane on screen (offscreen): the versions arriving from a fetch double, a failed
// fetch, an answer after the pane went, the footer and keys, and the screenshots for docs/
// when KESTRAVA_DOCS_DIR is set.
#include "command_view/history/history_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include "accessibility_tree.hpp"
#include "history_vault_fixture.hpp"
#include "qt_waits.hpp"
#include "screenshot_sheet.hpp"

namespace kestrava::command_view {
namespace {

namespace h = command::details::history;
using testing_support::test_id;

// Answers each fetch with what the test set; `gate` holds the answer back until opened.
struct VersionsDouble final : h::ItemHistorySource {
    // Set this before the load starts, since it is filled without the lock. Left alone, it is a
    // successful answer with an empty list.
    std::expected<std::vector<h::ItemVersion>, std::string> answer;
    std::mutex mutex;
    std::condition_variable cv;
    bool open = true;
    std::expected<std::vector<h::ItemVersion>, std::string> fetch_item_history(
        vault::db::SharedVault&, const vault::ItemId&) override {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping and after each wake, so a release() that comes
        // before the fetch is not lost and a spurious wake does not let the answer out early.
        cv.wait(lock, [this] { return open; });
        return answer;
    }
    void release() {
        {
            // The inner scope drops the lock before the notify, so the woken fetch can take the
            // mutex at once.
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

// Each call builds the same item with the same id, so the versions derived from it belong to the
// item saved in the vault. The previous passwords are listed newest first.
vault::Item mail_login() {
    auto item = testing_support::login_item(0x30, "Mail", "ana@example.com", {"https://mail.example/"},
                                            "correct-horse");
    item.updated_at = 1'765'950'300'000;
    auto& login = std::get<vault::Login>(item.content);
    login.totp = vault::TotpRecord{vault::SecretBytes(10, 0x31)};
    login.previous_passwords = {{vault::SecretString("summer-2024"), 1'760'000'000'000},
                                {vault::SecretString("hunter2"), 1'740'000'000'000}};
    return item;
}

// Newest first: revision 7 differs from the current copy in its notes, revision 6 in its username
// and TOTP record.
std::vector<h::ItemVersion> two_versions() {
    auto older = mail_login();
    std::get<vault::Login>(older.content).username = vault::SecretString("ana.old@example.com");
    std::get<vault::Login>(older.content).totp = vault::TotpRecord{vault::SecretBytes(10, 0x31), 60};
    auto lost = mail_login();
    lost.notes = vault::SecretString("Recovery codes in the safe.");
    return {h::ItemVersion{lost, 7, 1'765'000'000'000, true},
            h::ItemVersion{older, 6, 1'750'000'000'000, false}};
}

class HistoryViewTest : public testing_support::OnRealVault {
  protected:
    // The item is saved first because the state is opened from the vault by id. No fetch starts
    // here: with `loading` set, the test goes on with start_load or hands the answer over through
    // apply_fetched. The log and event callbacks capture the fixture, so the view must not outlive
    // it; the tests keep it as a local.
    std::unique_ptr<HistoryView> make(const vault::Item& item, bool loading, bool can_restore = true) {
        save(item);
        auto state = h::open_history_state(&shared, item.id, std::nullopt, can_restore, loading);
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // and the code goes on.
        EXPECT_TRUE(state);
        h::RestoreServices services;
        services.vault = &shared;
        services.log = [this](std::string_view line) { log.emplace_back(line); };
        auto view = std::make_unique<HistoryView>(std::move(*state), std::move(services));
        view->on_event = [this](const h::HistoryEvent& e) { events.push_back(e); };
        view->resize(760, 560);
        return view;
    }
    template <typename F>
    static bool wait_for(F done, std::source_location where = std::source_location::current()) {
        // Events run during the wait, which lets an answer from the fetch reach the view. The
        // default argument is evaluated at the call, so a timeout is reported at the test's own
        // line.
        return testing_support::wait_with_events(done, std::chrono::seconds(2), {}, where);
    }
    // The fixture's vault as the pane's load holds it (the fixture owns it).
    std::shared_ptr<vault::db::SharedVault> vault_handle() { return {std::shared_ptr<void>{}, &shared}; }
    std::vector<std::string> log;
    std::vector<h::HistoryEvent> events;
};

TEST_F(HistoryViewTest, VersionsArriveFromTheFetch) {
    auto source = std::make_shared<VersionsDouble>();
    source->answer = two_versions();
    auto view = make(mail_login(), true);
    EXPECT_NE(view->findChild<QLabel*>("history-versions-line"), nullptr);
    view->start_load(source, vault_handle());
    ASSERT_TRUE(wait_for([&] { return view->state().versions_state == h::VersionsState::Loaded; }));
    EXPECT_EQ(view->state().versions.size(), 2u);
    // Row 0 is the current copy, so 1 is the newest version.
    EXPECT_EQ(view->state().selected, 1u);
    // The replaced widgets go by deferred deletion, posted while the wait ran its own loop.
    QApplication::processEvents();
    // processEvents alone may leave these deletions queued, and the old label would still be found
    // as a child of the view.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->findChild<QLabel*>("history-versions-line"), nullptr);
    EXPECT_NE(view->findChild<QWidget*>("history-conflict"), nullptr);
    EXPECT_NE(view->findChild<QPushButton*>("history-primary"), nullptr);
}

// The list as a screen reader meets it: each row a named list item, the selected one (and only
// it) read as selected, following the keys; no previous password reaches a name.
TEST_F(HistoryViewTest, TheRowsReadAsListItemsAndTellWhichIsSelected) {
    auto source = std::make_shared<VersionsDouble>();
    source->answer = two_versions();
    auto view = make(mail_login(), true);
    view->show();
    view->start_load(source, vault_handle());
    ASSERT_TRUE(wait_for([&] { return view->state().versions_state == h::VersionsState::Loaded; }));
    // Each pass checks the selection and then moves it, so the first pass sees the one the load
    // made. The move at the end of the last pass is followed only by the password check below.
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto nodes = testing_support::accessible_tree(view.get());
        testing_support::expect_named_controls(nodes);
        testing_support::expect_no_secret(nodes, {"summer-2024", "hunter2"});
        std::vector<QString> selected;
        std::size_t rows = 0;
        for (const auto& n : nodes) {
            if (!n.object_name.startsWith("history-row-")) continue;
            ++rows;
            EXPECT_EQ(n.role, QAccessible::ListItem) << n.path;
            EXPECT_TRUE(n.state.selectable) << n.path;
            if (n.state.selected) selected.push_back(n.object_name);
        }
        // One current copy, two versions and at least one of the two previous passwords give the
        // minimum of four.
        EXPECT_GE(rows, 4u) << "the current copy, two versions, the previous passwords";
        // Comparing the whole list fails both when no row is selected and when a second one is.
        EXPECT_EQ(selected, std::vector<QString>{QString("history-row-%1").arg(view->state().selected)});
        view->move_selection(+1);
    }
    // A previous password's row reads as a password, then when it was replaced.
    std::size_t passwords = 0;
    // The names compared here are English texts, which hold because the fixture sets the locale to
    // "en".
    for (const auto& n : testing_support::accessible_tree(view.get())) {
        if (!n.object_name.startsWith("history-row-") || n.name != "Password") continue;
        ++passwords;
        EXPECT_TRUE(n.description.startsWith("Replaced ")) << n.description.toStdString();
    }
    EXPECT_GE(passwords, 1u);
}

TEST_F(HistoryViewTest, AFailedFetchShowsOfflineAndLogs) {
    auto source = std::make_shared<VersionsDouble>();
    source->answer = std::unexpected(std::string("the service is unreachable"));
    auto view = make(mail_login(), true);
    view->start_load(source, vault_handle());
    ASSERT_TRUE(wait_for([&] { return view->state().versions_state == h::VersionsState::Offline; }));
    EXPECT_EQ(log,
              (std::vector<std::string>{"kestrava: could not read the history: the service is unreachable"}));
    // With no versions, the previous passwords follow the current copy directly, so the index that
    // names a version after a successful load names a password here.
    EXPECT_EQ(view->state().selected, 1u);  // the first previous password
}

TEST_F(HistoryViewTest, AnAnswerAfterThePaneWentIsDropped) {
    auto source = std::make_shared<VersionsDouble>();
    source->answer = two_versions();
    // No lock is needed yet, as the fetch has not started.
    source->open = false;
    auto view = make(mail_login(), true);
    view->start_load(source, vault_handle());
    // The view goes while the gate still holds the answer back; releasing first could let the
    // answer arrive in time. The source stays alive through the test's own shared pointer.
    view.reset();
    source->release();
    // A dropped answer gives no signal to wait for, so events run for a fixed time in which a late
    // one could still show up.
    QTest::qWait(50);
    EXPECT_TRUE(log.empty());
}

TEST_F(HistoryViewTest, WithoutRestoreAVersionHasNoFooterAndEnterDoesNothing) {
    auto view = make(mail_login(), true, false);
    // Hands the answer straight to the view, with no source or waiting involved.
    view->apply_fetched(two_versions());
    QApplication::processEvents();
    // The rest of the test means something only if a version is selected, so this stops it
    // otherwise.
    ASSERT_EQ(h::selected_row(view->state()), (h::HistoryRow{h::HistoryRow::Kind::Version, 0}));
    const auto* primary = view->findChild<QPushButton*>("history-primary");
    // The view is never shown here, so isVisible() would be false for any child. isVisibleTo()
    // tells whether the button would show along with the view.
    EXPECT_TRUE(primary == nullptr || !primary->isVisibleTo(view.get()));
    view->confirm();
    // Gives a queued event the chance to arrive before the list is checked for being empty.
    QTest::qWait(10);
    EXPECT_TRUE(events.empty());
    view->go_back();
    ASSERT_TRUE(wait_for([&] { return !events.empty(); }));
    // Being first in the list, the close also shows that confirm() had queued nothing ahead of it.
    EXPECT_EQ(events[0], h::HistoryEvent(h::HistoryClose{}));
}

// The widget is shown and its events run before the grab, so that layout and painting have
// happened.
QImage grab_history(QWidget& w) {
    w.show();
    QApplication::processEvents();
    QTest::qWait(30);
    return w.grab().toImage();
}

TEST_F(HistoryViewTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    testing_support::load_bundled_fonts();
    const QString dir = QString::fromUtf8(docs);
    {
        auto view = make(mail_login(), true);
        view->apply_fetched(two_versions());
        ASSERT_TRUE(grab_history(*view).save(dir + "/history-versions.png"));
        // Moves from revision 7 to revision 6, whose username differs from the current copy.
        view->move_selection(+1);
        ASSERT_TRUE(grab_history(*view).save(dir + "/history-version-changed.png"));
        // Rows 0 to 2 are the current copy and the two versions, so row 3 is the first previous
        // password, "summer-2024".
        view->click_row(3);
        QApplication::processEvents();
        view->toggle_reveal();
        ASSERT_TRUE(grab_history(*view).save(dir + "/history-previous-password.png"));
    }
    {
        auto view = make(testing_support::note_item(0x40, "Wi-Fi at home"), true);
        // An empty vector is a successful answer without versions, unlike the error that leads to
        // Offline.
        view->apply_fetched(std::vector<h::ItemVersion>{});
        view->resize(760, 420);
        ASSERT_TRUE(grab_history(*view).save(dir + "/history-empty.png"));
    }
}

}  // namespace
}  // namespace kestrava::command_view
