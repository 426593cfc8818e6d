// An update installed under a running Kestrava: the real `kestrava` runs from an install folder
// (its marker and bin/) on Xvfb with a private keyring, unlocked; the updater, as start-up wires
// it, installs a signed release from the stand-in's feed into that folder for that process (so
// the running copy's file is moved aside and deleted); then, before any restart, the
// `kestrava-native-host` and `KestravaAutoFill` of the new folder still reach the running copy:
// the host relays a status request, and a pick is answered with the login the user chooses.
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

TEST(UpdatedInstall, MakeFixture) {
    const char* dir = std::getenv("KESTRAVA_DISPLAY_FIXTURE");
    if (dir == nullptr) GTEST_SKIP() << "runs only inside BridgeAndAutoFillReachTheRunningCopy's session";
    const vault::Item items[] = {
        testing_support::login_item(1, "Example", "ana@example.com", {"https://example.com/login"},
                                    "s3cret-for-example"),
    };
    testing_support::make_keyring_fixture(dir, kE2ePassword, items);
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
    std::string script = std::string(R"SH(export QT_QPA_PLATFORM=xcb KESTRAVA_APP_DATA_DIR="$DIR/data"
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
sleep 1
choose_in_window
wait_pick
end_session
)SH";
    script.replace(script.find("$PASSWORD"), 9, kE2ePassword);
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
    const std::string err = testing_support::app_errors(dir / "app.err");
    EXPECT_EQ(err.find("kestrava:"), std::string::npos) << err;
}

}  // namespace
}  // namespace kestrava::startup
