// The General, Security and AutoFill pages in the settings window, in process: their rows and
// controls, the one open drop-down, a failed switch's row, the paired extensions with their
// menu, and the screenshots for docs/ when KESTRAVA_DOCS_DIR is set.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "accessibility_tree.hpp"
#include "autofill/autofill_start.hpp"
#include "autofill/autofill_state.hpp"
#include "click_scene.hpp"
#include "controls/switch.hpp"
#include "filled_button_look.hpp"
#include "i18n/translations.hpp"
#include "one_language.hpp"
#include "popup_rows.hpp"
#include "screenshot_look.hpp"
#include "settings/settings_pages.hpp"
#include "settings/settings_switch.hpp"
#include "settings_view/account_page.hpp"
#include "settings_view/devices_page.hpp"
#include "settings_view/page_blocks.hpp"
#include "settings_view/settings_window_view.hpp"
#include "settings_window_fixture.hpp"
#include "shell/shell_setup.hpp"
#include "shell/shell_state.hpp"
#include "startup/settings_start.hpp"
#include "window/active_window.hpp"
#include "window_keys_support.hpp"
#include "xvfb_rerun.hpp"

namespace kestrava::settings_view {
namespace {

using settings::SettingsSection;

// Built once from a fixed path, so the wiring and the expectations on the label and the clipboard
// use the same text.
const std::string kAutofillTryCommand = autofill::autofill_try_command("/opt/kestrava/bin/KestravaAutoFill");

// Opens the real settings window with the wiring's effects replaced by recorders: a chosen
// language, a new lock policy or a removed pairing lands in a vector instead of acting. A test
// acts on the widgets, settles the event loop, then checks the widgets, the view's state and those
// vectors.
class SettingsPagesViewTest : public testing_support::SettingsWindowTest {
  protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        // The keys need the globals that the base SetUp creates, so this can't be done in the
        // member's initializer.
        keys = std::make_unique<testing_support::InstalledKeys>(*globals);
        SettingsWindowWiring wiring;
        wiring.settings_path = folder.path() / "settings.json";
        wiring.changes.replace_lock_policy = [this](const session::LockPolicy& p) { policies.push_back(p); };
        wiring.apply_language = [this](shell::LanguageChoice c) { languages.push_back(c); };
        wiring.install_extension = [this] { ++installs; };
        // This and the pairings lambda read the fixture's members when called, not now. A test can
        // change `bundled` or `pairings` with the window open and have the page take the new
        // values through reload_settings_data.
        wiring.autofill_bundled = [this] { return bundled; };
        wiring.autofill_command = [] { return kAutofillTryCommand; };
        wiring.remove_pairing = [this](const std::string& id) { removed.push_back(id); };
        wiring.paired_extensions = [this] { return pairings; };
        // The wiring goes into globals before a test opens a window. The lambdas hold `this`, so
        // no window may outlive the fixture.
        globals->set(std::move(wiring));
    }
    void TearDown() override {
        // The windows go first, while the wiring's callbacks and the keys are still there; the
        // keys go next, before the base takes the globals down.
        close_settings_windows();
        keys.reset();
        SettingsWindowTest::TearDown();
    }

    // Opens the window, changes to the section and lets the redraw finish, so the page's widgets
    // can be looked up as soon as this returns.
    SettingsWindowView* open_on(SettingsSection section) {
        auto* view = open_settings_window(*globals, nullptr);
        view->select_section(section);
        settle();
        return view;
    }
    // Handling one event can post another, a click leading to a redraw for instance, so one pass
    // isn't enough.
    static void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    // The search takes in all descendants, hidden labels too, so a text found here isn't proof
    // that it can be seen.
    static std::vector<QString> texts_of(QWidget* root) {
        std::vector<QString> out;
        for (auto* l : root->findChildren<QLabel*>()) out.push_back(l->text());
        return out;
    }
    // The whole label has to match; a text that is only part of a longer label doesn't count.
    static bool shows(QWidget* root, const QString& text) {
        const auto all = texts_of(root);
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Clicks the entry of the open popup list `menu` whose label is `label`.
    static void choose(SettingsWindowView* view, const char* menu, const QString& label) {
        // ASSERT leaves the function with a plain return, which is why this helper is void and
        // can't report success to its caller. Without the popup nothing is clicked.
        auto* list = view->findChild<PopupList*>(menu);
        ASSERT_NE(list, nullptr) << menu;
        for (auto* l : list->findChildren<QLabel*>()) {
            if (l->text() != label) continue;
            QWidget* row = l->parentWidget();
            // The click goes to the label's parent, 20 px in and 10 px down from its corner,
            // because the row takes the mouse and the label only shows the text.
            QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 10));
            settle();
            // Stops at once: the click may have closed the list and deleted the labels that the
            // loop is walking over.
            return;
        }
        ADD_FAILURE() << "no entry " << label.toStdString();
    }

    // Held by pointer so that it can be created after the globals exist and dropped before they
    // go.
    std::unique_ptr<testing_support::InstalledKeys> keys;
    std::vector<session::LockPolicy> policies;
    std::vector<shell::LanguageChoice> languages;
    std::vector<std::string> removed;
    std::vector<settings::PairingCopy> pairings;
    int installs = 0;
    bool bundled = false;
};

TEST_F(SettingsPagesViewTest, GeneralPageHasItsRowsAndTheLanguageMenu) {
    auto* view = open_on(SettingsSection::General);
    for (const char* id : {"general-page", "language", "open-at-login", "usage-analytics", "crash-reports",
                           "shortcut-recorder"})
        EXPECT_NE(view->findChild<QWidget*>(id), nullptr) << id;
    EXPECT_EQ(view->findChild<QLabel*>("dropdown-label")->text(), "System default");
    view->findChild<QAbstractButton*>("language")->click();
    settle();
    ASSERT_NE(view->findChild<PopupList*>("language-menu"), nullptr);
    choose(view, "language-menu", "Português (Brasil)");
    // The wiring records the choice without applying it, so the interface stays in English for the
    // rest of this test.
    EXPECT_EQ(languages, std::vector{shell::LanguageChoice::Portuguese});
    // The menu must be gone twice over: from the state that the redraw follows, and from the
    // widgets.
    EXPECT_FALSE(view->state().open_menu.has_value());
    EXPECT_EQ(view->findChild<PopupList*>("language-menu"), nullptr);

    // The shortcut row survives a trip to another page and back.
    QPointer<QWidget> row = view->findChild<QWidget*>("shortcut-recorder");
    view->select_section(SettingsSection::About);
    settle();
    view->select_section(SettingsSection::General);
    settle();
    // The QPointer turns null if the row is deleted. A rebuilt row would then be compared with
    // null and fail, so equality means the same widget was kept.
    EXPECT_EQ(view->findChild<QWidget*>("shortcut-recorder"), row.data());
}

TEST_F(SettingsPagesViewTest, SecurityPageEnablesItsSwitchesAndOneMenuAtATime) {
    auto* view = open_on(SettingsSection::Security);
    auto* touch_id = view->findChild<controls::Switch*>("quick-unlock");
    ASSERT_NE(touch_id, nullptr);
    EXPECT_FALSE(touch_id->isEnabled());  // no fingerprint reader in the wiring
    EXPECT_TRUE(view->findChild<controls::Switch*>("breach-check")->isEnabled());
    EXPECT_TRUE(shows(view, "Passwords and codes leave the clipboard after 90 seconds."));
    // The label is looked up inside the button, since the page has more than one drop-down with a
    // label.
    EXPECT_EQ(view->findChild<QAbstractButton*>("lock-after")->findChild<QLabel*>()->text(), "1 hour");

    view->findChild<QAbstractButton*>("lock-after")->click();
    settle();
    ASSERT_NE(view->findChild<PopupList*>("lock-after-menu"), nullptr);
    // The state has room for one open menu, so opening this one replaces the first and the redraw
    // removes its list.
    view->findChild<QAbstractButton*>("password-every")->click();
    settle();
    EXPECT_EQ(view->findChild<PopupList*>("lock-after-menu"), nullptr);
    ASSERT_NE(view->findChild<PopupList*>("password-every-menu"), nullptr);
    view->findChild<QAbstractButton*>("lock-after")->click();
    settle();
    choose(view, "lock-after-menu", "Never");
    // "Never" is the last of seven choices, index 6. In the policy it becomes an empty optional,
    // meaning no idle time after which to lock.
    EXPECT_EQ(view->state().lock_after, 6);
    // Opening and swapping menus sent no policy; the one recorded here comes from the choice.
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policies[0].lock_after, std::nullopt);
    // The button is looked up again, because the redraw after a choice can have replaced it.
    EXPECT_EQ(view->findChild<QAbstractButton*>("lock-after")->findChild<QLabel*>()->text(), "Never");

    session::lock_session(*globals);  // the window closes; nothing dangles
    settle();
}

TEST_F(SettingsPagesViewTest, AFailedSwitchShowsItsErrorUnderItsRowOnly) {
    auto* view = open_on(SettingsSection::About);
    // The failure is written straight into the state, so the test covers how the page draws it and
    // not how a switch comes to fail.
    view->state().failed_switch = settings::kAutomaticUpdatesSwitch;
    view->redraw();
    settle();
    const auto errors = view->findChildren<QLabel*>("row-error");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0]->text(), "Couldn't change it. Try again.");
    // The error's parent also holds the automatic-updates switch, which ties the message to that
    // row; the count above rules out a second one elsewhere.
    EXPECT_TRUE(errors[0]->parentWidget()->isAncestorOf(view->findChild<QWidget*>("automatic-updates")));
}

// Every row of the pages' drop-downs and row menus, clicked with the mouse in a window opened
// afresh for each: the window lives on and the menu closes.
TEST_F(SettingsPagesViewTest, EveryRowOfEveryPageMenuTakesAMouseClick) {
    struct Case {
        const char* name;
        SettingsSection section;
        const char* button;
        const char* menu;
    };
    const Case cases[] = {
        {"language", SettingsSection::General, "language", "language-menu"},
        {"lock after", SettingsSection::Security, "lock-after", "lock-after-menu"},
        {"password every", SettingsSection::Security, "password-every", "password-every-menu"},
        {"paired extension", SettingsSection::AutoFill, "extension-more", "extension-menu"},
    };
    // Adds up the clicks over the four menus. The check at the end keeps the test from passing
    // when menus open but hold no rows to click.
    std::size_t clicked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clicked += testing_support::click_every_popup_row(
            c.menu,
            [&]() -> QWidget* {
                // This function is run again for a fresh window, so the old one is closed first: a
                // choice made in it would otherwise leave its mark on the next click. One pairing
                // is enough to give the AutoFill page a row with a menu.
                close_settings_windows();
                pairings = {{"one", "Brave", 1'760'000'000'000}};
                auto* view = open_on(c.section);
                if (auto* button = view->findChild<QAbstractButton*>(c.button)) button->click();
                settle();
                // The popup belongs to the view, so the view is the root in which the rows are
                // searched.
                return view;
            },
            settle);
    }
    EXPECT_GE(clicked, 10u);
}

// A device's second line: where it was last seen in a column of its own when the service
// knows it, else the system and the last-seen text right under the name.
TEST_F(SettingsPagesViewTest, ADeviceWithoutAnAddressHasNoEmptyColumn) {
    settings::dialogs::DeviceRowView known;
    known.name = "ana-laptop";
    known.ip_line = "203.0.113.7";
    known.location_line = "Lisbon, Portugal";
    known.system = "Linux 12";
    known.last_seen = "Active now";
    // The copy differs in its name, its missing place and its id. Giving it another id keeps the
    // two rows apart as two devices.
    auto unknown = known;
    unknown.name = "vm";
    unknown.ip_line.clear();
    unknown.location_line.clear();
    unknown.id.fill(1);
    QWidget window;
    window.resize(700, 400);
    // The page is drawn by itself from ready rows, with no settings window, service or fixture
    // state behind it.
    auto* page = render_devices_page(DevicesState::Loaded, {known, unknown}, std::nullopt, {}, &window);
    // The plain window has no layout to size its child, so the page gets its size by hand; the
    // column positions below depend on it.
    page->resize(700, 400);
    window.show();
    settle();
    const auto rows = page->findChildren<QWidget*>("device-row");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_NE(rows[0]->findChild<QWidget*>("device-place"), nullptr);
    auto* name = rows[1]->findChild<QWidget*>("device-name");
    // The two labels may sit in different parents, so their positions are compared after mapping
    // both into the row.
    auto* seen = rows[1]->findChild<QWidget*>("device-seen");
    ASSERT_TRUE(name && seen);
    EXPECT_EQ(seen->mapTo(rows[1], QPoint(0, 0)).x(), name->mapTo(rows[1], QPoint(0, 0)).x())
        << "the system line starts under the name";
}

TEST_F(SettingsPagesViewTest, AutofillPageListsTheExtensionsAndRemovesOne) {
    // `bundled` is false and `pairings` is empty at this point, which gives the page of a system
    // with neither the program nor an extension.
    auto* view = open_on(SettingsSection::AutoFill);
    EXPECT_EQ(view->findChild<QWidget*>("mac-autofill"), nullptr);  // not shipped
    EXPECT_TRUE(view->findChildren<QWidget*>("extension-row").isEmpty());
    auto* install = view->findChild<QAbstractButton*>("install-extension");
    ASSERT_NE(install, nullptr);
    install->click();
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(shows(view,
                      "On a clear sign-in form, the extension fills it and signs you in. Hold Alt while "
                      "picking to only fill."));

    // Changing the members isn't enough for the open window: reload_settings_data makes it ask the
    // wiring again, and then the command and the rows appear.
    bundled = true;
    globals->set(autofill::AutofillEnabled{true});
    pairings = {{"one", "Brave", 1'760'000'000'000}, {"two", "Edge Arc", 1'760'100'000'000}};
    view->reload_settings_data();
    settle();
    // Nothing on this system turns the program on or off: the row shows how it is used.
    EXPECT_EQ(view->findChild<QWidget*>("mac-autofill"), nullptr);
    EXPECT_EQ(view->findChild<QWidget*>("mac-autofill-on"), nullptr);
    EXPECT_TRUE(shows(view, QString::fromStdString(i18n::tr("macAutoFill.hint"))));
    auto* command = view->findChild<QLabel*>("autofill-command-text");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->text(), QString::fromStdString(kAutofillTryCommand));
    auto* copy = view->findChild<QAbstractButton*>("autofill-command-copy");
    ASSERT_NE(copy, nullptr);
    // Emptied first, so the text found afterwards can only come from the copy button.
    QGuiApplication::clipboard()->clear();
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(kAutofillTryCommand));
    ASSERT_EQ(view->findChildren<QWidget*>("extension-row").size(), 2);
    // Each row draws its browser's icon (the PNG ones too).
    for (QWidget* row : view->findChildren<QWidget*>("extension-row")) {
        // The row's first label is the one with the icon. An image that failed to load has no
        // pixels, so the loops don't run and `drawn` stays false.
        const QImage icon = row->findChild<QLabel*>()->pixmap().toImage();
        bool drawn = false;
        // Looks for one pixel that isn't fully transparent and leaves both loops as soon as it is
        // found.
        for (int y = 0; y < icon.height() && !drawn; ++y)
            for (int x = 0; x < icon.width() && !drawn; ++x) drawn = icon.pixelColor(x, y).alpha() > 0;
        EXPECT_TRUE(drawn);
    }
    EXPECT_TRUE(shows(view, "Microsoft Edge"));
    EXPECT_TRUE(shows(view, "Brave"));
    const auto mores = view->findChildren<QAbstractButton*>("extension-more");
    ASSERT_EQ(mores.size(), 2);
    mores[1]->click();
    settle();
    // This menu is identified by the row's index, unlike a device's menu, which goes by the id.
    EXPECT_EQ(view->state().open_menu, (settings::OpenMenu{settings::kExtensionMenu, std::size_t(1)}));
    choose(view, "extension-menu", "Remove extension");
    // Index 1 is the second pairing, so its id "two" is what the wiring is asked to remove.
    EXPECT_EQ(removed, std::vector<std::string>{"two"});
    // The recorder doesn't touch `pairings`, which still has two entries. The row is gone because
    // the window dropped it from its own list.
    EXPECT_EQ(view->findChildren<QWidget*>("extension-row").size(), 1);
    EXPECT_FALSE(view->state().open_menu.has_value());
}

TEST_F(SettingsPagesViewTest, Screenshots) {
    // The folder has to exist already: QImage::save creates none and returns false, which fails
    // the check in `save`.
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    testing_support::use_screenshot_look();
    bundled = true;
    globals->set(autofill::AutofillEnabled{false});
    pairings = {{"one", "Chrome", 1'760'000'000'000}, {"two", "Brave Browser", 1'765'000'000'000}};
    auto* view = open_on(SettingsSection::General);
    view->resize(955, 827);
    // Events are handled first and the window gets another 100 ms to finish painting; then the
    // view is grabbed without the desktop around it.
    const auto save = [&](const char* name) {
        settle();
        QTest::qWait(100);
        EXPECT_TRUE(view->grab().toImage().save(QString::fromUtf8(docs) + "/" + name));
    };
    view->toggle_menu(settings::kLanguageMenu, std::monostate{});
    save("settings-general.png");
    view->select_section(SettingsSection::Security);
    view->toggle_menu(settings::kLockAfterMenu, std::monostate{});
    save("settings-security.png");
    view->select_section(SettingsSection::AutoFill);
    view->toggle_menu(settings::kExtensionMenu, std::size_t(1));
    save("settings-autofill.png");
    view->select_section(SettingsSection::Security);
    // Set by hand, since no switch really fails here; the redraw puts the error under the
    // clear-clipboard row for the picture.
    view->state().failed_switch = settings::kClearClipboardSwitch;
    view->redraw();
    save("settings-switch-failed.png");
}

// What a screen reader meets on every page, as it meets it while it runs: each switch a check
// box with its state (Space on a focused one asks for the other value), every button named by
// its text with the button's role, the menu buttons named, and nothing that takes a click
// without a name and role.
TEST_F(SettingsPagesViewTest, EveryPageReadsToAScreenReaderWithTheSwitchesStates) {
    // Switched on before the window is opened and kept to the end of the test, so the pages are
    // built and redrawn as they are with a reader running.
    testing_support::ScreenReaderOn reader;
    globals->set(autofill::AutofillEnabled{false});
    pairings = {{"one", "Brave", 1'760'000'000'000}};
    auto* view = open_on(SettingsSection::General);
    std::size_t switches = 0;
    for (const auto section : {SettingsSection::General, SettingsSection::Security, SettingsSection::AutoFill,
                               SettingsSection::About}) {
        SCOPED_TRACE(int(section));
        view->select_section(section);
        settle();
        const auto nodes = testing_support::accessible_tree(view);
        testing_support::expect_named_controls(nodes);
        for (auto* toggle : view->findChildren<controls::Switch*>()) {
            // findChildren returns hidden widgets as well. Skipping them counts the switches of
            // the page being shown and leaves out those that a reader wouldn't meet there.
            if (!toggle->isVisible()) continue;
            ++switches;
            SCOPED_TRACE(toggle->objectName().toStdString());
            // What the reader is told is compared with the widget itself, so a switch that changes
            // without updating its accessible state is caught.
            QAccessibleInterface* node = QAccessible::queryAccessibleInterface(toggle);
            EXPECT_EQ(node->role(), QAccessible::CheckBox);
            EXPECT_FALSE(node->text(QAccessible::Name).isEmpty());
            EXPECT_TRUE(node->state().checkable);
            // The state's flags are one-bit fields; this one is turned into a bool to be compared
            // with the switch's own value.
            EXPECT_EQ(bool(node->state().checked), toggle->isChecked());
            EXPECT_TRUE(node->state().focusable);
        }
    }
    // Without a lower bound the loop above would pass on pages where no switch was found.
    EXPECT_GE(switches, 9u) << "the pages' switches (the fingerprint one shows only with a reader)";
    for (const char* id : {"check-for-updates", "extension-more"}) {
        // The two buttons are on different pages, so the page that holds the button is shown
        // before it is looked up.
        view->select_section(std::string_view(id) == "extension-more" ? SettingsSection::AutoFill
                                                                      : SettingsSection::About);
        settle();
        auto* button = view->findChild<QAbstractButton*>(id);
        ASSERT_NE(button, nullptr) << id;
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
        EXPECT_EQ(node->role(), QAccessible::Button) << id;
        EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << id;
    }

    // Space on a focused switch asks for the other value, as a click does.
    view->select_section(SettingsSection::Security);
    settle();
    auto* lock = view->findChild<controls::Switch*>("lock-with-computer");
    ASSERT_NE(lock, nullptr);
    const bool was = lock->isChecked();
    view->activateWindow();
    // Key events act on the focused control, and a widget only reports focus in an active window,
    // so activation comes first. The ASSERT after it separates a focus problem from a switch that
    // ignores Space.
    lock->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(lock->hasFocus());
    QTest::keyClick(lock, Qt::Key_Space);
    settle();
    // Locking with the computer is part of the lock policy, so a press that reached the handler
    // shows up as a recorded policy.
    ASSERT_FALSE(policies.empty()) << "Space reached the switch's handler";
    // The change can redraw the page and replace the switch, so the old pointer isn't used again.
    lock = view->findChild<controls::Switch*>("lock-with-computer");
    ASSERT_NE(lock, nullptr);
    EXPECT_NE(lock->isChecked(), was);
    EXPECT_EQ(bool(QAccessible::queryAccessibleInterface(lock)->state().checked), lock->isChecked());
}

// The language chosen in the window's own drop-down, away and back: the whole window reads in
// the new one at once (its title, its pages' texts, the kept shortcut row) and a click on a
// page's entry still changes the page.
TEST_F(SettingsPagesViewTest, ALanguageSwitchRedrawsTheWholeWindowAndItsPagesStillRespond) {
    // This test needs a language change that really happens, so the recorder gives way to the
    // shell's own function, writing into the test's folder. The empty system list has no effect,
    // as the steps choose explicit languages. It is put in place before the window opens.
    globals->get<SettingsWindowWiring>().apply_language = [this](shell::LanguageChoice choice) {
        shell::apply_language(*globals, choice, folder.path() / "settings.json", {});
    };
    // Starting in Portuguese makes the first step, to English, a real change and not a repeat of
    // the language already in use.
    i18n::set_current_locale("pt-BR");
    auto* view = open_on(SettingsSection::General);
    struct Step {
        const char* entry;  // as the open menu names it in the language it leaves
        const char* locale;
        const char* title;
    };
    // Going there, back and there again also covers texts that were drawn once in each language
    // and could be kept from an earlier step.
    const Step steps[] = {
        {"English", "en", "Kestrava \u2014 Settings"},
        {"Português (Brasil)", "pt-BR", "Kestrava \u2014 Ajustes"},
        {"English", "en", "Kestrava \u2014 Settings"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.locale);
        view->findChild<QAbstractButton*>("language")->click();
        settle();
        choose(view, "language-menu", QString::fromUtf8(step.entry));
        settle();
        // The checks below search for texts of the other language, so they mean nothing unless the
        // switch took place.
        ASSERT_EQ(i18n::current_locale(), step.locale);
        EXPECT_EQ(view->accessibleName(), QString::fromUtf8(step.title));
        // An empty list means that no text in the window stayed behind in the language just left.
        EXPECT_EQ(testing_support::texts_of_the_other_language(view, step.locale), QStringList{});
        // The pages answer the mouse: to Security and back.
        for (const auto section : {SettingsSection::Security, SettingsSection::General}) {
            // The entry in the page list carries the section's element_id as its object name, for
            // example "section-security".
            auto* entry = view->findChild<QAbstractButton*>(
                QString::fromStdString(std::string(settings::section_info(section).element_id)));
            ASSERT_NE(entry, nullptr);
            QTest::mouseClick(entry, Qt::LeftButton);
            settle();
            EXPECT_EQ(view->state().section, section);
            // The state changing isn't enough: a control of the page must exist too, "lock-after"
            // for Security and "language" for General.
            EXPECT_NE(
                view->findChild<QWidget*>(section == SettingsSection::Security ? "lock-after" : "language"),
                nullptr);
            // Checked again after each change of page, since texts in a page shown later could
            // have missed the language switch.
            EXPECT_EQ(testing_support::texts_of_the_other_language(view, step.locale), QStringList{});
        }
    }
    // The locale belongs to the process and not to the window, so it is put back for the tests
    // that follow.
    i18n::set_current_locale("en");
}

// An open drop-down reads as a list named by its row, of items named by their labels, the
// current choice selected; a row menu reads as a menu of menu items.
TEST_F(SettingsPagesViewTest, OpenDropDownsReadAsListsWithTheirSelectedItem) {
    testing_support::ScreenReaderOn reader;
    pairings = {{"one", "Brave", 1'760'000'000'000}};
    // `choice` tells a drop-down, which has a current value and a name from its row, from a menu
    // of commands, which has neither. For the latter list_name stays empty and isn't compared.
    struct Case {
        const char* name;
        SettingsSection section;
        const char* button;
        const char* menu;
        bool choice;
        QString list_name;
        int items;
    };
    const Case cases[] = {
        {"language", SettingsSection::General, "language", "language-menu", true, "Language", 3},
        {"ask for the master password", SettingsSection::Security, "password-every", "password-every-menu",
         true, "Ask for the master password", int(settings::kPasswordEveryChoiceCount)},
        {"lock after", SettingsSection::Security, "lock-after", "lock-after-menu", true,
         "When the computer is idle", int(settings::kLockAfterChoiceCount)},
        {"a paired extension's menu",
         SettingsSection::AutoFill,
         "extension-more",
         "extension-menu",
         false,
         {},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        close_settings_windows();
        auto* view = open_on(c.section);
        auto* button = view->findChild<QAbstractButton*>(c.button);
        ASSERT_NE(button, nullptr);
        // The row menu's button has no such label, so `current` may be empty. The text is copied
        // before the click, because the redraw that opens the menu can delete the label.
        const auto* shown = button->findChild<QLabel*>("dropdown-label");
        const QString current = shown != nullptr ? shown->text() : QString();
        button->click();
        settle();
        auto* list = view->findChild<PopupList*>(c.menu);
        ASSERT_NE(list, nullptr);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(list);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), c.choice ? QAccessible::List : QAccessible::PopupMenu);
        if (c.choice) {
            EXPECT_EQ(node->text(QAccessible::Name), c.list_name);
        }
        int items = 0;
        QStringList selected;
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface* item = node->child(i);
            // Separators are children of the list but not entries, so they are left out of both
            // the role check and the count.
            if (item == nullptr || item->role() == QAccessible::Separator) continue;
            EXPECT_EQ(item->role(), c.choice ? QAccessible::ListItem : QAccessible::MenuItem);
            ++items;
            EXPECT_FALSE(item->text(QAccessible::Name).isEmpty());
            if (item->state().selected) selected << item->text(QAccessible::Name);
        }
        EXPECT_EQ(items, c.items);
        if (c.choice) {
            // An empty text here would make the comparison below say nothing about the selection.
            ASSERT_FALSE(current.isEmpty());
            // The selected entries are compared as a whole list: a second one fails as much as a
            // missing one. On a page where the button shows "1 hour", that is the one name
            // expected.
            EXPECT_EQ(selected, QStringList{current}) << "the current choice, alone";
        } else {
            EXPECT_TRUE(selected.isEmpty()) << selected.join(", ").toStdString();
        }
        // The whole window is read with the menu still open, so the entries and the page behind
        // them are both checked for names and roles.
        testing_support::expect_named_controls(testing_support::accessible_tree(view));
    }
}

// The Account page's seven buttons and a device's menu button, built as the pages build them.
TEST_F(SettingsPagesViewTest, AccountAndDevicesButtonsAreNamedButtons) {
    testing_support::ScreenReaderOn reader;
    // The two pages are drawn from ready data into one plain window with empty handlers; the
    // buttons are read here and not pressed.
    AccountPageInput input;
    input.profile = {settings::dialogs::ProfileForm::Loaded, "Ana Souza", std::string("ana@example.com"),
                     "Ana"};
    input.account_key_keepers = "With Bea.";
    input.recovery_code_keepers = "Nobody keeps it yet.";
    input.status = settings::dialogs::SpareKeyStatus::Protected;
    QWidget window;
    window.resize(700, 700);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(render_account_page(input, {}, &window));
    settings::dialogs::DeviceRowView other;
    other.name = "ana-phone";
    other.system = "Android 15";
    other.last_seen = "Yesterday";
    // Having this id is what gives the row its menu button, and the id is also the name under
    // which the button is found further down.
    other.more_id = "device-more-1";
    column->addWidget(render_devices_page(DevicesState::Loaded, {other}, std::nullopt, {}, &window));
    window.show();
    settle();
    const auto nodes = testing_support::accessible_tree(&window);
    testing_support::expect_named_controls(nodes);
    QStringList names;
    // Only buttons that can be acted on are collected, so a text that merely looks like a button
    // isn't counted.
    for (const auto& n : nodes)
        if (n.role == QAccessible::Button && n.actionable) names << n.name;
    for (const char* name : {"Edit profile", "Sign out", "Change", "Share", "Make new", "Delete"})
        EXPECT_TRUE(names.contains(name)) << name << " in " << names.join(", ").toStdString();
    // "Share" occurs for two rows, which `contains` can't tell from one. With the five other
    // labels, each present, that makes the page's seven buttons.
    EXPECT_EQ(names.count("Share"), 2) << "the account key's and the recovery code's";
    const auto* more = testing_support::node_named(nodes, "device-more-1");
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->name, "More actions");
    EXPECT_TRUE(more->state.focusable) << "the menu opens from the keys too";
}

TEST(FilledButton, KeyColourWithItsHoverAndPressedShades) {
    testing_support::use_screenshot_look();
    struct Case {
        const char* name;
        bool under_mouse;
        bool down;
        controls::Ink fill;
    };
    // The cases run in this order on the same button, so the last one shows that the pressed shade
    // goes away. Being held down wins over the pointer: with the pointer gone but the button still
    // down, the fill stays KeyActive.
    const Case cases[] = {
        {"at rest", false, false, controls::Ink::Key},
        {"under the pointer", true, false, controls::Ink::KeyHover},
        {"held down", true, true, controls::Ink::KeyActive},
        {"held down as the pointer left", false, true, controls::Ink::KeyActive},
        {"the pointer gone", false, false, controls::Ink::Key},
    };
    QWidget page;
    page.resize(300, 100);
    auto* button = filled_button("create-space", "Create space", &page);
    // The page has no layout, so the button is given its preferred size by hand before it is
    // drawn.
    button->resize(button->sizeHint());
    page.show();
    EXPECT_EQ(button->objectName(), "create-space");
    EXPECT_EQ(button->text(), "Create space") << "the name a screen reader reads";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::expect_filled_face(testing_support::button_face(*button, c.under_mouse, c.down),
                                            c.fill);
    }
    // The pointer itself brings the hover shade.
    QTest::mouseMove(button, button->rect().center());
    // The moved pointer reaches the button as an event, so the loop has to run before the picture
    // is taken. The cases above set the look through a helper; here the hover comes from the
    // mouse.
    QApplication::processEvents();
    EXPECT_EQ(button->grab().toImage().pixelColor(8, 18).rgba(),
              controls::look()(controls::Ink::KeyHover).rgba());
    bool clicked = false;
    QObject::connect(button, &QPushButton::clicked, [&] { clicked = true; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(clicked);
}

// The folder of the settings window's click-then-keys scene, set only in the run that
// SettingsClickThenKeysOnDisplay starts.
constexpr const char* kSettingsScene = "KESTRAVA_SETTINGS_SCENE";
// Must equal the number of steps in ClickThenKeysScene, numbered from 1. The outer test looks for
// a mark for each of them, so a step added without raising this goes unchecked, and a number too
// high fails.
constexpr int kSettingsSceneSteps = 4;

// Runs only inside SettingsClickThenKeysOnDisplay's session: the settings window on Xvfb, as the
// application opens it; xdotool clicks the page list and types from outside.
TEST_F(SettingsPagesViewTest, ClickThenKeysScene) {
    const char* dir = std::getenv(kSettingsScene);
    if (dir == nullptr) GTEST_SKIP() << "runs only inside SettingsClickThenKeysOnDisplay's session";
    const std::filesystem::path scene(dir);
    // Keeps the helper object alive until the scene ends; a temporary would be destroyed on this
    // line and its effect lost before the first key.
    const std::unique_ptr<QObject> keeper(window::keep_active_window_with_the_keys());
    // Escape and Ctrl+W close this window during the scene. The QPointer becomes null if it is
    // deleted, so the conditions below can ask about a window that is gone.
    QPointer<SettingsWindowView> view = open_on(SettingsSection::General);
    view->move(40, 40);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.data()));
    // xdotool works from outside the process, so the middle of the entry is given in screen
    // coordinates. A missing entry gives nullopt instead of a point.
    const auto entry = [&](const char* id) {
        auto* w = view->findChild<QWidget*>(id);
        return w != nullptr ? std::optional<QPoint>(w->mapToGlobal(w->rect().center())) : std::nullopt;
    };
    // The returned condition holds `view` by reference and the section by value: the QPointer is
    // assigned a second window before step 4, and the condition must follow it, while the
    // parameter is gone once this call returns.
    const auto shows = [&](SettingsSection section) {
        return [&view, section] { return view && view->state().section == section; };
    };
    // The focus in a control of the page shown.
    const auto in_page = [&] {
        // isAncestorOf is false for the widget itself, so the focus has to be in a control inside
        // the page, not on the body or in the page list.
        QWidget* focus = QApplication::focusWidget();
        auto* body = view ? view->findChild<QWidget*>("settings-body") : nullptr;
        return focus != nullptr && body != nullptr && body->isAncestorOf(focus);
    };
    using testing_support::scene_step;
    // A step takes the point to click, the keys to press afterwards, the condition expected after
    // the click and the one expected after the keys. Here the click must show Security before Tab
    // is judged, so Tab is known to start from the clicked entry.
    EXPECT_TRUE(scene_step(scene, 1, *view, entry("section-security"), "Tab",
                           shows(SettingsSection::Security), in_page,
                           "Tab after a click on Security to reach a control of the page"));
    EXPECT_TRUE(scene_step(scene, 2, *view, entry("section-general"), "Tab", shows(SettingsSection::General),
                           in_page, "Tab after a click on General to reach a control of the page"));
    // The window may be hidden or already deleted when the key has acted; either counts as closed.
    EXPECT_TRUE(scene_step(
        scene, 3, *view, entry("section-devices"), "Escape", shows(SettingsSection::Devices),
        [&] { return !view || !view->isVisible(); }, "Escape after a click on Devices to close the window"));
    // The first window must be gone, or step 4 could be answered by the one that Escape should
    // have closed.
    ASSERT_FALSE(view && view->isVisible());
    // The new window starts on About, so the click on AutoFill is a real change of page.
    view = open_on(SettingsSection::About);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.data()));
    EXPECT_TRUE(scene_step(
        scene, 4, *view, entry("section-autofill"), "ctrl+w", shows(SettingsSection::AutoFill),
        [&] { return !view || !view->isVisible(); }, "Ctrl+W after a click on AutoFill to close the window"));
}

// From outside, as a person with a mouse and a keyboard on Xvfb: xdotool clicks pages in the
// settings window's list, then presses Tab, Escape and Ctrl+W; the scene checks what each did.
TEST(SettingsClickThenKeysOnDisplay, TheWindowsKeysActAfterAClickOnAPage) {
    // The variable is set in the run started below, so the skip keeps that run from starting
    // another one.
    if (std::getenv(kSettingsScene) != nullptr) GTEST_SKIP() << "the scene's own run";
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (!testing_support::have_tool(tool)) GTEST_SKIP() << tool << " missing (scripts/deps installs it)";
    }
    // Starts the scene as a separate run with the variable set and one test selected. Its results
    // come back as text, because its assertions are made in another process.
    const auto run = testing_support::run_click_scene(
        kSettingsScene, "SettingsPagesViewTest.ClickThenKeysScene", kSettingsSceneSteps);
    // Looking for each step by number makes the failure name the step that didn't act, with the
    // run's context beside it.
    for (int n = 1; n <= kSettingsSceneSteps; ++n) {
        EXPECT_NE(run.status.find("step " + std::to_string(n) + ": acted"), std::string::npos)
            << "step " << n << "\n"
            << run.context;
    }
    // The marks tell that the steps acted; the scene's own result must be zero as well, which
    // covers assertions outside the steps.
    EXPECT_NE(run.status.find("scene=0"), std::string::npos) << run.context;
}

// The folder of the settings window's keys-alone scene, set only in the run that
// SettingsKeysOnDisplay starts.
constexpr const char* kSettingsKeysScene = "KESTRAVA_SETTINGS_KEYS_SCENE";
// Serves also as the number of the scene's last step, so a step added after that one needs both
// places changed.
constexpr int kSettingsKeysSceneSteps = 11;

// Runs only inside SettingsKeysOnDisplay's session: the settings window on Xvfb, its pages and
// drop-downs driven from outside by keys (and one drop-down and one switch by the mouse).
TEST_F(SettingsPagesViewTest, KeysAloneScene) {
    const char* dir = std::getenv(kSettingsKeysScene);
    if (dir == nullptr) GTEST_SKIP() << "runs only inside SettingsKeysOnDisplay's session";
    const std::filesystem::path scene(dir);
    const std::unique_ptr<QObject> keeper(window::keep_active_window_with_the_keys());
    QPointer<SettingsWindowView> view = open_on(SettingsSection::Security);
    view->move(40, 40);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.data()));
    // Compares object names when the condition is evaluated, not widgets found in advance, so it
    // still works after a redraw has replaced the control. The id is kept as a pointer, which is
    // fine for the string literals used here.
    const auto focus_on = [&](const char* id) {
        return [id] {
            const QWidget* f = QApplication::focusWidget();
            return f != nullptr && f->objectName() == id;
        };
    };
    // Asks for both the page and the focus on its entry in the list: a key that changes the page
    // but leaves the focus behind would break the next key press.
    const auto shows = [&](SettingsSection section, const char* entry) {
        return [&view, section, on_entry = focus_on(entry)] {
            return view && view->state().section == section && on_entry();
        };
    };
    // The optional is tested before it is read, so a closed menu gives false. The kind is compared
    // too, so another open menu doesn't count.
    const auto menu_open = [&](std::uint8_t menu) {
        return [&view, menu] {
            return view && view->state().open_menu && view->state().open_menu->menu == menu;
        };
    };
    // The condition after the click for steps that have no click: there is nothing to wait for
    // before the keys.
    const auto none = [] { return true; };
    // The Tab presses from the focused control to `id`, as the window's focus chain orders them.
    const auto tabs_to = [&](const char* id) {
        std::string keys;
        QWidget* w = QApplication::focusWidget();
        // The focus chain is a ring, so a search for an id that isn't in it would go round without
        // end; 200 widgets is the limit, and then a single Tab is returned. Widgets where Tab
        // doesn't stop, being hidden, disabled or without Tab focus, are passed over uncounted.
        // With two stops before the target the result is "Tab Tab Tab".
        for (int i = 0; w != nullptr && i < 200; ++i) {
            w = w->nextInFocusChain();
            if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
            keys += keys.empty() ? "Tab" : " Tab";
            if (w->objectName() == id) return keys;
        }
        return std::string("Tab");
    };
    // Like the click scene's helper, but it also copes with a window that has gone: no view gives
    // no point.
    const auto middle = [&](const char* id) -> std::optional<QPoint> {
        auto* w = view ? view->findChild<QWidget*>(id) : nullptr;
        return w != nullptr ? std::optional<QPoint>(w->mapToGlobal(w->rect().center())) : std::nullopt;
    };
    using testing_support::scene_step;
    // No control has been clicked, so this shows that the page list itself is a Tab stop and that
    // the focus lands on the entry of the current page.
    EXPECT_TRUE(scene_step(scene, 1, *view, std::nullopt, "Tab", none, focus_on("section-security"),
                           "Tab into the page list"));
    // The arrow changes the page at once, without Return, and the focus moves along to the new
    // entry.
    EXPECT_TRUE(scene_step(scene, 2, *view, std::nullopt, "Down", none,
                           shows(SettingsSection::Account, "section-account"),
                           "\u2193 in the page list to the next page"));
    EXPECT_TRUE(scene_step(scene, 3, *view, std::nullopt, "Up", none,
                           shows(SettingsSection::Security, "section-security"), "\u2191 back"));
    // Two different shortcuts in a row: the first goes from Security to Account, the second from
    // there to Spaces. If one of them did nothing, the scene would end one page short. Next and
    // Prior are the X names of Page Down and Page Up.
    EXPECT_TRUE(scene_step(scene, 4, *view, std::nullopt, "ctrl+Tab ctrl+Next", none,
                           shows(SettingsSection::Spaces, "section-space"),
                           "Ctrl+Tab and Ctrl+PgDn onwards"));
    // The way back uses the two opposite shortcuts in the other order, so the scene is on Security
    // again, which step 6 needs.
    EXPECT_TRUE(scene_step(scene, 5, *view, std::nullopt, "ctrl+Prior ctrl+shift+Tab", none,
                           shows(SettingsSection::Security, "section-security"),
                           "Ctrl+PgUp and Ctrl+Shift+Tab back"));
    // A drop-down of the page by keys: Tab to it, ↓ opens it, ↓ ↓ to its second entry, Return.
    ASSERT_TRUE(view);
    // The number of Tabs is worked out from the focus at this moment, the Security entry, so the
    // step depends on where step 5 ended.
    EXPECT_TRUE(scene_step(scene, 6, *view, std::nullopt, tabs_to("lock-after"), none, focus_on("lock-after"),
                           "Tab to the page's lock-after drop-down"));
    // The focus must stay on the drop-down's button while the menu is open, since the button is
    // what receives the keys of the next step.
    EXPECT_TRUE(scene_step(
        scene, 7, *view, std::nullopt, "Down", none,
        [&, open = menu_open(settings::kLockAfterMenu), on = focus_on("lock-after")] {
            return open() && on();
        },
        "\u2193 to open the drop-down"));
    // The highlight starts from nothing and not from the current choice: the first Down goes to
    // index 0, the second to index 1, and Return stores 1. Counting from the current entry would
    // end somewhere else.
    EXPECT_TRUE(scene_step(
        scene, 8, *view, std::nullopt, "Down Down Return", none,
        [&, on = focus_on("lock-after")] {
            return view && view->state().lock_after == 1 && !view->state().open_menu && on();
        },
        "\u2193 \u2193 Return to choose the second entry"));
    // One opened by the mouse takes the same keys; Escape closes it and only it.
    EXPECT_TRUE(scene_step(
        scene, 9, *view, middle("password-every"), "Up Return", menu_open(settings::kPasswordEveryMenu),
        [&] {
            return view && view->state().password_every == settings::kPasswordEveryChoiceCount - 1 &&
                   !view->state().open_menu;
        },
        "\u2191 Return in a drop-down opened by the mouse to choose its last entry"));
    // Escape closes the window in the click scene; with a menu open it must stop at the menu, so
    // the window is checked to be visible still and the focus to be back on the button.
    EXPECT_TRUE(scene_step(
        scene, 10, *view, std::nullopt, "space Escape", none,
        [&, on = focus_on("password-every")] {
            return view && view->isVisible() && !view->state().open_menu && on();
        },
        "Space to open it again and Escape to close only the menu"));
    // A click on a switch gives it the focus: Space then flips it back.
    const bool clear_before = view->state().switches[settings::kClearClipboardSwitch];
    // The value ends where it began, which would also be true if neither the click nor Space did a
    // thing. The condition after the click, that the value has changed, is what makes the final
    // one count.
    EXPECT_TRUE(scene_step(
        scene, kSettingsKeysSceneSteps, *view, middle("clear-clipboard"), "space",
        [&] { return view && view->state().switches[settings::kClearClipboardSwitch] != clear_before; },
        [&, on = focus_on("clear-clipboard")] {
            return view && view->state().switches[settings::kClearClipboardSwitch] == clear_before && on();
        },
        "Space after a click on a switch to flip it back"));
}

// From outside, as a person at the keyboard on Xvfb: the page list is in the Tab order and ↑, ↓,
// Ctrl+Tab and Ctrl+PgDn change pages; the drop-downs open and choose by keys, also when opened by
// the mouse; a clicked switch takes the focus.
TEST(SettingsKeysOnDisplay, PagesAndDropDownsByKeysAlone) {
    if (std::getenv(kSettingsKeysScene) != nullptr) GTEST_SKIP() << "the scene's own run";
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (!testing_support::have_tool(tool)) GTEST_SKIP() << tool << " missing (scripts/deps installs it)";
    }
    // The steps share one window and build on each other, so after a failure the first step
    // without a mark is the one to look at.
    const auto run = testing_support::run_click_scene(
        kSettingsKeysScene, "SettingsPagesViewTest.KeysAloneScene", kSettingsKeysSceneSteps);
    for (int n = 1; n <= kSettingsKeysSceneSteps; ++n) {
        EXPECT_NE(run.status.find("step " + std::to_string(n) + ": acted"), std::string::npos)
            << "step " << n << "\n"
            << run.context;
    }
    EXPECT_NE(run.status.find("scene=0"), std::string::npos) << run.context;
}

// Set in the run that SettingsFitsOnDisplay starts on Xvfb (xcb platform).
constexpr const char* kFitsOnDisplay = "KESTRAVA_SETTINGS_FITS_ON_DISPLAY";

// On a 1366 × 768 screen whose top 24 px a panel takes, the settings window opens inside what
// is left, frame and all; its page scrolls inside it.
TEST_F(SettingsPagesViewTest, OnDisplayTheWindowFitsTheWorkArea) {
    if (!qEnvironmentVariableIsSet(kFitsOnDisplay)) GTEST_SKIP() << "runs in SettingsFitsOnDisplay's session";
    // Opened without the fixture's helper and neither moved nor resized, so the place and size are
    // the ones the application gives it.
    QPointer<SettingsWindowView> view = open_settings_window(*globals, nullptr);
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.data()));
    const QRect area = view->screen()->availableGeometry();
    // 768 less the panel's 24 leaves 744, starting at y = 24. Without this precondition the window
    // could fit a full screen and the test would show nothing about the panel.
    ASSERT_EQ(area, QRect(0, 24, 1366, 744)) << "the panel's work area";
    // On X11 a window's final place and frame arrive as later events, so the condition is polled
    // for up to five seconds. frameGeometry is used because the frame counts too, not only the
    // contents.
    EXPECT_TRUE(testing_support::wait_with_events([&] { return area.contains(view->frameGeometry()); },
                                                  std::chrono::seconds(5),
                                                  {"the window inside the work area"}))
        << view->frameGeometry().x() << "," << view->frameGeometry().y() << " "
        << view->frameGeometry().width() << "x" << view->frameGeometry().height();
    // 955 fits easily into 1366, so a shortage of height must not make the window narrower.
    EXPECT_EQ(view->width(), 955) << "as wide as it is made where there is room";
}

TEST(SettingsFitsOnDisplay, TheWindowFitsA1366By768Screen) {
    if (qEnvironmentVariableIsSet(kFitsOnDisplay)) GTEST_SKIP() << "the run on the display itself";
    if (!testing_support::have_tool("Xvfb") || !testing_support::have_tool("xprop"))
        GTEST_SKIP() << "Xvfb or xprop missing (scripts/deps installs them)";
    // No panel runs on the bare display. xprop writes the work area on the root window instead, as
    // x, y, width and height, and Qt reads its available geometry from there. The inner test
    // checks the same four numbers.
    const std::string log = testing_support::rerun_on_xvfb(
        kFitsOnDisplay, "SettingsPagesViewTest.OnDisplayTheWindowFitsTheWorkArea", 120, "1366x768x24",
        "xprop -root -format _NET_WORKAREA 32c -set _NET_WORKAREA \"0, 24, 1366, 744\"");
    EXPECT_NE(log.find("rc=0"), std::string::npos) << log;
    // A zero exit code isn't enough: GoogleTest also returns zero when the filter matches nothing
    // or the test skips itself. One passed test and no mention of a skip show that the inner test
    // really ran.
    EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
    EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrava::settings_view
