// The lock screen and the command window on a real X display with the real Secret Service:
// Xvfb, a private session bus with gnome-keyring (device.json sealed through it), the program
// on a fixture vault, a wrong then the right password typed with xdotool, the window's frame
// read with xwininfo, a search typed into the list, Quit chosen from the … menu with the mouse.
// With KESTRAVA_SCREENSHOT_DIR set, the lock bar (also refusing a wrong password), the home list,
// the search with a chip and the open picker, and the window with its … menu open are saved there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../../../vault-core/tests/db_real_vault.hpp"
#include "account/device_secrets.hpp"
#include "actions_test_doubles.hpp"
#include "command/actions/menus.hpp"
#include "command_test_support.hpp"
#include "command_view/actions_menu.hpp"
#include "i18n/translations.hpp"
#include "kestrava/platform/system_keys.hpp"
#include "kestrava/testing/time_scale.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "keyring_display.hpp"
#include "temp_folder.hpp"

namespace kestrava::locked {
namespace {

constexpr const char* kE2ePassword = "correct horse";

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0;
}

bool have_display_tools() {
    return have("Xvfb") && have("xdotool") && have("dbus-run-session") && have("gnome-keyring-daemon") &&
           have("gdbus");
}

// The start of every session script: the keyring unlocked, the fixture sealed through it, a
// display Xvfb chose itself (another display test may be choosing one at this moment), the
// program started on it and its lock bar waited for, then the password typed.
constexpr const char* kSessionStart = R"SH(set -u
# WAITS stretches the waits below on a slow machine: KESTRAVA_TEST_TIME_SCALE rounded up.
WAITS=$(awk -v s="${KESTRAVA_TEST_TIME_SCALE:-1}" 'BEGIN { n = int(s); if (n < s) n++; if (n < 1) n = 1; print n }')
cd "$DIR"
. "$KEYRING_SH"
echo -n keyring | keyring_start "$WAITS" >/dev/null 2>&1 || { echo skip keyring; exit 0; }
echo "keyring at ${SECONDS}s"
KESTRAVA_LOCK_FIXTURE="$DIR/data" "$TESTS" --gtest_filter=LockOnDisplay.MakeFixture >make.log 2>&1 || { echo skip fixture; exit 0; }
[ -s data/device.json ] || { echo skip fixture; exit 0; }
echo "fixture at ${SECONDS}s"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>display >xvfb.log 2>&1 &
XVFB=$!
for i in $(seq $((300 * WAITS))); do [ -s display ] && break; sleep 0.1; done
n=$(cat display)
echo "display :$n at ${SECONDS}s"
export DISPLAY=:$n
QT_QPA_PLATFORM=xcb KESTRAVA_APP_DATA_DIR="$DIR/data" "$APP" >app.out 2>app.err &
APPPID=$!
geom() { xdotool search --onlyvisible --name '^Kestrava$' getwindowgeometry 2>/dev/null | sed -n 's/.*Geometry: //p' | head -1; }
for i in $(seq $((400 * WAITS))); do [ "$(geom)" = 560x72 ] && break; sleep 0.1; done
echo "first $(geom)"
shot() { [ -n "${SHOTS:-}" ] && timeout -k 2 20 import -window "$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)" "$SHOTS/$1.png" 2>/dev/null; true; }
top() { xwininfo -id "$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)" | sed -n 's/.*Absolute upper-left Y: *//p'; }
)SH";

// Runs the script in a private session bus under a bound of seven minutes (a loaded run is
// slow) and returns what it printed.
std::string run_session(const testing_support::TempFolder& dir, std::string body) {
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms(0700));
    const auto script = dir / "run.sh";
    body.replace(body.find("$PASSWORD"), 9, kE2ePassword);
    std::ofstream(script) << kSessionStart << body;
    const char* shots_env = std::getenv("KESTRAVA_SCREENSHOT_DIR");
    const std::string shots = shots_env != nullptr ? shots_env : "";
    const std::string command =
        "DIR='" + dir.path().string() + "' TESTS='/proc/" + std::to_string(getpid()) +
        "/exe' APP='" KESTRAVA_APP_BINARY "' KEYRING_SH='" KESTRAVA_KEYRING_SH "' XDG_RUNTIME_DIR='" +
        (dir / "run").string() + "' HOME='" + dir.path().string() + "' SHOTS='" + shots + "' timeout " +
        std::to_string(int(420 * testing_support::time_scale())) + " dbus-run-session -- bash '" +
        script.string() + "' > '" + (dir / "result").string() + "' 2>&1";
    (void)std::system(command.c_str());
    return testing_support::read_file(dir / "result");
}

// Inside the private session: the fixture vault and device.json in the folder named by the
// variable, sealed with the Secret Service of that session.
TEST(LockOnDisplay, MakeFixture) {
    const char* dir = std::getenv("KESTRAVA_LOCK_FIXTURE");
    if (dir == nullptr) GTEST_SKIP() << "runs only inside WrongThenRightPassword's session";
    const std::filesystem::path data(dir);
    auto account = vault::db::testing::make_real_account(kE2ePassword);
    {
        auto v = vault::db::testing::set_up_vault(data / "vault.sqlite", account);
        ASSERT_TRUE(v.has_value());
        using namespace testing_support;
        const vault::Item items[] = {
            with_tags(login_item(1, "GitHub", "ana@example.com", {"https://github.com"}), {"work"}),
            with_tags(login_item(2, "Bank of Lisbon", "ana.silva"), {"finance"}),
            with_tags(note_item(3, "Wi-Fi at the office"), {"work", "office"}),
            card_item(4, "Travel card", "Ana Silva", "4111111111111111"),
            login_item(5, "Forum", "ana"),
        };
        for (const auto& item : items) ASSERT_TRUE(vault::db::save_item(*v, item).has_value());
    }
    platform::SystemKeyProviders keys;
    account::DeviceSecretsStore store{data / "device.json", &keys.device_keys};
    std::array<std::uint8_t, 32> device_key{};
    ASSERT_TRUE(account::save_device_secrets(store, account.account_key.span(), device_key, std::nullopt)
                    .has_value());
}

TEST(LockOnDisplay, WrongThenRightPassword) {
    if (!have_display_tools()) {
        GTEST_SKIP() << "Xvfb, xdotool, dbus-run-session, gnome-keyring-daemon or gdbus missing "
                        "(scripts/deps installs them)";
    }
    testing_support::TempFolder dir;
    const std::string result = run_session(dir, R"SH(TOP1=$(top)
shot command-lock-bar
W=$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)
xdotool windowactivate --sync $W >/dev/null 2>&1 || xdotool windowfocus --sync $W
sleep 0.5
xdotool type --delay 20 'tr0ub4dor'
xdotool key Return
for i in $(seq $((200 * WAITS))); do [ "$(geom)" = 560x100 ] && break; sleep 0.1; done
echo "wrong $(geom)"
shot command-lock-wrong
xdotool type --delay 20 '$PASSWORD'
xdotool key Return
for i in $(seq $((400 * WAITS))); do [ "$(geom)" = 800x540 ] && break; sleep 0.1; done
echo "right $(geom)"
sleep 0.5
echo "top $TOP1 $(top)"
shot command-home-list
xdotool type --delay 30 '#wo'
sleep 0.3
xdotool key Return
sleep 0.3
xdotool type --delay 30 '#'
sleep 0.5
shot command-search-chips-picker
kill $APPPID; wait $APPPID 2>/dev/null
kill $XVFB; wait $XVFB 2>/dev/null
echo done
)SH");
    if (result.find("skip ") != std::string::npos) {
        GTEST_SKIP() << "the keyring could not start here: " << result
                     << testing_support::read_file(dir / "make.log");
    }
    EXPECT_NE(result.find("first 560x72"), std::string::npos)
        << result << testing_support::read_file(dir / "app.err");
    // The refusal in words under the bar: the window grows by its line.
    EXPECT_NE(result.find("wrong 560x100"), std::string::npos) << result;
    EXPECT_NE(result.find("right 800x540"), std::string::npos) << result;
    // The top edge stays where the lock bar had it.
    const auto top = result.find("top ");
    ASSERT_NE(top, std::string::npos) << result;
    int before = -1, after = -2;
    std::sscanf(result.c_str() + top, "top %d %d", &before, &after);
    EXPECT_EQ(before, after) << result;
    // Nothing of the unlock on standard error; a display without a tray host says so at start.
    const std::string err = testing_support::app_errors(dir / "app.err");
    EXPECT_EQ(err.find("kestrava:"), std::string::npos) << err;
}

// The real program on the real keyring: `{}` in place of device.json and the right password
// reach the device file's name at the lock bar, with what to do next on a line under it (the
// window grows by the line); nothing unlocks.
TEST(LockOnDisplay, ADamagedDeviceFileIsNamedAtTheLockBar) {
    if (!have_display_tools()) {
        GTEST_SKIP() << "Xvfb, xdotool, dbus-run-session, gnome-keyring-daemon or gdbus missing "
                        "(scripts/deps installs them)";
    }
    testing_support::TempFolder dir;
    const std::string result = run_session(dir, R"SH(echo '{}' > data/device.json
W=$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)
xdotool windowactivate --sync $W >/dev/null 2>&1 || xdotool windowfocus --sync $W
sleep 0.5
xdotool type --delay 20 '$PASSWORD'
xdotool key Return
for i in $(seq $((400 * WAITS))); do [ "$(geom)" = 560x100 ] && break; sleep 0.1; done
echo "failed $(geom)"
sleep 0.3
shot command-lock-device-file
kill $APPPID; wait $APPPID 2>/dev/null
kill $XVFB; wait $XVFB 2>/dev/null
echo done
)SH");
    if (result.find("skip ") != std::string::npos) {
        GTEST_SKIP() << "the keyring could not start here: " << result
                     << testing_support::read_file(dir / "make.log");
    }
    EXPECT_NE(result.find("first 560x72"), std::string::npos)
        << result << testing_support::read_file(dir / "app.err");
    EXPECT_NE(result.find("failed 560x100"), std::string::npos) << result;
    EXPECT_NE(result.find("done"), std::string::npos) << result;
    const std::string err = testing_support::app_errors(dir / "app.err");
    EXPECT_EQ(err.find("kestrava:"), std::string::npos) << err;
}

// Quit from the command window's own … menu, with no tray and no menu bar on the display: the
// button clicked, then the menu's Quit entry clicked, and the process ends with status 0.
TEST(QuitOnDisplay, QuitFromTheAppMenu) {
    if (!have_display_tools()) {
        GTEST_SKIP() << "Xvfb, xdotool, dbus-run-session, gnome-keyring-daemon or gdbus missing "
                        "(scripts/deps installs them)";
    }
    // Where the Quit row sits: the menu opens 64 px down at the window's right edge, 16 px in;
    // row heights are fixed, so the offscreen layout here matches the window's.
    i18n::set_current_locale("en");
    const controls::Menu menu = command_view::actions_menu(
        command::actions::render_app_menu(testing_support::default_keymap()), std::nullopt, {});
    const controls::MenuLayout layout = controls::layout_menu(menu);
    std::optional<QRectF> quit;
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        const controls::MenuEntry* e = controls::menu_entry(menu.items[i]);
        if (e != nullptr && e->label.startsWith("Quit")) quit = layout.rects[i];
    }
    ASSERT_TRUE(quit.has_value());
    const int width = 800, height = 540;
    const int quit_x = width - 16 - int(layout.size.width() - quit->right()) - 24;
    const int quit_y = 64 + int(quit->center().y());
    // The … button: the action bar's first, 0.75 rem in, centred in its lower 4 rem.
    const int button_x = 12 + 18, button_y = height - 32;

    testing_support::TempFolder dir;
    std::string body = R"SH(W=$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)
xdotool windowactivate --sync $W >/dev/null 2>&1 || xdotool windowfocus --sync $W
sleep 0.5
xdotool type --delay 20 '$PASSWORD'
xdotool key Return
for i in $(seq $((400 * WAITS))); do [ "$(geom)" = 800x540 ] && break; sleep 0.1; done
echo "unlocked $(geom)"
sleep 1
xdotool mousemove --window $W BUTTON click 1
sleep 3
shot command-app-menu
xdotool mousemove --window $W QUIT
sleep 0.5
xdotool click 1
for i in $(seq $((600 * WAITS))); do kill -0 $APPPID 2>/dev/null || break; sleep 0.1; done
if kill -0 $APPPID 2>/dev/null; then echo "still running"; kill $APPPID; fi
wait $APPPID
echo "status $?"
kill $XVFB; wait $XVFB 2>/dev/null
echo done
)SH";
    body.replace(body.find("BUTTON"), 6, std::to_string(button_x) + " " + std::to_string(button_y));
    body.replace(body.find("QUIT"), 4, std::to_string(quit_x) + " " + std::to_string(quit_y));
    const std::string result = run_session(dir, body);
    if (result.find("skip ") != std::string::npos) {
        GTEST_SKIP() << "the keyring could not start here: " << result
                     << testing_support::read_file(dir / "make.log");
    }
    ASSERT_NE(result.find("unlocked 800x540"), std::string::npos) << result;
    EXPECT_EQ(result.find("still running"), std::string::npos) << result;
    EXPECT_NE(result.find("status 0\n"), std::string::npos)
        << result << testing_support::read_file(dir / "app.err");
}

// A kestrava:// link opened as a desktop opens it: xdg-open finds the desktop entry the running
// copy wrote at start and the default handler it claimed, runs kestrava-open, whose later copy
// hands the link to the running copy and ends. The running copy's settings window then shows
// the Space page: of the sidebar's seven rows (General … About), only the fifth is marked.
// Then a later copy started with two one-time-code links hands them over as one batch.
TEST(LinkOnDisplay, SettingsLinkThroughXdgOpenAndACodeBatchReachTheRunningCopy) {
    if (!have_display_tools() || !have("xdg-open") || !have("convert")) {
        GTEST_SKIP()
            << "Xvfb, xdotool, dbus-run-session, gnome-keyring-daemon, xdg-utils or imagemagick missing"
               " (scripts/deps installs them)";
    }
    testing_support::TempFolder dir;
    const std::string result =
        run_session(dir, R"SH(W=$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)
xdotool windowactivate --sync $W >/dev/null 2>&1 || xdotool windowfocus --sync $W
sleep 0.5
xdotool type --delay 20 '$PASSWORD'
xdotool key Return
for i in $(seq $((400 * WAITS))); do [ "$(geom)" = 800x540 ] && break; sleep 0.1; done
echo "unlocked $(geom)"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export KESTRAVA_APP_DATA_DIR="$DIR/data"
handler() { xdg-mime query default x-scheme-handler/kestrava 2>/dev/null; }
for i in $(seq $((200 * WAITS))); do [ "$(handler)" = com.tormavelink.kestrava.desktop ] && break; sleep 0.1; done
echo "handler $(handler)"
copies() { for p in $(pgrep -x kestrava); do tr '\0' '\n' </proc/$p/environ 2>/dev/null | grep -qx "KESTRAVA_APP_DATA_DIR=$DIR/data" && echo $p; done | wc -l; }
xdg-open 'kestrava://settings/spaces' >open.log 2>&1
echo "open status $?"
settings() { for w in $(xdotool search --onlyvisible --name '^Kestrava$'); do xdotool getwindowgeometry $w | grep -q 'Geometry: 955x' && echo $w; done | head -1; }
S=""
for i in $(seq $((300 * WAITS))); do S=$(settings); [ -n "$S" ] && break; sleep 0.1; done
sleep 1
echo "settings window ${S:-none}"
for i in $(seq $((100 * WAITS))); do [ "$(copies)" = 1 ] && break; sleep 0.1; done
echo "copies $(copies)"
if [ -n "$S" ]; then
  import -window "$S" settings.png
  for y in 42 80 118 156 194 232 270; do echo "row $y $(convert settings.png -format '%[pixel:p{190,'$y'}]' info:)"; done
  [ -n "${SHOTS:-}" ] && cp settings.png "$SHOTS/settings-spaces-from-link.png"
fi
"$APP" 'otpauth://totp/Ex:al?secret=JBSWY3DPEHPK3PXP' 'otpauth://totp/Ex:bo?secret=JBSWY3DPEHPK3PXP' >later.log 2>&1
echo "later copy status $?"
sleep 1
kill $APPPID; wait $APPPID 2>/dev/null
kill $XVFB; wait $XVFB 2>/dev/null
echo done
)SH");
    if (result.find("skip ") != std::string::npos) {
        GTEST_SKIP() << "the keyring could not start here: " << result
                     << testing_support::read_file(dir / "make.log");
    }
    ASSERT_NE(result.find("unlocked 800x540"), std::string::npos) << result;
    ASSERT_NE(result.find("handler com.tormavelink.kestrava.desktop\n"), std::string::npos) << result;
    EXPECT_NE(result.find("open status 0\n"), std::string::npos)
        << result << testing_support::read_file(dir / "open.log");
    EXPECT_EQ(result.find("settings window none"), std::string::npos)
        << result << testing_support::read_file(dir / "app.err");
    EXPECT_NE(result.find("copies 1\n"), std::string::npos) << result;
    std::vector<std::string> rows;
    for (std::size_t at = result.find("row "); at != std::string::npos; at = result.find("row ", at + 1)) {
        const std::size_t colour = result.find(' ', at + 4);
        rows.push_back(result.substr(colour + 1, result.find('\n', at) - colour - 1));
    }
    ASSERT_EQ(rows.size(), 7u) << result;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == 4) continue;
        EXPECT_EQ(rows[i], rows[0]) << "row " << i << " marked: " << result;
    }
    EXPECT_NE(rows[4], rows[0]) << "the Space row is not marked: " << result;
    const std::string err = testing_support::app_errors(dir / "app.err");
    EXPECT_NE(err.find("kestrava: link from a second copy: kestrava://settings\n"), std::string::npos) << err;
    // Two links of one launch arrive as one batch: one line names both.
    EXPECT_NE(result.find("later copy status 0\n"), std::string::npos) << result;
    EXPECT_NE(err.find("kestrava: links from a second copy: otpauth://totp, otpauth://totp\n"),
              std::string::npos)
        << err;
}

}  // namespace
}  // namespace kestrava::locked
