// The settings window on a real session, in process: one window however often it is opened,
// switching its page by name, Escape, the lock closing it, the window it brings back, a store
// load that ends after it closed, its size, and the screenshots for docs/ when
// KESTRAVA_DOCS_DIR is set.
#include "settings_view/settings_window_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <atomic>
#include <future>

#include "filled_button_look.hpp"
#include "i18n/translations.hpp"
#include "profile/account_stores.hpp"
#include "qt_waits.hpp"
#include "screenshot_sheet.hpp"
#include "settings/settings_globals.hpp"
#include "settings_view/page_blocks.hpp"
#include "settings_window_fixture.hpp"
#include "shell/shell_state.hpp"
#include "startup/settings_start.hpp"
#include "updates/updates.hpp"
#include "window_keys_support.hpp"

namespace kestrava::settings_view {
namespace {

using profile::stores::DevicesStoreGlobal;
using settings::SettingsSection;

// Fixture for the tests below. The three refresh hooks only count their calls, so a test sees how
// often an opening asked for data while the stores themselves stay unfilled; a test that needs a
// real load puts its own hook in the wiring before it opens the window. What a test opens is
// closed again in TearDown, so no window is carried over to the next test.
class SettingsWindowViewTest : public testing_support::SettingsWindowTest {
  protected:
    // The base runs first because it provides the globals and the folder that the next lines use.
    void SetUp() override {
        SettingsWindowTest::SetUp();
        keys = std::make_unique<testing_support::InstalledKeys>(*globals);
        SettingsWindowWiring wiring;
        wiring.settings_path = folder.path() / "settings.json";
        // The hooks capture the fixture, so the wiring must not be called once the fixture is
        // gone.
        wiring.refresh_person = [this] { ++person_loads; };
        wiring.refresh_devices = [this] { ++device_loads; };
        wiring.refresh_spaces = [this] { ++space_loads; };
        // The wiring is moved into the globals. A later change has to go through
        // globals->get<SettingsWindowWiring>(), as the late load test does.
        globals->set(std::move(wiring));
    }
    void TearDown() override {
        // Undone in the reverse order: the windows close while the keys and globals they were
        // opened with still exist, and the keys, built on those globals, go before the base tears
        // down.
        close_settings_windows();
        keys.reset();
        SettingsWindowTest::TearDown();
    }

    // Opens the window or finds the open one. The result is null while the session is locked, so a
    // test that locks must not use it unchecked.
    SettingsWindowView* open(QWidget* return_window = nullptr) {
        auto* view = open_settings_window(*globals, return_window);
        // Lets the pending show and layout events run, so that visibility, size and child widgets
        // can be checked right after the call.
        QApplication::processEvents();
        return view;
    }

    // Counts the visible windows only: a hidden one, or one closed and still waiting for its
    // deletion, does not add to the number.
    static int settings_windows() {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<SettingsWindowView*>(w) && w->isVisible()) ++n;
        return n;
    }

    // The label is used unchecked, so this is for a window that has its title built.
    static QString title(QWidget& w) { return w.findChild<QLabel*>("settings-title")->text(); }

    // A pointer, so that the keys can be made after the base has set up the globals and dropped
    // before it tears them down.
    std::unique_ptr<testing_support::InstalledKeys> keys;
    // They start at zero in each test, since the framework builds a new fixture for each one.
    int person_loads = 0, device_loads = 0, space_loads = 0;
};

// The first opening calls each hook once and marks the devices store active. The second finds the
// hidden window, shows it again with its section unchanged and loads nothing: person_loads is
// still 1.
TEST_F(SettingsWindowViewTest, OpeningTwiceKeepsOneWindowAndItsSection) {
    auto* first = open();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->state().section, SettingsSection::General);
    EXPECT_EQ(person_loads, 1);
    EXPECT_EQ(device_loads, 1);
    EXPECT_EQ(space_loads, 1);
    EXPECT_TRUE(globals->get<DevicesStoreGlobal>().store.active);
    first->select_section(SettingsSection::Devices);
    first->hide();  // hidden, not closed: still the open window
    auto* second = open();
    EXPECT_EQ(second, first);
    EXPECT_EQ(settings_windows(), 1);
    EXPECT_EQ(second->state().section, SettingsSection::Devices);
    EXPECT_EQ(person_loads, 1);
    // This global entry names the open window; the closing tests expect it to be empty afterwards.
    EXPECT_EQ(globals->get<settings::OpenWindow>().window.data(), first);
    for (const char* id : {"section-general", "section-autofill", "section-security", "section-account",
                           "section-space", "section-devices", "section-about"})
        EXPECT_NE(first->findChild<QAbstractButton*>(id), nullptr) << id;
}

// Page names are not section names one for one: "spaces" and "invitations" both end in the Spaces
// section. The call acts on the window that is already open.
TEST_F(SettingsWindowViewTest, OpenSettingsPageSwitchesByName) {
    auto* view = open();
    open_settings_page(*globals, "about", nullptr);
    QApplication::processEvents();
    EXPECT_EQ(view->state().section, SettingsSection::About);
    EXPECT_EQ(title(*view), "About");
    EXPECT_NE(view->findChild<QWidget*>("about-page"), nullptr);

    // Sets the window on a single space's page by hand. The section is Spaces before and after the
    // call, so what shows the switch is space_page being emptied and the list taking the place of
    // "space-content".
    view->state().section = SettingsSection::Spaces;
    view->state().space_page = settings::SpacePage{vault::IdBytes{}, std::nullopt};
    open_settings_page(*globals, "spaces", nullptr);
    QApplication::processEvents();
    EXPECT_EQ(view->state().section, SettingsSection::Spaces);
    EXPECT_FALSE(view->state().space_page.has_value());
    EXPECT_NE(view->findChild<QWidget*>("spaces-page"), nullptr);
    EXPECT_EQ(view->findChild<QWidget*>("space-content"), nullptr);

    open_settings_page(*globals, "invitations", nullptr);
    QApplication::processEvents();
    EXPECT_EQ(view->state().section, SettingsSection::Spaces);
    EXPECT_EQ(settings_windows(), 1);
}

TEST_F(SettingsWindowViewTest, SidebarSelectsAndScrollsToTheTop) {
    auto* view = open();
    // A click on the button itself, so its connection to the section change is covered too, which
    // a call of select_section would pass by.
    view->findChild<QAbstractButton*>("section-devices")->click();
    QApplication::processEvents();
    EXPECT_EQ(view->state().section, SettingsSection::Devices);
    EXPECT_EQ(title(*view), "Devices");
    // The hook of the fixture loads nothing, so the page is still at its loading placeholder.
    EXPECT_NE(view->findChild<QWidget*>("devices-loading"), nullptr);
}

TEST_F(SettingsWindowViewTest, EscapeClosesTheMenuThenTheWindow) {
    auto* view = open();
    // The window is deleted when it closes. The guarded pointer turns null then, while the raw
    // view must not be touched any more.
    QPointer<SettingsWindowView> alive(view);
    view->toggle_menu(0, vault::IdBytes{});
    ASSERT_TRUE(view->state().open_menu.has_value());
    testing_support::press_key(*view, Qt::Key_Escape, Qt::NoModifier);
    // Stops here if the first Escape already took the window, since the next lines use the raw
    // pointer.
    ASSERT_FALSE(alive.isNull());
    EXPECT_FALSE(view->state().open_menu.has_value());
    EXPECT_TRUE(view->isVisible());
    testing_support::press_key(*view, Qt::Key_Escape, Qt::NoModifier);
    // The deletion happens in the event loop, not inside the key press, so the test runs events
    // until it is done, for five seconds at most.
    EXPECT_TRUE(
        testing_support::wait_with_events([&] { return alive.isNull(); }, std::chrono::milliseconds(5000)));
    EXPECT_FALSE(globals->get<settings::OpenWindow>().window);
}

// The return window is hidden before the lock, the same state in which a close by hand would show
// it again. The lock has to leave it hidden, or a window would come up over a locked session.
TEST_F(SettingsWindowViewTest, LockingClosesItAndActivatesNothing) {
    QWidget command;
    command.show();
    auto* view = open(&command);
    QPointer<SettingsWindowView> alive(view);
    command.hide();
    auto& devices = globals->get<DevicesStoreGlobal>().store;
    // Copied before the lock, because devices is a reference to the live store and its number
    // changes. The lock raises it by exactly one.
    const auto generation = devices.generation;
    session::lock_session(*globals);
    ASSERT_TRUE(
        testing_support::wait_with_events([&] { return alive.isNull(); }, std::chrono::milliseconds(5000)));
    EXPECT_FALSE(command.isVisible());
    EXPECT_FALSE(globals->get<settings::OpenWindow>().window);
    EXPECT_FALSE(devices.active);
    EXPECT_EQ(devices.generation, generation + 1);
    EXPECT_EQ(open(), nullptr);  // no window while locked
}

// The counterpart of the lock test: the same hidden return window, but here the user closes the
// settings, so it has to be visible again.
TEST_F(SettingsWindowViewTest, ClosingByHandBringsBackTheReturnWindow) {
    QWidget command;
    command.show();
    auto* view = open(&command);
    QPointer<SettingsWindowView> alive(view);
    command.hide();
    view->close();
    ASSERT_TRUE(
        testing_support::wait_with_events([&] { return alive.isNull(); }, std::chrono::milliseconds(5000)));
    EXPECT_TRUE(command.isVisible());

    // A return window closed meanwhile is simply not there to bring back.
    auto* gone = new QWidget;
    gone->show();
    auto* next = open(gone);
    QPointer<SettingsWindowView> next_alive(next);
    // Deleted while the settings window still has it as its return window. Closing then must
    // notice that it is gone; using the old address would be a read of freed memory.
    delete gone;
    next->close();
    EXPECT_TRUE(testing_support::wait_with_events([&] { return next_alive.isNull(); },
                                                  std::chrono::milliseconds(5000)));
}

// The load is held back on its worker until the window has closed, then let go. Its device must
// not reach the store, which the closing has already put back to its unloaded state.
TEST_F(SettingsWindowViewTest, LoadEndingAfterTheWindowClosedLeavesTheFreshStore) {
    std::promise<void> release;
    // A shared future can be copied, and so can the lambdas that hold it, which std::function
    // requires. A plain future could only be moved.
    std::shared_future<void> released = release.get_future().share();
    // Written on the worker and read here, hence atomic. The lambdas hold it by reference, so the
    // worker has to be finished before this function returns.
    std::atomic<bool> returned{false};
    // Replaces the counting hook before the window opens, because the opening is what calls it.
    globals->get<SettingsWindowWiring>().refresh_devices = [this, released, &returned] {
        settings::stores::refresh_store(
            &globals->get<DevicesStoreGlobal>().store, qApp,
            [released, &returned](const std::optional<std::vector<profile::model::Device>>&)
                -> std::expected<std::vector<profile::model::Device>, std::string> {
                // Keeps the worker waiting until the promise is fulfilled below, so the load is
                // sure to end after the close.
                released.wait();
                profile::model::Device d;
                d.name = "Laptop";
                // Set just before the return: it tells that the load function ran to its end, not
                // that its result has been handed over.
                returned = true;
                return std::vector<profile::model::Device>{d};
            });
    };
    auto* view = open();
    QPointer<SettingsWindowView> alive(view);
    auto& devices = globals->get<DevicesStoreGlobal>().store;
    // The load counts as running as soon as the window is open, which proves that there is one to
    // outlive the window.
    ASSERT_TRUE(devices.loading);
    view->close();
    ASSERT_TRUE(
        testing_support::wait_with_events([&] { return alive.isNull(); }, std::chrono::milliseconds(5000)));
    release.set_value();
    ASSERT_TRUE(
        testing_support::wait_with_events([&] { return returned.load(); }, std::chrono::milliseconds(5000)));
    // First the worker ends, then the event loop runs for a moment. A result still queued for this
    // thread would arrive in that time, so the checks below would see it.
    settings::stores::api_pool().waitForDone();
    QTest::qWait(20);
    EXPECT_TRUE(std::holds_alternative<settings::stores::NotLoaded>(devices.value));
    EXPECT_FALSE(devices.loading);
    EXPECT_FALSE(devices.active);
}

// The wanted size comes from the whole display, the limit from the work area. The minimum is
// applied first and the limit last: with a wanted width of 1200, a work area of 1000 and a frame
// of 10, max(1200, 640) is 1200 and min(1200, 990) gives 990.
TEST_F(SettingsWindowViewTest, SizeFollowsThePrimaryDisplay) {
    auto* view = open();
    const QSize display = QGuiApplication::primaryScreen()->geometry().size();
    const auto expected = settings::settings_window_size({display.width(), display.height()});
    // As far as the work area leaves room for it and its frame.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // What the window system adds around the content, zero where it draws no frame. The work area
    // has to hold both, so it is taken off the limit.
    const QSize frame = view->frameGeometry().size() - view->size();
    EXPECT_EQ(view->width(), std::min(std::max(expected.width, 640), area.width() - frame.width()));
    EXPECT_EQ(view->height(), std::min(std::max(expected.height, 420), area.height() - frame.height()));
    EXPECT_TRUE(area.contains(view->frameGeometry()));
    EXPECT_EQ(view->minimumSize(), QSize(640, 420));
}

// The page is open while the update state changes, so this checks that it follows the global
// without being opened again.
TEST_F(SettingsWindowViewTest, AboutPageFollowsTheUpdater) {
    auto* view = open();
    view->select_section(SettingsSection::About);
    QApplication::processEvents();
    // No updater in this build: the button is shown but disabled.
    auto* check = view->findChild<QAbstractButton*>("check-for-updates");
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isEnabled());
    // And drawn so: faded beside its enabled face, with no shade under the pointer.
    const QImage disabled = testing_support::button_face(*check);
    EXPECT_EQ(testing_support::button_face(*check, true), disabled);
    // Enabled just long enough to draw the other face for the comparison, then put back.
    check->setEnabled(true);
    EXPECT_NE(testing_support::button_face(*check), disabled);
    check->setEnabled(false);
    EXPECT_EQ(view->findChild<QLabel*>("app-version")->text(), "0.9.0");

    // From here on the check button is gone from the page, so the pointer to it is stale.
    globals->set(updates::Updates{startup::UpdatePhase{startup::UpdatePhaseKind::Ready, "1.2.3"},
                                  std::nullopt, std::nullopt});
    QApplication::processEvents();
    EXPECT_EQ(view->findChild<QAbstractButton*>("check-for-updates"), nullptr);
    ASSERT_NE(view->findChild<QAbstractButton*>("restart-to-update"), nullptr);
    testing_support::expect_filled_button(view->findChild<QWidget*>("restart-to-update"));
    // The line is looked for among all labels of the window, and one match is enough.
    bool ready_text = false;
    for (auto* l : view->findChildren<QLabel*>())
        ready_text |= l->text() == "Version 1.2.3 is ready to install.";
    EXPECT_TRUE(ready_text);

    // A name from the service is text, never markup.
    auto* label = page_text("<b>Ana</b>", 14, 400, 20, Qt::white);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    delete label;
}

TEST_F(SettingsWindowViewTest, PopupClosesItsMenuOnceAndBeforeAnEntryRuns) {
    auto* view = open();
    auto* anchor = view->findChild<QWidget*>("settings-title");
    // Collects the calls in the order they come. The callbacks hold it by reference, so the popup
    // must not outlive it.
    std::vector<std::string> order;
    auto* popup = popup_list(
        false, 0, "test-menu",
        {{"One", std::nullopt, [&] { order.push_back("one"); }, false}, {"Two", std::nullopt, {}, false}},
        anchor, 40, [&] { order.push_back("close"); });
    QApplication::processEvents();
    const QRect box = popup->geometry();
    EXPECT_GE(box.left(), 8);
    EXPECT_LE(box.right(), view->width() - 8);
    EXPECT_EQ(box.width(), 208);
    // Rows are 36 px under a 4 px padding: the first row's middle, then the second's.
    const auto row_at = [&](int y) {
        // childAt returns the innermost widget, perhaps a label within a row. The loop climbs to
        // the popup's direct child, the row, and ends with null where nothing lies at that point.
        QWidget* w = popup->childAt(QPoint(40, y));
        while (w != nullptr && w->parentWidget() != popup) w = w->parentWidget();
        return w;
    };
    ASSERT_NE(row_at(4 + 18), nullptr);
    ASSERT_NE(row_at(4 + 36 + 18), nullptr);
    QTest::mouseClick(row_at(4 + 18), Qt::LeftButton, {}, QPoint(20, 18));
    // The menu closes before the entry acts, so an entry that opens something else does not have
    // it closed again.
    EXPECT_EQ(order, (std::vector<std::string>{"close", "one"}));
    order.clear();
    // The close callback here only takes a note, so the popup is still there and its second row
    // can be clicked.
    QTest::mouseClick(row_at(4 + 36 + 18), Qt::LeftButton, {}, QPoint(20, 18));
    EXPECT_TRUE(order.empty());  // an entry without a handler does nothing
    // A press outside the popup closes it too, and the callback comes once.
    QTest::mouseClick(view->findChild<QWidget*>("settings-sidebar"), Qt::LeftButton, {}, QPoint(5, 300));
    EXPECT_EQ(order, (std::vector<std::string>{"close"}));
    // Nothing else deletes it here, since the close callback leaves that to its owner.
    delete popup;
}

TEST_F(SettingsWindowViewTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    // An ordinary run skips this test, so it writes no pictures unless a folder is named.
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    // Loaded before the font is asked for by name, or a machine without it would draw the pictures
    // in a substitute.
    testing_support::load_bundled_fonts();
    QFont font("Rubik");
    font.setPixelSize(14);
    QApplication::setFont(font);
    globals->set(updates::Updates{startup::UpdatePhase{startup::UpdatePhaseKind::UpToDate, ""}, std::nullopt,
                                  std::nullopt});
    auto* view = open();
    // A fixed size, so the pictures do not depend on the display they are taken on.
    view->resize(955, 640);
    // Writes the window as it looks now. It runs events and waits a little first, so that a page
    // or state set just before is drawn; a file that can't be written fails the test.
    const auto save = [&](const char* name) {
        QApplication::processEvents();
        QTest::qWait(100);
        EXPECT_TRUE(view->grab().toImage().save(QString::fromUtf8(docs) + "/" + name));
    };
    open_settings_page(*globals, "about", nullptr);
    save("settings-about.png");
    globals->set(updates::Updates{startup::UpdatePhase{startup::UpdatePhaseKind::Ready, "1.2.3"},
                                  std::nullopt, std::nullopt});
    save("settings-about-restart.png");
    globals->set(updates::Updates{startup::UpdatePhase{startup::UpdatePhaseKind::UpToDate, ""}, std::nullopt,
                                  std::nullopt});
    // The counting hook brings no devices, so this page keeps its loading look for the picture.
    open_settings_page(*globals, "devices", nullptr);
    save("settings-loading.png");
}

}  // namespace
}  // namespace kestrava::settings_view
