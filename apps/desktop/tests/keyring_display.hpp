// The real `kestrava` on Xvfb with the real Secret Service: a script run inside a private session
// bus with gnome-keyring, whose first lines unlock the keyring, let a test of this program make
// the fixture vault and device.json sealed through that keyring, and start Xvfb.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "../../../vault-core/tests/db_real_vault.hpp"
#include "account/device_secrets.hpp"
#include "kestrava/platform/system_keys.hpp"
#include "kestrava/testing/waits.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "temp_folder.hpp"
#include "xvfb_rerun.hpp"

namespace kestrava::testing_support {

inline bool have_keyring_display_tools() {
    for (const char* tool : {"Xvfb", "xdotool", "dbus-run-session", "gnome-keyring-daemon", "gdbus"})
        if (!have_tool(tool)) return false;
    return true;
}

// Inside the session: `items` in a new vault.sqlite under `data` (opened with `password`) and
// device.json sealed with that session's Secret Service.
inline void make_keyring_fixture(const std::filesystem::path& data, const char* password,
                                 std::span<const vault::Item> items) {
    auto account = vault::db::testing::make_real_account(password);
    {
        auto v = vault::db::testing::set_up_vault(data / "vault.sqlite", account);
        ASSERT_TRUE(v.has_value());
        for (const auto& item : items) ASSERT_TRUE(vault::db::save_item(*v, item).has_value());
    }
    platform::SystemKeyProviders keys;
    account::DeviceSecretsStore store{data / "device.json", &keys.device_keys};
    std::array<std::uint8_t, 32> device_key{};
    ASSERT_TRUE(account::save_device_secrets(store, account.account_key.span(), device_key, std::nullopt)
                    .has_value());
}

// The script's first lines: the keyring, the fixture made by `$TESTS --gtest_filter=$FIXTURE_TEST`
// with KESTRAVA_DISPLAY_FIXTURE naming the data folder, then Xvfb on a display it picks itself
// (another display test may be choosing one at this moment), exported as DISPLAY; XVFB its pid.
// Xvfb runs with -noreset: it would otherwise start afresh each time its last client leaves and
// turn away a client that connects meanwhile.
// "skip keyring" or "skip fixture" in the output when the session can't be made here.
inline constexpr const char* kKeyringDisplayPrologue = R"SH(set -u
# WAITS stretches the waits below on a slow machine: KESTRAVA_TEST_TIME_SCALE rounded up.
WAITS=$(awk -v s="${KESTRAVA_TEST_TIME_SCALE:-1}" 'BEGIN { n = int(s); if (n < s) n++; if (n < 1) n = 1; print n }')
cd "$DIR"
. "$KEYRING_SH"
echo -n keyring | keyring_start "$WAITS" >/dev/null 2>&1 || { echo skip keyring; exit 0; }
echo "keyring at ${SECONDS}s"
KESTRAVA_DISPLAY_FIXTURE="$DIR/data" "$TESTS" --gtest_filter="$FIXTURE_TEST" >make.log 2>&1 || { echo skip fixture; exit 0; }
[ -s data/device.json ] || { echo skip fixture; exit 0; }
echo "fixture at ${SECONDS}s"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>display >xvfb.log 2>&1 &
XVFB=$!
for i in $(seq $((300 * WAITS))); do [ -s display ] && break; sleep 0.1; done
n=$(cat display)
echo "display :$n at ${SECONDS}s"
export DISPLAY=:$n
)SH";

// Shell functions over the application a script started as APPPID: its own visible window (a
// program's waiting window bears the same name), its geometry, focusing it, waiting up to 90 s
// for a geometry or 30 s for the window to hide, unlocking it with the password given (it then
// prints "unlocked" and the window's geometry), choosing the highlighted entry with Return,
// waiting up to 30 s for the KestravaAutoFill run started as PICK (its status and the answer it
// wrote to pick.out), and ending the session (the
// application, then Xvfb).
inline constexpr const char* kAppWindowFunctions =
    R"SH(app_window() { xdotool search --all --onlyvisible --pid $APPPID --name '^Kestrava$' 2>/dev/null | head -1; }
geom() { w=$(app_window); [ -n "$w" ] && xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p'; }
focus() { w=$(app_window); [ -n "$w" ] && { xdotool windowactivate --sync $w >/dev/null 2>&1 || xdotool windowfocus --sync $w; }; }
wait_geom() { for i in $(seq $((900 * WAITS))); do [ "$(geom)" = "$1" ] && return; sleep 0.1; done; }
wait_hidden() { for i in $(seq $((300 * WAITS))); do [ -z "$(app_window)" ] && return; sleep 0.1; done; }
unlock() {
  wait_geom 560x72
  focus
  sleep 0.5
  xdotool type --delay 20 "$1"
  xdotool key Return
  wait_geom 800x540
  echo "unlocked $(geom) at ${SECONDS}s"
}
# A Return that reaches the window before it has the focus of its showing is lost: the choice is
# pressed again while the pick still asks and the window still shows, at most three times.
choose_in_window() {
  for attempt in 1 2 3; do
    focus
    sleep 0.5
    xdotool key Return
    for i in $(seq $((50 * WAITS))); do kill -0 $PICK 2>/dev/null || return 0; sleep 0.1; done
    [ -n "$(app_window)" ] || return 0
    echo "Return pressed again (attempt $attempt had no answer)"
  done
}
wait_pick() {
  for i in $(seq $((300 * WAITS))); do kill -0 $PICK 2>/dev/null || break; sleep 0.1; done
  kill -0 $PICK 2>/dev/null && { echo "no answer in 30 s"; kill $PICK; }
  wait $PICK
  echo "status $?"
  echo "answer $(cat pick.out)"
}
end_session() {
  kill $APPPID; wait $APPPID 2>/dev/null
  kill $XVFB; wait $XVFB 2>/dev/null
  echo done
}
)SH";

// Runs the prologue then `body` with bash inside `dbus-run-session`, for at most `seconds`; in
// `dir`: data/ and a private run/ (XDG_RUNTIME_DIR), HOME, the script's output in "result".
// The script sees DIR, TESTS (this test program), APP (`kestrava`), FIXTURE_TEST and SHOTS
// (KESTRAVA_SCREENSHOT_DIR or empty). Returns what the script printed.
inline std::string run_in_keyring_display(const TempFolder& dir, const std::string& fixture_test,
                                          const std::string& body, int seconds) {
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms(0700));
    const auto script = dir / "run.sh";
    std::ofstream(script) << kKeyringDisplayPrologue << body;
    const char* shots = std::getenv("KESTRAVA_SCREENSHOT_DIR");
    const std::string command =
        "DIR='" + dir.path().string() + "' TESTS='/proc/" + std::to_string(getpid()) +
        "/exe' APP='" KESTRAVA_APP_BINARY "' KEYRING_SH='" KESTRAVA_KEYRING_SH "' FIXTURE_TEST='" +
        fixture_test + "' XDG_RUNTIME_DIR='" + (dir / "run").string() + "' HOME='" + dir.path().string() +
        "' SHOTS='" + (shots != nullptr ? shots : "") + "' timeout " +
        std::to_string(int(seconds * time_scale())) + " dbus-run-session -- bash '" + script.string() +
        "' > '" + (dir / "result").string() + "' 2>&1";
    (void)std::system(command.c_str());
    return read_file(dir / "result");
}

// A picture of the X window `id` (a number xdotool gave) on the session's display, taken with
// ImageMagick's import; whether it was taken.
inline bool picture_of_window(const std::string& id, const std::filesystem::path& png) {
    // import can hang for good on a window that goes while it reads it: a picture not taken in
    // its bound counts as none, and the caller's wait asks again.
    const int bound = int(10 * time_scale());
    return !id.empty() && std::system(("timeout -k 2 " + std::to_string(bound) + " import -window " + id +
                                       " '" + png.string() + "' >/dev/null 2>&1")
                                          .c_str()) == 0;
}

// A picture's width and height as "WxH"; empty when it can't be read.
inline std::string picture_size(const std::filesystem::path& png) {
    std::string out;
    const std::string command = "identify -format '%wx%h' '" + png.string() + "' 2>/dev/null";
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        ::pclose(p);
    }
    return out;
}

// How many pixels of two pictures differ (beyond a tenth of their range); -1 when they can't be
// compared (a missing picture, another size).
inline long pixels_apart(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::string out;
    const std::string command =
        "compare -metric AE -fuzz 10% '" + a.string() + "' '" + b.string() + "' null: 2>&1";
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        ::pclose(p);
    }
    char* end = nullptr;
    const long n = std::strtol(out.c_str(), &end, 10);
    return end != out.c_str() ? n : -1;
}

// Waits (up to 30 s, scaled) until the window `id` shows something else than the picture
// `before`, a page or a prompt rather than a caret (more than a thousand pixels apart).
inline bool wait_for_window_change(const std::string& id, const std::filesystem::path& before,
                                   const std::string& what) {
    const auto now = before.parent_path() / ("now-" + before.filename().string());
    long apart = -1;
    return wait_until_polled(
        [&] {
            if (!picture_of_window(id, now)) {
                apart = -1;
                return false;
            }
            // A window that changed its size changed: compare has no count for two sizes.
            if (picture_size(before) != picture_size(now)) return true;
            apart = pixels_apart(before, now);
            return apart > 1000;
        },
        std::chrono::seconds(30), {what, [&] { return std::to_string(apart) + " pixels apart"; }});
}

// Standard error of the application without the notice of a display that has no tray host.
// What the application wrote to standard error, less the two notices these sessions cause: no tray
// host on the bare display, and no service to sync with (the background sync's attempts, each
// reported once as the server being out of reach).
inline std::string app_errors(const std::filesystem::path& err_file) {
    std::string err = read_file(err_file);
    const std::string tray_notice = "kestrava: could not show the menu bar icon: no system tray is running\n";
    if (auto at = err.find(tray_notice); at != std::string::npos) err.erase(at, tray_notice.size());
    const std::string offline = "kestrava: could not reach the server: ";
    for (auto at = err.find(offline); at != std::string::npos; at = err.find(offline, at)) {
        const auto end = err.find('\n', at);
        err.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    return err;
}

}  // namespace kestrava::testing_support
