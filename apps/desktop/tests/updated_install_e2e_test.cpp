// An update installed under a running Kestrava: the real `kestrava` runs from an install folder
// (its marker and bin/) on Xvfb with a private keyring, unlocked; the updater, as start-up wires
// it, installs a signed release from the stand-in's feed into that folder for that process (so
// the running copy's file is moved aside and deleted); then, before any restart, the
// `kestrava-native-host` and `KestravaAutoFill` of the new folder still reach the running copy:
// the host relays a status request, and a pick is answered with the login the user chooses.
// Still before the restart, Open at login flipped on in the running copy's Settings (with the
// mouse, its state read over AT-SPI as a screen reader reads it) writes an autostart entry that
// starts the install's program, not the deleted copy, and the AutoFill page still shows the
// AutoFill program of the install; after a restart from the new folder both still hold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command_test_support.hpp"
#include "extension_session.hpp"
#include "keyring_display.hpp"
#include "qt_app.hpp"
#include "standin_release.hpp"

namespace kestrava::startup {
namespace {

namespace fs = std::filesystem;
namespace ext = testing_support::extension;
using sync::updates::testing::release_tree;
using sync::updates::testing::TarEntry;
using sync::updates::testing::to_base64;

constexpr const char* kE2ePassword = "correct horse";
constexpr const char* kPairingId = "0123456789abcdef0123456789abcdef";

const fs::path kPrograms = fs::path(KESTRAVA_APP_BINARY).parent_path();

// Standard error less what the Settings window's pages say with no service to ask.
std::string without_offline_settings(std::string err) {
    for (const char* page : {"account", "spaces", "devices"}) {
        const std::string notice = std::string("kestrava: could not read the ") + page + ": Offline\n";
        for (auto at = err.find(notice); at != std::string::npos; at = err.find(notice))
            err.erase(at, notice.size());
    }
    return err;
}

TEST(UpdatedInstall, MakeFixture) {
    const char* dir = std::getenv("KESTRAVA_DISPLAY_FIXTURE");
    if (dir == nullptr) GTEST_SKIP() << "runs only inside BridgeAndAutoFillReachTheRunningCopy's session";
    const vault::Item items[] = {
        testing_support::login_item(1, "Example", "ana@example.com", {"https://example.com/login"},
                                    "s3cret-for-example"),
    };
    testing_support::make_keyring_fixture(dir, kE2ePassword, items);
    // Past the first start's step, so no autostart entry is there until the user asks for one;
    // no check of its own for updates, which would fail offline on a run that takes minutes.
    testing_support::write_file(fs::path(dir) / "settings.json",
                                R"({"openAtLoginSet": true, "automaticUpdates": false})");
}

// The install and the host's relay, run by BridgeAndAutoFillReachTheRunningCopy once the
// window is unlocked.
TEST(UpdatedInstall, Inner) {
    const char* dir_text = std::getenv("KESTRAVA_UPDATE_E2E");
    const char* app_pid = std::getenv("APPPID");
    if (dir_text == nullptr || app_pid == nullptr)
        GTEST_SKIP() << "runs only inside BridgeAndAutoFillReachTheRunningCopy's session";
    testing_support::qt_app();
    const fs::path dir(dir_text);
    const fs::path bundle = dir / "opt" / "kestrava";

    auto started = standin::StandIn::start({.control = true, .state_dir = {}, .https = true});
    ASSERT_TRUE(started.has_value()) << started.error();
    auto& service = **started;
    globals::Globals globals;
    auto services = testing_support::standin_update_services(globals, service);
    // The running copy's own updater: its work folder carries that process's id.
    services.pid = std::atoi(app_pid);

    // The new release holds the programs the extension and the AutoFill requests start.
    const std::string version = "9999.0.0";
    auto tree = release_tree("#!/bin/sh\nexit 0\n");
    for (const char* program : {"kestrava-native-host", "KestravaAutoFill"})
        tree.push_back({TarEntry::Kind::File, std::string("kestrava/bin/") + program,
                        testing_support::read_file(kPrograms / program), 0755});
    ASSERT_TRUE(testing_support::serve_signed_release(service, services.platform, version, tree))
        << "the minisign tool (scripts/deps) did not sign";

    updates::create_updates(globals, std::move(services), bundle);
    updates::start_update_check(globals);
    testing_support::wait_for_update_check(globals);
    ASSERT_EQ(globals.get<updates::Updates>().phase, (UpdatePhase{UpdatePhaseKind::Ready, version}));
    // The running copy now runs a file that is gone from the folder it came from.
    std::error_code ec;
    const std::string running = fs::read_symlink(std::string("/proc/") + app_pid + "/exe", ec).string();
    EXPECT_NE(running.find(".kestrava-update-" + std::string(app_pid) + "/previous/bin/kestrava (deleted)"),
              std::string::npos)
        << running;

    // The new folder's host, started as a browser starts it, relays to the running copy.
    const auto pairings = nlohmann::json::parse(testing_support::read_file(dir / "extensions.json"));
    const auto key = ext::unbase64(pairings[0]["key"].get<std::string>());
    ASSERT_TRUE(key);
    ext::Extension extension(bundle / "bin" / "kestrava-native-host", KESTRAVA_TEST_EXTENSION_ID);
    ASSERT_TRUE(extension.hello(ext::Pairing{kPairingId, *key}))
        << "no session: " << (extension.before_session.empty() ? "" : extension.before_session.back());
    const auto status = extension.call(R"({"id":1,"method":"status"})");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find(R"("status":"unlocked")"), std::string::npos) << *status;

    // The release's program is a few bytes; the restart runs this build's from the new folder.
    const fs::path program = bundle / "bin" / "kestrava";
    fs::remove(program);
    fs::create_hard_link(KESTRAVA_APP_BINARY, program, ec);
    if (ec) fs::copy_file(KESTRAVA_APP_BINARY, program);
}

TEST(UpdatedInstall, BridgeAndAutoFillReachTheRunningCopy) {
#ifndef KESTRAVA_HOST_ADMITS_TESTS
    GTEST_SKIP() << "the host admits this program as its parent only with KESTRAVA_NATIVE_HOST_TEST_PARENT";
#endif
    if (!testing_support::have_keyring_display_tools()) {
        GTEST_SKIP() << "Xvfb, xdotool, dbus-run-session, gnome-keyring-daemon or gdbus missing "
                        "(scripts/deps installs them)";
    }
    testing_support::TempFolder dir;
    // The install folder as the release tarball unpacks; the program a link to the build's.
    const fs::path bin = dir / "opt" / "kestrava" / "bin";
    fs::create_directories(bin);
    std::ofstream(dir / "opt" / "kestrava" / "kestrava.bundle") << "";
    for (const char* program : {"kestrava", "kestrava-native-host", "KestravaAutoFill"}) {
        std::error_code ec;
        fs::create_hard_link(kPrograms / program, bin / program, ec);
        if (ec) fs::copy_file(kPrograms / program, bin / program);
    }
    // A pairing the extension already made, beside the data folder.
    std::vector<std::uint8_t> key(32);
    vault::random_bytes(key.data(), key.size());
    testing_support::write_file(
        dir / "extensions.json",
        nlohmann::json::array(
            {{{"id", kPairingId}, {"key", to_base64(key)}, {"client", "Chrome"}, {"created_at", 1}}})
            .dump());
    // The program shows its controls on the accessibility bus; the autostart entry goes under
    // the test's home.
    std::string script = std::string(R"SH(export QT_QPA_PLATFORM=xcb KESTRAVA_APP_DATA_DIR="$DIR/data"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
unset XDG_CONFIG_HOME
LISTER=')SH" KESTRAVA_SOURCE_DIR R"SH(/tests/accessibility/screen_reader_tree.py'
# The accessibility bus runs before the program starts, which then joins it at once.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress >/dev/null
BIN="$DIR/opt/kestrava/bin"
"$BIN/kestrava" >app.out 2>app.err &
APPPID=$!
)SH") + testing_support::kAppWindowFunctions +
                         R"SH(unlock '$PASSWORD'
xdotool key Escape
wait_hidden
APPPID=$APPPID KESTRAVA_UPDATE_E2E="$DIR" QT_QPA_PLATFORM=offscreen "$TESTS" --gtest_filter=UpdatedInstall.Inner >inner.log 2>&1
echo "inner status $? at ${SECONDS}s"
printf '%s' '{"entry":"credential_list","sites":["https://example.com"]}' | "$BIN/KestravaAutoFill" >pick.out 2>pick.err &
PICK=$!
wait_geom 800x540
echo "forward $(geom) at ${SECONDS}s"
choose_in_window
wait_pick
# The window hides once the pick is answered; the shortcut brings it back.
wait_hidden
# Open at login, flipped on in the running copy once the update is in and before any restart.
ENTRY="$DIR/.config/autostart/com.tormavelink.kestrava.desktop"
echo "entry before: $([ -e "$ENTRY" ] && echo there || echo none)"
where() { /usr/bin/python3 "$LISTER" --where Kestrava "$1" "$2" $((20 * WAITS)) ${3:-} 2>>lister.err; }
tree() { /usr/bin/python3 "$LISTER" Kestrava $((20 * WAITS)) >"$1" 2>>lister.err; }
# A control not found leaves what did show in lister.err.
press() {
  if at=$(where "$1" "$2"); then xdotool mousemove ${at% *} click 1; return; fi
  echo "window of the program: '$(app_window)' at ${SECONDS}s; the bus shows:" >>lister.err
  tree shown.txt; cat shown.txt >>lister.err
}
settings_pages() {
  [ -n "$(app_window)" ] || xdotool key ctrl+shift+backslash
  wait_geom 800x540
  press "push button" "Kestrava menu"
  press "menu item" "Settings…"
  press "push button" "General"
  echo "$1 open at login $(where "check box" "Open at login" | cut -d' ' -f3)"
}
autofill_page() {
  press "push button" "AutoFill"
  where "label" "On this computer" >/dev/null
  tree "$1"
}
settings_pages before
press "check box" "Open at login"
echo "switched $(where "check box" "Open at login" checked | cut -d' ' -f3)"
echo "entry runs $(sed -n 's/^Exec=//p' "$ENTRY")"
autofill_page autofill-before.txt
kill $APPPID; wait $APPPID 2>/dev/null
# The restart: the program the update installed, from the install folder.
"$BIN/kestrava" >app2.out 2>app2.err &
APPPID=$!
unlock '$PASSWORD'
settings_pages restarted
echo "entry still runs $(sed -n 's/^Exec=//p' "$ENTRY")"
autofill_page autofill-after.txt
end_session
)SH";
    for (auto at = script.find("$PASSWORD"); at != std::string::npos; at = script.find("$PASSWORD"))
        script.replace(at, 9, kE2ePassword);
    const std::string result =
        testing_support::run_in_keyring_display(dir, "UpdatedInstall.MakeFixture", script, 300);
    if (result.find("skip ") != std::string::npos) {
        GTEST_SKIP() << "the keyring could not start here: " << result
                     << testing_support::read_file(dir / "make.log");
    }
    const std::string inner = testing_support::read_file(dir / "inner.log");
    EXPECT_NE(result.find("unlocked 800x540"), std::string::npos) << result;
    EXPECT_NE(result.find("inner status 0"), std::string::npos) << result << inner;
    EXPECT_NE(inner.find("[  PASSED  ] 1 test"), std::string::npos) << inner;
    EXPECT_NE(result.find("forward 800x540"), std::string::npos) << result;
    EXPECT_NE(result.find("status 0\nanswer {\"type\":\"password\",\"user\":\"ana@example.com\","
                          "\"password\":\"s3cret-for-example\"}\n"),
              std::string::npos)
        << result << testing_support::read_file(dir / "pick.err");
    const std::string err = without_offline_settings(testing_support::app_errors(dir / "app.err"));
    EXPECT_EQ(err.find("kestrava:"), std::string::npos) << err;

    // Open at login and the AutoFill page name the install's programs, before and after the
    // restart; the moved-aside copy they ran from is gone.
    const fs::path installed = dir / "opt" / "kestrava" / "bin";
    const std::string starts = (installed / "kestrava").string() + " --start-hidden\n";
    const std::string lines[] = {
        "entry before: none\n", "before open at login unchecked\n",  "switched checked\n",
        "entry runs " + starts, "restarted open at login checked\n", "entry still runs " + starts};
    for (const std::string& line : lines)
        EXPECT_NE(result.find("\n" + line), std::string::npos)
            << line << result << testing_support::read_file(dir / "lister.err");
    const auto second_unlock = result.find("unlocked 800x540");
    EXPECT_NE(result.find("unlocked 800x540", second_unlock + 1), std::string::npos) << result;
    for (const char* listing : {"autofill-before.txt", "autofill-after.txt"}) {
        const std::string tree = testing_support::read_file(dir / listing);
        EXPECT_NE(tree.find("label \"On this computer\""), std::string::npos) << listing << "\n" << tree;
        EXPECT_NE(tree.find(" | '" + (installed / "KestravaAutoFill").string() + "'\""), std::string::npos)
            << listing << "\n"
            << tree;
    }
    const std::string restarted_err = without_offline_settings(testing_support::app_errors(dir / "app2.err"));
    EXPECT_EQ(restarted_err.find("kestrava:"), std::string::npos) << restarted_err;
}

}  // namespace
}  // namespace kestrava::startup
