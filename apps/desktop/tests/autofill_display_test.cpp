// AutoFill from end to end on a real X display: the real `kestrava` unlocked on a fixture vault
// (device.json sealed through a private gnome-keyring), hidden; then `KestravaAutoFill` beside
// it asks for a password for https://example.com, the application comes forward listing that
// site's login, Return is pressed in the command window, and the program prints the login's
// user and password while the window hides. With KESTRAVA_SCREENSHOT_DIR set, the command window
// with the waiting request is saved there as command-autofill-request.png.
#include <gtest/gtest.h>

#include "command_test_support.hpp"
#include "keyring_display.hpp"

namespace kestrava::autofill {
namespace {

constexpr const char* kE2ePassword = "correct horse";

TEST(AutofillOnDisplay, MakeFixture) {
    const char* dir = std::getenv("KESTRAVA_DISPLAY_FIXTURE");
    if (dir == nullptr) GTEST_SKIP() << "runs only inside PickAnsweredAfterReturn's session";
    using testing_support::login_item;
    const vault::Item items[] = {
        login_item(1, "Example", "ana@example.com", {"https://example.com/login"}, "s3cret-for-example"),
        login_item(2, "GitHub", "ana", {"https://github.com"}, "s3cret-for-github"),
    };
    testing_support::make_keyring_fixture(dir, kE2ePassword, items);
}

TEST(AutofillOnDisplay, PickAnsweredAfterReturn) {
    if (!testing_support::have_keyring_display_tools()) {
        GTEST_SKIP() << "Xvfb, xdotool, dbus-run-session, gnome-keyring-daemon or gdbus missing "
                        "(scripts/deps installs them)";
    }
    testing_support::TempFolder dir;
    // Bounds are generous: under a loaded parallel run a sanitizer build takes seconds to start.
    std::string script = std::string(R"SH(export QT_QPA_PLATFORM=xcb KESTRAVA_APP_DATA_DIR="$DIR/data"
"$APP" >app.out 2>app.err &
APPPID=$!
)SH") + testing_support::kAppWindowFunctions +
                         R"SH(wait_geom 560x72
echo "locked $(geom) at ${SECONDS}s"
unlock '$PASSWORD'
IDS="$XDG_RUNTIME_DIR/com.tormavelink.kestrava/autofill-identities.json"
for i in $(seq $((100 * WAITS))); do [ -s "$IDS" ] && break; sleep 0.1; done
echo "identities $(tr -d '\n' <"$IDS" 2>/dev/null)"
# Hidden first, so that coming forward again shows the request arrived.
xdotool key Escape
wait_hidden
echo "before the request: [$(geom)]"
printf '%s' '{"entry":"credential_list","sites":["https://example.com"]}' |
  "$(dirname "$APP")/KestravaAutoFill" >pick.out 2>pick.err &
PICK=$!
wait_geom 800x540
echo "forward $(geom) at ${SECONDS}s"
# The program also brings Kestrava forward by starting a second copy, which hands over to this one
# and exits; a sanitizer build starts slowly under load, and a hand-over landing after the choice
# shows the window again. The user chooses once the window has settled: no second copy for 2 s.
second_copy() {
  for p in $(pgrep -x kestrava); do
    [ "$p" != "$APPPID" ] && tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "KESTRAVA_APP_DATA_DIR=$DIR/data" && return 0
  done
  return 1
}
quiet=0
for i in $(seq $((600 * WAITS))); do
  if second_copy; then quiet=0; else quiet=$((quiet + 1)); fi
  [ $quiet -ge 20 ] && break
  sleep 0.1
done
sleep 1
echo "still asking: $(kill -0 $PICK 2>/dev/null && echo yes || echo no)"
[ -n "$SHOTS" ] && timeout -k 2 20 import -window "$(app_window)" "$SHOTS/command-autofill-request.png" 2>/dev/null
choose_in_window
wait_pick
wait_hidden
echo "after the answer: [$(geom)]"
end_session
)SH";
    script.replace(script.find("$PASSWORD"), 9, kE2ePassword);
    const std::string result =
        testing_support::run_in_keyring_display(dir, "AutofillOnDisplay.MakeFixture", script, 420);
    if (result.find("skip ") != std::string::npos) {
        GTEST_SKIP() << "the keyring could not start here: " << result
                     << testing_support::read_file(dir / "make.log");
    }
    EXPECT_NE(result.find("unlocked 800x540"), std::string::npos) << result;
    // Published at unlock: the user names and sites, never a password.
    const auto published = result.find("identities ");
    ASSERT_NE(published, std::string::npos) << result;
    const std::string identities = result.substr(published, result.find('\n', published) - published);
    EXPECT_NE(identities.find("\"ana@example.com\""), std::string::npos) << result;
    EXPECT_EQ(identities.find("s3cret"), std::string::npos) << identities;
    EXPECT_NE(result.find("before the request: []"), std::string::npos) << result;
    EXPECT_NE(result.find("forward 800x540"), std::string::npos) << result;
    // Nothing is answered before the user's Return.
    EXPECT_NE(result.find("still asking: yes"), std::string::npos) << result;
    EXPECT_NE(result.find("status 0\nanswer {\"type\":\"password\",\"user\":\"ana@example.com\","
                          "\"password\":\"s3cret-for-example\"}\n"),
              std::string::npos)
        << result << testing_support::read_file(dir / "pick.err");
    EXPECT_NE(result.find("after the answer: []"), std::string::npos) << result;
    const std::string err = testing_support::app_errors(dir / "app.err");
    EXPECT_EQ(err.find("kestrava:"), std::string::npos) << err;
}

}  // namespace
}  // namespace kestrava::autofill
