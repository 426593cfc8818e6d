// The lock screen and the command window on a real X display with the real Secret Service:
// Xvfb, a private session bus with gnome-keyring (device.json sealed through it), the program
// on a fixture vault, a wrong then the right password typed with xdotool, the window's frame
// read with xwininfo, a search typed into the list. With KESTRAVA_SCREENSHOT_DIR set, the
// lock bar, the home list and the search with a chip and the open picker are saved there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../../../vault-core/tests/db_real_vault.hpp"
#include "account/device_secrets.hpp"
#include "command_test_support.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/platform/system_keys.hpp"
#include "temp_folder.hpp"

namespace kestrava::locked {
namespace {

constexpr const char* kE2ePassword = "correct horse";

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0;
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
    if (!have("Xvfb") || !have("xdotool") || !have("dbus-run-session") || !have("gnome-keyring-daemon")) {
        GTEST_SKIP()
            << "Xvfb, xdotool, dbus-run-session or gnome-keyring-daemon missing (scripts/deps installs them)";
    }
    testing_support::TempFolder dir;
    const auto data = dir / "data";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms(0700));
    const auto script = dir / "run.sh";
    std::ofstream(script) << R"SH(set -u
cd "$DIR"
echo -n keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || { echo skip keyring; exit 0; }
echo "keyring at ${SECONDS}s"
sleep 0.5
KESTRAVA_LOCK_FIXTURE="$DIR/data" "$TESTS" --gtest_filter=LockOnDisplay.MakeFixture >make.log 2>&1 || { echo skip fixture; exit 0; }
[ -s data/device.json ] || { echo skip fixture; exit 0; }
echo "fixture at ${SECONDS}s"
# Xvfb picks a free display itself: another display test may be choosing one at this moment.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>display >xvfb.log 2>&1 &
XVFB=$!
for i in $(seq 300); do [ -s display ] && break; sleep 0.1; done
n=$(cat display)
echo "display :$n at ${SECONDS}s"
export DISPLAY=:$n
QT_QPA_PLATFORM=xcb KESTRAVA_APP_DATA_DIR="$DIR/data" "$APP" >app.out 2>app.err &
APPPID=$!
geom() { xdotool search --onlyvisible --name '^Kestrava$' getwindowgeometry 2>/dev/null | sed -n 's/.*Geometry: //p' | head -1; }
for i in $(seq 400); do [ "$(geom)" = 560x72 ] && break; sleep 0.1; done
echo "first $(geom)"
shot() { [ -n "${SHOTS:-}" ] && import -window "$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)" "$SHOTS/$1.png" 2>/dev/null; true; }
top() { xwininfo -id "$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)" | sed -n 's/.*Absolute upper-left Y: *//p'; }
TOP1=$(top)
shot command-lock-bar
W=$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)
xdotool windowactivate --sync $W >/dev/null 2>&1 || xdotool windowfocus --sync $W
sleep 0.5
xdotool type --delay 20 'tr0ub4dor'
xdotool key Return
sleep 2
echo "wrong $(geom)"
xdotool type --delay 20 '$PASSWORD'
xdotool key Return
for i in $(seq 400); do [ "$(geom)" = 800x540 ] && break; sleep 0.1; done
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
)SH";
    const char* shots_env = std::getenv("KESTRAVA_SCREENSHOT_DIR");
    const std::string shots = shots_env != nullptr ? shots_env : "";
    const std::string command = "DIR='" + dir.path().string() + "' TESTS='/proc/" + std::to_string(getpid()) +
                                "/exe' APP='" KESTRAVA_APP_BINARY "' XDG_RUNTIME_DIR='" +
                                (dir / "run").string() + "' HOME='" + dir.path().string() + "' SHOTS='" + shots +
                                "' timeout 420 dbus-run-session -- bash '" + script.string() + "' > '" +
                                (dir / "result").string() + "' 2>&1";
    std::string body = testing_support::read_file(script);
    body.replace(body.find("$PASSWORD"), 9, kE2ePassword);
    std::ofstream(script) << body;
    (void)std::system(command.c_str());
    const std::string result = testing_support::read_file(dir / "result");
    if (result.find("skip ") != std::string::npos) {
        GTEST_SKIP() << "the keyring could not start here: " << result
                     << testing_support::read_file(dir / "make.log");
    }
    EXPECT_NE(result.find("first 560x72"), std::string::npos) << result;
    EXPECT_NE(result.find("wrong 560x72"), std::string::npos) << result;
    EXPECT_NE(result.find("right 800x540"), std::string::npos) << result;
    // The top edge stays where the lock bar had it.
    const auto top = result.find("top ");
    ASSERT_NE(top, std::string::npos) << result;
    int before = -1, after = -2;
    std::sscanf(result.c_str() + top, "top %d %d", &before, &after);
    EXPECT_EQ(before, after) << result;
    // Nothing of the unlock on standard error; a display without a tray host says so at start.
    std::string err = testing_support::read_file(dir / "app.err");
    const std::string tray_notice = "kestrava: could not show the menu bar icon: no system tray is running\n";
    if (auto at = err.find(tray_notice); at != std::string::npos) err.erase(at, tray_notice.size());
    EXPECT_EQ(err.find("kestrava:"), std::string::npos) << err;
}

}  // namespace
}  // namespace kestrava::locked
