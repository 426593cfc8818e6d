// A screen reader's view over AT-SPI: on Xvfb with a private session bus and the accessibility
// bus, a second run of this program shows the lock bar (with the keyboard), the command window
// with results and the settings' Account page with a switch row, and
// tests/accessibility/screen_reader_tree.py (pyatspi) lists their controls by name and state and
// names every control a screen reader could not use. A third run plays the widget tests that
// walk the generator, the new-space wizard, feedback, history, the move pane, the share sheet and
// the settings drop-downs, and the lister walks each of their moments over AT-SPI too. With
// KESTRAVA_DOCS_DIR set, the command window's part is written to accessibility-tree.txt there,
// followed by the settings window's Spaces page with each control's element id.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QMetaEnum>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "command_test_support.hpp"
#include "command_view/command_window.hpp"
#include "command_view/window_hooks.hpp"
#include "controls/secret_input.hpp"
#include "kestrava/testing/time_scale.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "keymap/default_bindings.hpp"
#include "locked_fixture.hpp"
#include "locked_view/lock_window.hpp"
#include "locked_view/locked_view.hpp"
#include "profile/account_stores.hpp"
#include "qt_waits.hpp"
#include "session/session.hpp"
#include "settings/space/people.hpp"
#include "settings_view/account_page.hpp"
#include "settings_view/page_blocks.hpp"
#include "settings_view/space_section.hpp"
#include "shell/shell_state.hpp"
#include "space_invites/space_invites.hpp"
#include "space_widgets_fixture.hpp"
#include "test_now.hpp"
#include "xvfb_rerun.hpp"

namespace kestrava::testing_support {
namespace {

constexpr const char* kSceneVariable = "KESTRAVA_SCREEN_READER_SCENE";
constexpr const char* kTypedSecret = "Mp-plant-4417&z";

bool tool_present(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class ScreenReaderScene : public UnlockFixture {};

// Runs only inside the session ListsTheLockBarAndTheCommandWindow starts: shows both windows,
// says so in the scene folder and stays until the listing is done.
TEST_F(ScreenReaderScene, Show) {
    const char* dir = std::getenv(kSceneVariable);
    if (dir == nullptr) GTEST_SKIP() << "runs only inside ScreenReaderOnDisplay's session";
    const std::filesystem::path scene(dir);

    globals::Globals locked_globals;
    session::start_session(locked_globals);
    locked_globals.set(session::LastActivity{});
    locked_globals.set(session::LockPolicy{});
    locked_globals.set(account::Accounts{state});
    locked_view::LockedEnvironment lock_env;
    lock_env.now = [] { return kNow; };
    lock_env.we_are_frontmost = [] { return true; };
    lock_env.unlock = env();
    locked_view::LockWindow lock(locked_globals, state, nullptr, lock_env);
    lock.move(40, 40);
    lock.show();
    auto* bar = lock.findChild<locked_view::Locked*>("locked");
    ASSERT_NE(bar, nullptr);
    bar->input()->set_secret(kTypedSecret);
    // The lock window has the keyboard, its password field the focus, as when it opens.
    lock.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&lock));
    bar->setFocus();
    ASSERT_TRUE(bar->input()->hasFocus());

    globals::Globals open_globals;
    session::start_session(open_globals);
    open_globals.set(session::LastActivity{std::chrono::seconds(1000)});
    open_globals.set(session::LockPolicy{});
    auto map = std::make_shared<keymap::KeyMap>();
    ASSERT_TRUE(keymap::bind_keys(*map).has_value());
    open_globals.set(startup::KeyBindings{map, std::make_shared<keymap::KeyDispatcher>(*map)});
    open_globals.set(shell::Pinned{false});
    open_globals.set(command_view::CommandHooks{});
    auto account_open = vault::db::testing::make_real_account("open fixture");
    auto v = vault::db::testing::set_up_vault(folder / "open.sqlite", account_open);
    ASSERT_TRUE(v.has_value());
    for (const auto& item :
         {with_tags(login_item(1, "GitHub", "ana@example.com", {"https://github.com"}, "Pw-plant-9023#k"),
                    {"work"}),
          login_item(2, "Bank of Lisbon", "ana.silva", {}, "Pw-plant-9023#k"),
          note_item(3, "Wi-Fi at the office"),
          card_item(4, "Travel card", "Ana Silva", "4000056655665556")}) {
        ASSERT_TRUE(vault::db::save_item(*v, item).has_value());
    }
    session::adopt_account_items(open_globals, std::move(*v), {kFixedNowMs, std::chrono::seconds(2000)});
    locked_view::LockWindow open(open_globals, state, [&open_globals](QWidget* parent) -> QWidget* {
        command_view::WindowClocks clocks;
        clocks.wall_ms = [] { return kFixedNowMs; };
        return new command_view::CommandWindow(open_globals, parent, clocks);
    });
    open.move(40, 200);
    open.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&open));

    // The settings pages' controls as the pages build them: made without a parent, named, then
    // placed, while the screen reader's bridge already asks for their nodes.
    QWidget settings;
    settings.setWindowTitle("Kestrava \u2014 Settings");
    auto* column = new QVBoxLayout(&settings);
    settings_view::AccountPageInput account;
    account.profile = {settings::dialogs::ProfileForm::Loaded, "Ana Souza", std::string("ana@example.com"),
                       "Ana"};
    column->addWidget(settings_view::render_account_page(account, {}));
    column->addWidget(settings_view::settings_row(
        "Open at login", {},
        settings_view::settings_switch("open-at-login", "Open at login", 5, true, true, {})));
    settings.move(700, 40);
    settings.resize(560, 420);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    QTest::qWait(300);

    std::ofstream(scene / "ready") << "ready\n";
    EXPECT_TRUE(testing_support::wait_with_events([&] { return std::filesystem::exists(scene / "done"); },
                                                  std::chrono::seconds(30),
                                                  {"the screen reader's listing to finish"}));
}

// The lines of `listing` from the first that starts with `first` up to the next top-level one.
std::string window_part(const std::string& listing, const std::string& first) {
    const auto at = listing.find("\n" + first);
    if (at == std::string::npos) return {};
    auto end = at + 1;
    do {
        end = listing.find('\n', end + 1);
    } while (end != std::string::npos && end + 1 < listing.size() && listing[end + 1] == ' ');
    return listing.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

void list_accessible(QAccessibleInterface* node, int depth, std::string& out) {
    if (node == nullptr || !node->isValid() || node->state().invisible || depth > 40) return;
    const char* role = QMetaEnum::fromType<QAccessible::Role>().valueToKey(node->role());
    out += std::string(std::size_t(depth) * 2, ' ') +
           QString(role != nullptr ? role : "?").toLower().toStdString() + " \"" +
           node->text(QAccessible::Name).toStdString() + "\"";
    if (const QObject* object = node->object(); object != nullptr && !object->objectName().isEmpty())
        out += " #" + object->objectName().toStdString();
    out += "\n";
    for (int i = 0; i < node->childCount(); ++i) list_accessible(node->child(i), depth + 1, out);
}

// The settings window's Spaces page as Qt's accessibility interfaces hand it to a screen reader,
// each node with its element id after "#": two spaces, an invitation, and one row's menu open.
std::string spaces_page_with_ids() {
    using settings_view::space_fixtures::vid;
    globals::Globals globals;
    globals.set(profile::stores::SpacesStoreGlobal{}).store.value =
        settings_view::space_fixtures::team_and_home();
    space_invites::Invites invites;
    invites.invitations = {{vid(0x70), vid(0xC0), "Northwind", sync::SpaceRole::Admin, "cy@example.com",
                            "2027-03-01T10:00:00Z", vid(0x90), true}};
    globals.set(std::move(invites));
    QWidget window;
    window.setWindowTitle("Kestrava \u2014 Spaces");
    window.resize(860, 520);
    settings::SettingsWindow record;
    record.section = settings::SettingsSection::Spaces;
    settings_view::SpaceSectionView section(globals, &window, record, [] {});
    settings::toggle_settings_menu(record, settings::space::kSpaceRowMenu, vid(0xA0), {});
    QWidget* page = section.render_page();
    page->setParent(&window);
    page->setGeometry(0, 0, 860, 520);
    window.show();
    section.after_render();
    QApplication::processEvents();
    std::string out;
    list_accessible(QAccessible::queryAccessibleInterface(&window), 0, out);
    return out;
}

bool screen_reader_tools_present() {
    return tool_present("command -v Xvfb") && tool_present("command -v dbus-run-session") &&
           tool_present("/usr/bin/python3 -c 'import pyatspi'") &&
           tool_present("test -x /usr/libexec/at-spi-bus-launcher");
}

// Runs this program once more with `filter` on Xvfb with a private session bus and the
// accessibility bus, beside tests/accessibility/screen_reader_tree.py. "list": the scene says
// when it is ready and the lister writes tree.txt once; "serve": every walk of a shown window in
// the filtered tests is also walked over AT-SPI, into scene/point-N.walk. `dir` gets status
// (lister= and scene= with their exit codes) and the logs.
void run_screen_reader_session(const std::filesystem::path& dir, const std::string& filter,
                               const char* mode) {
    const auto script = dir / "run.sh";
    // The display's and the bus libraries' own allocations stay to the end; any other sanitizer
    // error still stops the scene.
    std::ofstream(script) << testing_support::kXvfbScriptStart
                          << R"SH(export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
mkdir -p scene
run_scene() {
  QT_QPA_PLATFORM=xcb KESTRAVA_SCREEN_READER_SCENE="$DIR/scene" KESTRAVA_SCENE_ACTIVATES="${ACTIVATES:-}" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    "$TESTS" --gtest_filter="$FILTER" >scene.log 2>&1
}
if [ "$MODE" = serve ]; then
  /usr/bin/python3 "$LISTER" --serve "$DIR/scene" desktop_tests $((60 * WAITS)) >lister.out 2>lister.err &
  LISTER=$!
  ACTIVATES=1 run_scene
  echo "scene=$?" >>status
  touch scene/finished
  wait $LISTER
  echo "lister=$?" >>status
else
  run_scene &
  SCENE=$!
  for i in $(seq $((400 * WAITS))); do [ -e scene/ready ] && break; sleep 0.1; done
  /usr/bin/python3 "$LISTER" desktop_tests 20 >tree.txt 2>lister.err
  echo "lister=$?" >>status
  touch scene/done
  wait $SCENE
  echo "scene=$?" >>status
fi
kill $XVFB; wait $XVFB 2>/dev/null
)SH";
    const std::string command =
        "DIR='" + dir.string() + "' TESTS='" + QCoreApplication::applicationFilePath().toStdString() +
        "' FILTER='" + filter + "' MODE='" + mode + "' LISTER='" +
        KESTRAVA_SOURCE_DIR "/tests/accessibility/screen_reader_tree.py' HOME='" + dir.string() +
        "' timeout " +
        std::to_string(int((std::string(mode) == "serve" ? 240 : 50) * testing_support::time_scale())) +
        " dbus-run-session -- bash '" + script.string() + "' >'" + (dir / "session.log").string() + "' 2>&1";
    (void)std::system(command.c_str());
}

// Each problem line the lister found: an unnamed control or focus stop, a choice without its
// state, a slider without its value.
std::vector<std::string> problems_in(const std::string& listing) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = listing.find("PROBLEM: ", at)) != std::string::npos) {
        const auto end = listing.find('\n', at);
        out.push_back(listing.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? listing.size() : end;
    }
    return out;
}

TEST(ScreenReaderOnDisplay, ListsTheLockBarAndTheCommandWindow) {
    if (std::getenv(kSceneVariable) != nullptr) GTEST_SKIP() << "the scene's own run";
    if (!screen_reader_tools_present()) {
        GTEST_SKIP()
            << "Xvfb, dbus-run-session, at-spi2-core or python3-pyatspi missing (scripts/deps installs them)";
    }
    TempFolder folder_;
    const std::filesystem::path dir = folder_.path();
    run_screen_reader_session(dir, "ScreenReaderScene.Show", "list");
    const std::string status = read_file(dir / "status");
    const std::string tree = read_file(dir / "tree.txt");
    const std::string context = "status:\n" + status + "\nlister:\n" + read_file(dir / "lister.err") +
                                "\nscene:\n" + read_file(dir / "scene.log") + "\nsession:\n" +
                                read_file(dir / "session.log") + "\ntree:\n" + tree;
    ASSERT_NE(status.find("lister=0"), std::string::npos) << context;
    EXPECT_NE(status.find("scene=0"), std::string::npos) << context;

    const std::string lock = window_part("\n" + tree, "frame \"Kestrava \u2014 Lock\"");
    const std::string list = window_part("\n" + tree, "frame \"Kestrava \u2014 Search your vault\"");
    ASSERT_FALSE(lock.empty()) << context;
    ASSERT_FALSE(list.empty()) << context;
    for (const char* line : {"password text \"Master password to unlock\"", "push button \"Show password\"",
                             "push button \"Forgot your master password?\""}) {
        EXPECT_NE(lock.find(line), std::string::npos) << line << "\n" << lock;
    }
    for (const char* line :
         {"list \"All items\"", "list item \"GitHub\" (ana@example.com, Login)",
          "list item \"Bank of Lisbon\"", "list item \"Travel card\"", "push button \"Pin window"}) {
        EXPECT_NE(list.find(line), std::string::npos) << line << "\n" << list;
    }
    for (const char* line :
         {"check box \"Open at login\" focusable checked", "push button \"Edit profile\" focusable",
          "push button \"Sign out\" focusable"}) {
        EXPECT_NE(tree.find(line), std::string::npos) << line << "\n" << tree;
    }
    for (const char* secret : {kTypedSecret, "Pw-plant-9023#k", "4000056655665556"}) {
        EXPECT_EQ(tree.find(secret), std::string::npos) << "a secret reached the screen reader: " << secret;
    }
    const auto problems = problems_in(tree);
    for (const auto& problem : problems) ADD_FAILURE() << problem;
    if (!problems.empty()) std::cout << tree;
    if (const char* docs = std::getenv("KESTRAVA_DOCS_DIR")) {
        std::ofstream(std::filesystem::path(docs) / "accessibility-tree.txt") << list << "\n"
                                                                              << spaces_page_with_ids();
    }
}

// The windows and panes a screen reader must be able to use, each in the states its own test
// walks through (the generator's two styles, each step of the new-space wizard, the feedback
// text before and after typing, the history's rows, the move pane's destinations, the share
// sheet with its level menu, the settings drop-downs open): the same moments walked over AT-SPI
// find every control named, every choice with its state and the slider with its value.
TEST(ScreenReaderOnDisplay, EveryPaneNamesItsControlsAndTellsTheirStates) {
    if (std::getenv(kSceneVariable) != nullptr) GTEST_SKIP() << "the scene's own run";
    if (!screen_reader_tools_present()) {
        GTEST_SKIP()
            << "Xvfb, dbus-run-session, at-spi2-core or python3-pyatspi missing (scripts/deps installs them)";
    }
    const std::vector<std::string> tests = {
        "GeneratorPaneView.every_control_reads_to_a_screen_reader_with_its_state_and_value",
        "CreateSpaceWindowTest.EveryStepReadsToAScreenReader",
        "FeedbackWindowTest.EveryControlReadsToAScreenReader",
        "HistoryViewTest.TheRowsReadAsListItemsAndTellWhichIsSelected",
        "MoveToSpaceViewTest.DestinationsReadAsAListWithTheChosenOneSelected",
        "ShareSheetViewTest.TheSheetReadsToAScreenReaderWithItsLevelsAndNotes",
        "SettingsPagesViewTest.OpenDropDownsReadAsListsWithTheirSelectedItem",
        "FormFixture.PickerKindsReadAsNamedListItemsWithTheChosenOneSelected",
    };
    std::string filter;
    for (const auto& t : tests) filter += (filter.empty() ? "" : ":") + t;
    TempFolder folder_;
    const std::filesystem::path dir = folder_.path();
    run_screen_reader_session(dir, filter, "serve");
    std::string walks;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "scene")) {
        if (entry.path().extension() == ".walk") walks += read_file(entry.path()) + "\n";
    }
    const std::string status = read_file(dir / "status");
    const std::string context = "status:\n" + status + "\nlister:\n" + read_file(dir / "lister.err") +
                                "\nscene:\n" + read_file(dir / "scene.log") + "\nsession:\n" +
                                read_file(dir / "session.log");
    ASSERT_NE(status.find("lister=0"), std::string::npos) << context;
    EXPECT_NE(status.find("scene=0"), std::string::npos) << context;
    for (const auto& t : tests) {
        EXPECT_NE(walks.find("MOMENT: " + t + " "), std::string::npos)
            << t << " showed nothing to the screen reader\n"
            << context;
    }
    const auto problems = problems_in(walks);
    for (const auto& problem : problems) ADD_FAILURE() << problem;
    if (!problems.empty()) std::cout << walks;
}

// The details pane with the pointer parked over a row, after a click on it, and a second pane
// opened under the same pointer: every walk over AT-SPI finds the pane's rows, none meets a child
// that is gone.
TEST(ScreenReaderOnDisplay, TheDetailsRowsStayReadableUnderAPointerAtRestAndAfterAClick) {
    if (std::getenv(kSceneVariable) != nullptr) GTEST_SKIP() << "the scene's own run";
    if (!screen_reader_tools_present()) {
        GTEST_SKIP()
            << "Xvfb, dbus-run-session, at-spi2-core or python3-pyatspi missing (scripts/deps installs them)";
    }
    const std::string test = "DetailsViewTest.RowsStayReadableAfterAClickAndUnderAPointerAtRest";
    TempFolder folder_;
    const std::filesystem::path dir = folder_.path();
    run_screen_reader_session(dir, test, "serve");
    std::vector<std::string> walks;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "scene")) {
        if (entry.path().extension() == ".walk") walks.push_back(read_file(entry.path()));
    }
    const std::string status = read_file(dir / "status");
    const std::string context = "status:\n" + status + "\nlister:\n" + read_file(dir / "lister.err") +
                                "\nscene:\n" + read_file(dir / "scene.log") + "\nsession:\n" +
                                read_file(dir / "session.log");
    ASSERT_NE(status.find("lister=0"), std::string::npos) << context;
    EXPECT_NE(status.find("scene=0"), std::string::npos) << context;
    // The first pane at rest and after the click, the second at rest.
    EXPECT_EQ(walks.size(), 3u) << context;
    for (const auto& walk : walks) {
        EXPECT_NE(walk.find("MOMENT: " + test + " "), std::string::npos) << walk;
        for (const char* row : {"list item \"Username\"", "list item \"Password\""})
            EXPECT_NE(walk.find(row), std::string::npos) << row << " is missing\n" << walk;
        for (const auto& problem : problems_in(walk)) ADD_FAILURE() << problem << "\n" << walk;
    }
}

}  // namespace
}  // namespace kestrava::testing_support
