// The tray menu, the menu bar, the menu actions, the close-window rule, the update prompt,
// the Dock rule, the toggle's decision and the second copy's launch modes, on offscreen widgets.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QWidget>
#include <algorithm>

#include "i18n/translations.hpp"
#include "keymap/default_bindings.hpp"
#include "settings/prefs.hpp"
#include "shell/app_shell.hpp"
#include "shell/menu_actions.hpp"
#include "shell/native_menu.hpp"
#include "shell/shell_setup.hpp"
#include "shell/tray.hpp"
#include "temp_folder.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::shell {
namespace {

using startup::UpdatePhase;
using startup::UpdatePhaseKind;

// Globals outlive the shell's delayed tasks, which hold them by reference.
globals::Globals& fresh_globals() {
    // The vector holds pointers, so a reference handed out earlier still names the same object
    // after the vector grows. Nothing is taken out again: a test gets new state, and the state of
    // earlier tests stays alive until the process ends.
    static std::vector<std::unique_ptr<globals::Globals>> all;
    all.push_back(std::make_unique<globals::Globals>());
    return *all.back();
}

// Lists the object names of the entries in menu order, which no language changes, with "-" for a
// separator. QMenu::actions() also returns invisible actions, so an entry that is merely made
// invisible would still be listed; the hidden update line has to be out of the menu altogether.
std::vector<std::string> menu_ids(const QMenu& menu) {
    std::vector<std::string> ids;
    for (QAction* a : menu.actions()) ids.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
    return ids;
}

// Runs the phase table once locked and once unlocked. The lock state decides "new-item",
// "settings" and "lock"; the phase decides the update line and "check-for-updates"; "open" and
// "quit" stay enabled and "version" disabled throughout.
TEST(TrayMenu, FollowsLockStateAndPhase) {
    i18n::set_current_locale("en");
    struct Phase {
        const char* name;
        // No value stands for a program without an update phase to report, which has to read like
        // Unsupported.
        std::optional<UpdatePhase> phase;
        bool shown;
        const char* text;
        // Belongs to the update line itself, while the next field is the enabled state of
        // "check-for-updates". When the line is not shown, neither its text nor this field is
        // compared.
        bool enabled;
        bool check;
    };
    // Idle is the one row without an update line, and Ready the one row whose line can be clicked.
    // A new check is offered for Idle, UpToDate and Failed, but not while one runs, while a
    // version waits for the restart, or in a development build.
    const Phase phases[] = {
        {"idle", UpdatePhase{UpdatePhaseKind::Idle, ""}, false, "", false, true},
        {"checking", UpdatePhase{UpdatePhaseKind::Checking, ""}, true, "Checking for updates…", false, false},
        {"installing", UpdatePhase{UpdatePhaseKind::Installing, "1.2.0"}, true, "Downloading version 1.2.0…",
         false, false},
        {"up to date", UpdatePhase{UpdatePhaseKind::UpToDate, ""}, true, "Latest version", false, true},
        {"ready", UpdatePhase{UpdatePhaseKind::Ready, "1.2.0"}, true, "Restart to Update", true, false},
        {"failed", UpdatePhase{UpdatePhaseKind::Failed, ""}, true, "Couldn't update", false, true},
        {"unsupported", UpdatePhase{UpdatePhaseKind::Unsupported, ""}, true, "Development build", false,
         false},
        {"no updates global", std::nullopt, true, "Development build", false, false},
    };
    for (bool unlocked : {false, true}) {
        for (const auto& p : phases) {
            SCOPED_TRACE(std::string(p.name) + (unlocked ? " unlocked" : " locked"));
            std::vector<std::string> chosen;
            auto tray = tray::build_tray_menu([&](const std::string& id) { chosen.push_back(id); });
            // Refreshing with the same inputs must change nothing after the first time. A refresh
            // that inserted the update line without looking whether it is there would show up
            // below as a list with too many entries.
            for (int round = 0; round < 3; ++round) {
                tray::refresh_tray_menu(tray, tray::TrayInputs{unlocked, p.phase, true});
            }
            // With the line shown there are nine entries, "update" at index 4 and
            // "check-for-updates" at 5; without it there are eight, and "check-for-updates" moves
            // up to 4.
            std::vector<std::string> want{"open", "new-item", "settings", "version"};
            if (p.shown) want.push_back("update");
            want.insert(want.end(), {"check-for-updates", "-", "lock", "quit"});
            EXPECT_EQ(menu_ids(*tray.menu), want);
            EXPECT_EQ(tray.update_shown, p.shown);
            // These indices are fixed and differ from menu positions: the separator has no place
            // here, and the update item keeps slot 4 even while it is out of the menu. So "Lock"
            // is items[6], though with the update line shown it is entry 7 of the menu.
            const auto& it = tray.items;
            EXPECT_EQ(it[0]->text(), "Open Kestrava");
            EXPECT_TRUE(it[0]->isEnabled());
            EXPECT_EQ(it[1]->isEnabled(), unlocked);
            EXPECT_EQ(it[2]->isEnabled(), unlocked);
            EXPECT_EQ(it[3]->text(), "Kestrava v0.9.0");
            EXPECT_FALSE(it[3]->isEnabled());
            if (p.shown) {
                EXPECT_EQ(it[4]->text().toStdString(), p.text);
                EXPECT_EQ(it[4]->isEnabled(), p.enabled);
            }
            EXPECT_EQ(it[5]->isEnabled(), p.check);
            EXPECT_EQ(it[6]->text(), "Lock");
            EXPECT_EQ(it[6]->isEnabled(), unlocked);
            EXPECT_EQ(it[7]->text(), "Quit");
            EXPECT_TRUE(it[7]->isEnabled());
            it[0]->trigger();
            it[3]->trigger();  // disabled: delivers nothing
            EXPECT_EQ(chosen, std::vector<std::string>{"open"});
        }
    }
}

// Takes the update line out with Idle and brings it back with Checking, since a line that returns
// could easily land at the end of the menu instead of its old place. The same tray is then
// refreshed in another language, without being built again.
TEST(TrayMenu, UpdateLineComesBackUnderTheVersionAndLanguageRetexts) {
    i18n::set_current_locale("en");
    auto tray = tray::build_tray_menu([](const std::string&) {});
    tray::refresh_tray_menu(tray, {true, UpdatePhase{UpdatePhaseKind::Idle, ""}, true});
    tray::refresh_tray_menu(tray, {true, UpdatePhase{UpdatePhaseKind::Checking, ""}, true});
    // Entries 0 to 3 are open, new-item, settings and version, so index 4 is directly under the
    // version. Comparing pointers also shows that the returning line is the tray's own item and
    // not a new action.
    EXPECT_EQ(tray.menu->actions()[4], tray.items[4]);
    i18n::set_current_locale("pt-BR");
    // Changing the locale does not by itself give the texts compared here; the refresh after it is
    // part of the order this test relies on.
    tray::refresh_tray_menu(tray, {false, UpdatePhase{UpdatePhaseKind::Checking, ""}, true});
    EXPECT_EQ(tray.items[0]->text(), "Abrir o Kestrava");
    EXPECT_EQ(tray.items[4]->text(), "Procurando atualizações…");
    EXPECT_EQ(tray.items[6]->text(), "Bloquear");
    EXPECT_EQ(tray.items[7]->text(), "Sair");
    // The locale is shared by the whole process, so it is put back for the tests that run later
    // and compare English texts.
    i18n::set_current_locale("en");
}

TEST(TrayMenu, GlyphIsLight) {
    const auto glyph = tray::tray_glyph();
    ASSERT_TRUE(glyph);
    EXPECT_EQ(glyph->size(), QSize(36, 36));
    int opaque = 0;
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 36; ++x) {
            const QColor c = glyph->pixelColor(x, y);
            // Transparent and half-transparent pixels, such as soft edges, say nothing reliable
            // about the colour of the glyph, so only nearly solid ones are judged.
            if (c.alpha() < 200) continue;
            ++opaque;
            EXPECT_GT(c.lightness(), 200);
        }
    }
    // Without this minimum a fully transparent image would pass, because the loop would then have
    // compared no pixel.
    EXPECT_GT(opaque, 20);
}

// A row as plain data. The title is the whole text of the action, including the shortcut after a
// tab where there is one.
struct MenuRow {
    std::string title;
    bool enabled;
};

// Installs the menus on a temporary bar and copies out what they show. The copies are needed
// because the bar is destroyed on return, and its actions could not be read afterwards.
std::vector<std::pair<std::string, std::vector<MenuRow>>> installed(bool unlocked,
                                                                    const keymap::KeyMap& map) {
    QMenuBar bar;
    install_native_menu(bar, build_native_menu(unlocked), &map, nullptr);
    std::vector<std::pair<std::string, std::vector<MenuRow>>> out;
    for (QAction* top : bar.actions()) {
        std::vector<MenuRow> rows;
        for (QAction* a : top->menu()->actions()) {
            // A separator is an enabled action in Qt unless someone disables it, which is why the
            // expected tables pair "-" with true.
            rows.push_back({a->isSeparator() ? "-" : a->text().toStdString(), a->isEnabled()});
        }
        out.emplace_back(top->text().toStdString(), rows);
    }
    return out;
}

// Compares the bar for both lock states in English, then the locked one in Portuguese. Besides the
// enabled flags it pins down that Settings and Lock show their shortcut only while they can be
// used.
TEST(MenuBar, LockedAndUnlockedInBothLanguages) {
    keymap::KeyMap map;
    ASSERT_TRUE(keymap::bind_all(map));
    i18n::set_current_locale("en");
    const auto locked = installed(false, map);
    // Stops the test here if a menu is missing, since the lines below index into the list without
    // checking.
    ASSERT_EQ(locked.size(), 4u);
    EXPECT_EQ(locked[0].first, "Kestrava");
    // Settings is the only disabled row of this menu while locked, and its title has no shortcut.
    // Once unlocked the same row reads "Settings…\tCtrl+,".
    const std::vector<std::pair<std::string, bool>> app_rows{{"About Kestrava", true},
                                                             {"Check for Updates…", true},
                                                             {"-", true},
                                                             {"Settings…", false},
                                                             {"-", true},
                                                             {"Hide Kestrava\tCtrl+H", true},
                                                             {"Hide Others\tCtrl+Alt+H", true},
                                                             {"Show All", true},
                                                             {"-", true},
                                                             {"Quit Kestrava\tCtrl+Q", true}};
    ASSERT_EQ(locked[0].second.size(), app_rows.size());
    for (std::size_t i = 0; i < app_rows.size(); ++i) {
        SCOPED_TRACE(app_rows[i].first);
        EXPECT_EQ(locked[0].second[i].title, app_rows[i].first);
        EXPECT_EQ(locked[0].second[i].enabled, app_rows[i].second);
    }
    EXPECT_EQ(locked[1].first, "File");
    // Just these positions of the File menu depend on the lock state, and the unlocked part below
    // checks the same four. Close Window, at 6, has to work while locked too.
    for (std::size_t i : {0u, 1u, 3u, 4u}) EXPECT_FALSE(locked[1].second[i].enabled) << i;
    EXPECT_EQ(locked[1].second[6].title, "Close Window\tCtrl+W");
    EXPECT_TRUE(locked[1].second[6].enabled);
    // The Edit menu stays usable while locked, down to its last row.
    for (const auto& row : locked[2].second) EXPECT_TRUE(row.enabled) << row.title;
    EXPECT_EQ(locked[3].second[0].title, "Minimize\tCtrl+M");

    const auto unlocked = installed(true, map);
    EXPECT_EQ(unlocked[0].second[3].title, "Settings…\tCtrl+,");
    EXPECT_TRUE(unlocked[0].second[3].enabled);
    EXPECT_EQ(unlocked[1].second[0].title, "Lock Kestrava\tCtrl+L");
    for (std::size_t i : {0u, 1u, 3u, 4u}) EXPECT_TRUE(unlocked[1].second[i].enabled) << i;

    // Only the words change with the language: Quit keeps Ctrl+Q, and the locked Lock row still
    // has no shortcut.
    i18n::set_current_locale("pt-BR");
    const auto pt = installed(false, map);
    EXPECT_EQ(pt[0].first, "Kestrava");
    EXPECT_EQ(pt[1].first, "Arquivo");
    EXPECT_EQ(pt[2].first, "Editar");
    EXPECT_EQ(pt[3].first, "Janela");
    EXPECT_EQ(pt[0].second[0].title, "Sobre o Kestrava");
    EXPECT_EQ(pt[0].second[9].title, "Sair do Kestrava\tCtrl+Q");
    EXPECT_EQ(pt[1].second[0].title, "Bloquear o Kestrava");
    EXPECT_FALSE(pt[1].second[0].enabled);
    i18n::set_current_locale("en");
}

// The bar is installed again at every change of the vault: it keeps one set of menus, the
// same ones while nothing it shows changed, and new ones, the old deleted, when something did.
TEST(MenuBar, InstalledAgainKeepsOneSetOfMenus) {
    keymap::KeyMap map;
    ASSERT_TRUE(keymap::bind_all(map));
    i18n::set_current_locale("en");
    QMenuBar bar;
    // Looks at direct children, so a menu that was replaced but not yet deleted is found as well,
    // even when the bar no longer shows it.
    const auto menus_of = [&bar] { return bar.findChildren<QMenu*>(Qt::FindDirectChildrenOnly); };
    install_native_menu(bar, build_native_menu(false), &map, nullptr);
    QList<QMenu*> before = menus_of();
    ASSERT_EQ(before.size(), 4);
    // same_menus compares with the menus the previous row left behind, and the first row with
    // those installed before the loop.
    struct Case {
        const char* what;
        bool unlocked;
        const char* locale;
        bool same_menus;
        const char* lock_row;
    };
    // The order matters, as each row starts from the state of the one before. "locked", for
    // example, follows an unlocked Portuguese bar, so only the lock state changes there, and that
    // alone must give new menus.
    const Case cases[] = {
        {"nothing changed", false, "en", true, "Lock Kestrava"},
        {"unlocked", true, "en", false, "Lock Kestrava\tCtrl+L"},
        {"unlocked again, a thousand times", true, "en", true, "Lock Kestrava\tCtrl+L"},
        {"another language", true, "pt-BR", false, "Bloquear o Kestrava\tCtrl+L"},
        {"locked", false, "pt-BR", false, "Bloquear o Kestrava"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        i18n::set_current_locale(c.locale);
        // The repeat count hangs on the row's name: one that ends in "times" is installed 1000
        // times. Renaming that row would quietly reduce it to a single install.
        const int times = std::string_view(c.what).ends_with("times") ? 1000 : 1;
        for (int n = 0; n < times; ++n)
            install_native_menu(bar, build_native_menu(c.unlocked), &map, nullptr);
        // No event loop runs in this test, so an object given to deleteLater would stay a child of
        // the bar. Delivering the deferred deletes here lets the count below see only menus that
        // are meant to live on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<QMenu*> now = menus_of();
        ASSERT_EQ(now.size(), 4);
        ASSERT_EQ(bar.actions().size(), 4);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(bar.actions()[k]->menu(), now[k]);
        // The lists hold pointers, so this compares the identity of the menus and not their
        // content. Equal texts in newly built menus would still count as different.
        EXPECT_EQ(now == before, c.same_menus);
        EXPECT_EQ(bar.actions()[1]->menu()->actions()[0]->text().toStdString(), c.lock_row);
        EXPECT_EQ(bar.actions()[1]->menu()->actions()[0]->isEnabled(), c.unlocked);
        before = now;
    }
    i18n::set_current_locale("en");
}

TEST(MenuBar, LockedItemsCarryUnavailable) {
    for (const auto& m : build_native_menu(false)) {
        for (const auto& i : m.items) {
            if (i.disabled) {
                // The address of the record identifies the type of the action, so this tells
                // Unavailable from an action that merely looks like it. Enabled items are not
                // checked.
                EXPECT_EQ(i.action, &Unavailable::registration_record()) << i.title;
            }
        }
    }
}

// A shell with one main window and hooks that record what they were asked.
class ShellFixture : public testing::Test {
  protected:
    // Starts locked, unpinned and with the main window not yet shown. The hooks open nothing; they
    // only add a word to calls, so a test can compare which ones ran and in what order.
    void SetUp() override {
        i18n::set_current_locale("en");
        main = std::make_unique<QWidget>();
        main->resize(300, 200);
        g.set(MainWindow{main.get()});
        g.set(Pinned{false});
        // The shell reads the lock state through the first function and locks through the second.
        // Tests set the member directly to change the state silently; only a lock asked for by the
        // shell leaves "lock" in calls.
        g.set(LockStateSource{[this] { return locked; },
                              [this] {
                                  calls.push_back("lock");
                                  locked = true;
                              }});
        ShellHooks hooks;
        hooks.open_settings_window = [this](QWidget* m) {
            // The suffix records that the handler passed on the main window itself, and not null
            // or another widget.
            calls.push_back(m == main.get() ? "settings(main)" : "settings");
        };
        hooks.open_settings_page = [this](const std::string& page, QWidget*) {
            calls.push_back("page " + page);
        };
        hooks.open_import_window = [this](QWidget*) { calls.push_back("import"); };
        hooks.open_export_window = [this](QWidget*) { calls.push_back("export"); };
        hooks.request_sync = [this] { calls.push_back("sync"); };
        hooks.start_update_check = [this] { calls.push_back("check"); };
        hooks.update_phase = [] { return std::optional(UpdatePhase{UpdatePhaseKind::UpToDate, ""}); };
        g.set(std::move(hooks));
    }
    void TearDown() override {
        // Tests can leave message boxes and other windows open, and the next test would count them
        // as visible. The main window is left out here because the fixture owns it and hides it
        // below.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isWindow() && w != main.get()) w->close();
        }
        main->hide();
    }
    // The counter may not be set before the first showing, so its absence reads as 0.
    std::uint64_t show_count() const { return g.has<ShowCount>() ? g.get<ShowCount>().value : 0; }

    globals::Globals& g = fresh_globals();
    std::unique_ptr<QWidget> main;
    bool locked = true;
    std::vector<std::string> calls;
};

// Runs each action first locked with the window hidden, then open with the window visible. Locked,
// the vault's actions must reach no hook and bring the application forward instead; syncing works
// in both states.
TEST_F(ShellFixture, HandlersLockedAndOpen) {
    struct Case {
        MenuAction action;
        std::vector<std::string> locked_calls;
        std::vector<std::string> open_calls;
        bool locked_brings_forward;
    };
    // CheckForUpdates differs most between the two: locked it only starts the check, while open it
    // first goes to the about page and then starts it, so the order in the list counts.
    const Case cases[] = {
        {MenuAction::About, {}, {"page about"}, true},
        {MenuAction::OpenSettings, {}, {"settings(main)"}, true},
        {MenuAction::Import, {}, {"import"}, true},
        {MenuAction::Export, {}, {"export"}, true},
        {MenuAction::LockVault, {}, {"lock"}, false},
        {MenuAction::SyncNow, {"sync"}, {"sync"}, false},
        {MenuAction::CheckForUpdates, {"check"}, {"page about", "check"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        // Set anew for each row, because the open run of LockVault leaves the vault locked.
        locked = true;
        calls.clear();
        main->hide();
        const auto before = show_count();
        handle_menu_action(g, c.action);
        EXPECT_EQ(calls, c.locked_calls);
        // The count goes on growing through the rows, so only the difference is compared: exactly
        // one showing, or none for LockVault and SyncNow.
        EXPECT_EQ(show_count(), before + (c.locked_brings_forward ? 1 : 0));
        // A message box from the locked run must not stay open as one more window during the open
        // run.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(w) != nullptr) w->close();
        }
        locked = false;
        calls.clear();
        main->show();
        handle_menu_action(g, c.action);
        EXPECT_EQ(calls, c.open_calls);
        if (c.action != MenuAction::LockVault && c.action != MenuAction::SyncNow) {
            EXPECT_FALSE(main->isVisible());  // the preamble orders the command window out
        }
    }
}

TEST_F(ShellFixture, CloseWindowRule) {
    // Never shown, since the choice depends only on which pointers are given. Any active window
    // that is not the main one is closed, even when there is no main window; the main window, or
    // none, means hiding.
    QWidget other;
    EXPECT_EQ(close_window_choice(&other, main.get()), CloseChoice::CloseActive);
    EXPECT_EQ(close_window_choice(&other, nullptr), CloseChoice::CloseActive);
    EXPECT_EQ(close_window_choice(main.get(), main.get()), CloseChoice::Hide);
    EXPECT_EQ(close_window_choice(nullptr, main.get()), CloseChoice::Hide);
    // With nothing active the application hides, and a new showing brings the same window back.
    main->show();
    handle_menu_action(g, MenuAction::CloseWindow);
    EXPECT_FALSE(main->isVisible());
    EXPECT_FALSE(any_window_visible(g));
    bring_app_forward(g);
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(main_window_shown(g));
}

TEST(UpdatePrompt, PerPhase) {
    i18n::set_current_locale("en");
    struct Case {
        const char* name;
        std::optional<UpdatePhase> phase;
        std::string message;
        bool warning;
        std::vector<std::string> buttons;
    };
    // Idle reads like Failed, as a warning, and a missing phase reads like Unsupported.
    const Case cases[] = {
        {"up to date",
         UpdatePhase{UpdatePhaseKind::UpToDate, ""},
         "This is the latest version.",
         false,
         {"Close"}},
        {"ready",
         UpdatePhase{UpdatePhaseKind::Ready, "1.3.0"},
         "Version 1.3.0 is installed and starts when Kestrava restarts.",
         false,
         {"Restart now", "Close"}},
        {"unsupported",
         UpdatePhase{UpdatePhaseKind::Unsupported, ""},
         "Development builds don't update themselves.",
         false,
         {"Close"}},
        {"absent", std::nullopt, "Development builds don't update themselves.", false, {"Close"}},
        {"idle",
         UpdatePhase{UpdatePhaseKind::Idle, ""},
         "Couldn't update. Kestrava will try again later.",
         true,
         {"Close"}},
        {"failed",
         UpdatePhase{UpdatePhaseKind::Failed, ""},
         "Couldn't update. Kestrava will try again later.",
         true,
         {"Close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = update_prompt_for(c.phase);
        EXPECT_EQ(p.message, c.message);
        EXPECT_EQ(p.warning, c.warning);
        EXPECT_EQ(p.buttons, c.buttons);
        // The restart flag has to agree with the buttons: only Ready offers two of them, and only
        // there may it be true.
        EXPECT_EQ(p.restart, c.buttons.size() == 2);
    }
}

TEST(DockRule, Decisions) {
    struct Case {
        const char* name;
        bool standalone, pinned, shown;
        // The value is the change to make, not the state: true shows, false hides, and no value
        // leaves the Dock as it is.
        std::optional<bool> want;
    };
    // The Dock is wanted when a standalone window is open or the application is pinned, and a
    // change is returned only if that differs from shown. In "already shown" both reasons hold and
    // it is shown, so there is nothing to do.
    const Case cases[] = {
        {"pinned shows", false, true, false, true},
        {"standalone shows", true, false, false, true},
        {"already shown", true, true, true, std::nullopt},
        {"last standalone closed", false, false, true, false},
        {"stays hidden", false, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dock_change(c.standalone, c.pinned, c.shown), c.want);
    }
}

TEST_F(ShellFixture, DockFollowsStandaloneWindows) {
    auto settings = std::make_unique<QWidget>();
    standalone_state_or_default(g).windows.emplace_back(settings.get());
    update_dock_presence(g);
    EXPECT_TRUE(g.get<Standalone>().dock_shown);
    // Destroys the window without telling the shell. The next update has to notice the dead entry,
    // drop it from the list and then hide the Dock, as no other window remains.
    settings.reset();
    update_dock_presence(g);
    EXPECT_FALSE(g.get<Standalone>().dock_shown);
    EXPECT_TRUE(g.get<Standalone>().windows.empty());
}

TEST(Toggle, Decisions) {
    struct Case {
        const char* name;
        ToggleInput in;
        ToggleChoice want;
    };
    // The first two numbers are the process in front and our own. 10 and 10 means we are in front,
    // and the third field then decides between hiding and showing. With 20 in front, the fourth
    // decides whether the browser is asked. An unknown or negative process never leads to asking,
    // even with that field true.
    const Case cases[] = {
        {"we are in front with a window", {10, 10, true, false}, ToggleChoice::Hide},
        {"we are in front without a window", {10, 10, false, true}, ToggleChoice::BringForward},
        {"a browser is in front", {20, 10, false, true}, ToggleChoice::AskBrowser},
        {"another application, no bridge", {20, 10, true, false}, ToggleChoice::BringForward},
        {"unknown front", {std::nullopt, 10, true, true}, ToggleChoice::BringForward},
        {"negative pid", {-1, 10, true, true}, ToggleChoice::BringForward},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide_toggle(c.in), c.want);
    }
}

TEST(Toggle, PopupFallback) {
    struct Case {
        const char* name;
        PopupFallbackInput in;
        bool shows;
    };
    // After the processes come the active window as it was and as it is now. 0x400001 twice means
    // that nothing took the focus, so the fallback shows; 0x600003 means that something did. Two
    // missing values must not pass for the same window. A visible window of ours or a session that
    // spoke, the last field, rules out showing in every case here.
    const Case cases[] = {
        {"the browser kept its window in front: no popup came", {false, 20, 10, 0x400001, 0x400001}, true},
        {"the popup took the focus", {false, 20, 10, 0x400001, 0x600003}, false},
        {"another application came to the front", {false, 30, 10, 0x400001, 0x800002}, false},
        {"a window of ours is visible already", {true, 20, 10, 0x400001, 0x400001}, false},
        {"this process is in front", {false, 10, 10, std::nullopt, std::nullopt}, true},
        {"nothing tells the active window", {false, std::nullopt, 10, std::nullopt, std::nullopt}, false},
        {"the active window is gone", {false, std::nullopt, 10, 0x400001, std::nullopt}, false},
        {"the popup opened inside the browser's window and asked for the status",
         {false, 20, 10, 0x400001, 0x400001, true},
         false},
        {"this process is in front, yet the asked session spoke",
         {false, 10, 10, std::nullopt, std::nullopt, true},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(popup_fallback_shows(c.in), c.shows);
    }
}

TEST_F(ShellFixture, HideShowAndPinning) {
    // Set so that the hiding below has a request to clear; a page asked for earlier must not
    // survive until the next showing.
    g.set(RequestedPage{QUrl("https://example.com/")});
    main->show();
    hide_app(g);
    EXPECT_FALSE(requested_page(g));
    EXPECT_FALSE(main->isVisible());
    EXPECT_TRUE(window::is_ordered_out(window::WindowHandle::of(main.get()), g));
    const auto before = show_count();
    bring_app_forward(g);
    EXPECT_EQ(show_count(), before + 1);
    EXPECT_TRUE(main_window_shown(g));
    EXPECT_FALSE(window::is_ordered_out(window::WindowHandle::of(main.get()), g));

    g.set(Pinned{true});
    update_dock_presence(g);  // as the pin action does
    EXPECT_TRUE(g.get<Standalone>().dock_shown);
    // While pinned, hiding takes the window off the screen but neither drops the Dock nor marks
    // the window as ordered out, unlike the unpinned hiding above.
    hide_app(g);
    EXPECT_TRUE(g.get<Standalone>().dock_shown);
    EXPECT_FALSE(window::is_ordered_out(window::WindowHandle::of(main.get()), g));
    EXPECT_FALSE(any_window_visible(g));  // the application itself is hidden
    activate_app(g);
    EXPECT_TRUE(main->isVisible());
}

TEST_F(ShellFixture, HidingLeavesTheTrayIconsWindowMapped) {
    // Qt's XEmbed tray icon is a frameless top-level widget of this name; an unmapped icon
    // window is shrunk to 1 px by the tray host and gets no more clicks.
    QWidget icon(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    icon.setObjectName("QSystemTrayIconSys");
    icon.resize(22, 22);
    icon.show();
    main->show();
    // Several rounds, because an icon window hidden by mistake could come back with the next
    // showing; it is checked while the application is hidden.
    for (int i = 0; i < 5; ++i) {
        hide_app(g);
        EXPECT_FALSE(main->isVisible());
        EXPECT_TRUE(icon.isVisible()) << "hidden " << i + 1 << " times";
        bring_app_forward(g);
    }
    EXPECT_EQ(icon.size(), QSize(22, 22));
    // The icon must also be missing from the list of the application's own windows, or code that
    // walks that list would treat it as one of them.
    EXPECT_EQ(std::ranges::count(application_windows(), &icon), 0);
}

TEST_F(ShellFixture, SecondCopyModes) {
    main->show();
    // A second start in hidden mode must not disturb a window that is already open.
    answer_second_copy(g, instance::LaunchMode::Hidden);
    EXPECT_TRUE(main->isVisible());
    hide_app(g);
    answer_second_copy(g, instance::LaunchMode::Normal);
    EXPECT_TRUE(main_window_shown(g));
    hide_app(g);
    answer_second_copy(g, instance::LaunchMode::Toggle);  // nothing of ours is in front: it shows
    EXPECT_TRUE(main_window_shown(g));
}

TEST_F(ShellFixture, TrayItems) {
    locked = true;
    main->hide();
    handle_tray_item(g, "settings");  // locked: the lock screen comes forward instead
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(main->isVisible());
    locked = false;
    hide_app(g);
    handle_tray_item(g, "new-item");
    EXPECT_TRUE(main_window_shown(g));
    // The request is counted and does not go through a hook, so calls stays empty for this item.
    EXPECT_EQ(g.get<NewItemRequests>().value, 1u);
    handle_tray_item(g, "version");
    handle_tray_item(g, "lock");
    // The version line does nothing when handled: had it reached a hook, there would be an entry
    // before "lock".
    EXPECT_EQ(calls, std::vector<std::string>{"lock"});
    EXPECT_TRUE(locked);
}

TEST_F(ShellFixture, ToastNeverCounts) {
    QWidget toast;
    toast.setProperty("kestrava.toast", true);
    toast.show();
    main->hide();
    // Leaves the shell without a main window, so hide_app has to cope with none while the toast is
    // the visible window.
    g.set(MainWindow{});
    const auto windows = windows_except_toast();
    EXPECT_EQ(std::ranges::find(windows, &toast), windows.end());
    hide_app(g);
    EXPECT_TRUE(toast.isVisible());  // hiding leaves the toast alone
}

}  // namespace
}  // namespace kestrava::shell

namespace kestrava::shell {
namespace {

TEST(LanguageSwitch, RetextsTheMenusAndStoresTheChoice) {
    testing_support::TempFolder dir;
    const auto settings_path = dir / "settings.json";
    globals::Globals& g = fresh_globals();
    // The bar starts empty, so the titles compared after the first switch come from apply_language
    // installing the menus itself.
    g.set(NativeMenuBar{std::make_shared<QMenuBar>()});
    std::vector<std::string> reported;
    ShellHooks hooks;
    hooks.report_locale = [&](const std::string& tag) { reported.push_back(tag); };
    g.set(std::move(hooks));
    const auto titles = [&] {
        std::vector<std::string> t;
        for (QAction* a : g.get<NativeMenuBar>().bar->actions()) t.push_back(a->text().toStdString());
        return t;
    };
    // The system's languages in order of preference. They matter for the System choice below,
    // which takes "pt-BR"; the English choice wins over them.
    const std::vector<std::string> portuguese_system{"pt-BR", "en-US"};
    apply_language(g, LanguageChoice::Portuguese, settings_path, portuguese_system);
    EXPECT_EQ(i18n::current_locale(), "pt-BR");
    EXPECT_EQ(titles(), (std::vector<std::string>{"Kestrava", "Arquivo", "Editar", "Janela"}));
    EXPECT_EQ(settings::load_settings(settings_path).language, "pt-BR");
    // Locked: the menu bar comes back in its locked form.
    EXPECT_FALSE(g.get<NativeMenuBar>().bar->actions()[1]->menu()->actions()[0]->isEnabled());
    apply_language(g, LanguageChoice::English, settings_path, portuguese_system);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Kestrava", "File", "Edit", "Window"}));
    EXPECT_EQ(settings::load_settings(settings_path).language, "en");
    apply_language(g, LanguageChoice::System, settings_path, portuguese_system);
    EXPECT_EQ(i18n::current_locale(), "pt-BR");
    // Choosing System stores no language at all, so the file does not freeze the language that the
    // system happened to have.
    EXPECT_EQ(settings::load_settings(settings_path).language, std::nullopt);
    // The tag reported is the one in effect, so the System choice arrives as "pt-BR".
    EXPECT_EQ(reported, (std::vector<std::string>{"pt-BR", "en", "pt-BR"}));
    i18n::set_current_locale("en");
}

}  // namespace
}  // namespace kestrava::shell
