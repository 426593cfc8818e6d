// The real `kestrava` offline: on Xvfb with the real Secret Service, in a network namespace of
// its own with only loopback (every name lookup fails at once, as on a laptop without a
// network), a vault of logins with https sites is unlocked, listed and locked again several
// times, then the same number of logins with http sites (nothing to fetch). Each Return is timed
// to the unlocked window; the process's thread count is sampled from /proc throughout. The
// default is small for the test runs; KESTRAVA_ICONS_OFFLINE_LOGINS and ..._UNLOCKS set a longer
// run (10,000 and 20) and KESTRAVA_ICONS_OFFLINE_APP another build of the program: with an
// optimised one, that run also holds the https lists to 10 % of the http ones (the sanitizers
// multiply the list's own work for each https login, which has nothing to do with fetching).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "keyring_display.hpp"

namespace kestrava::testing_support {
namespace {

constexpr const char* kOfflinePassword = "correct horse";

int env_number(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Inside the session: `count` logins with https sites in data/, the same with http sites in
// data-http/, each folder with its own account and device.json.
TEST(IconsOfflineOnDisplay, MakeFixture) {
    const char* dir = std::getenv("KESTRAVA_DISPLAY_FIXTURE");
    if (dir == nullptr) GTEST_SKIP() << "runs only inside the display test's session";
    const int count = env_number("KESTRAVA_ICONS_OFFLINE_LOGINS", 1000);
    const std::filesystem::path data(dir);
    for (const char* scheme : {"https", "http"}) {
        const auto folder = std::string(scheme) == "https" ? data : data.parent_path() / "data-http";
        std::filesystem::create_directories(folder);
        auto account = vault::db::testing::make_real_account(kOfflinePassword);
        {
            auto v = vault::db::testing::set_up_vault(folder / "vault.sqlite", account);
            ASSERT_TRUE(v.has_value());
            std::vector<vault::Item> items;
            for (int n = 0; n < count; ++n) {
                vault::Login login;
                login.username = vault::SecretString("user" + std::to_string(n) + "@example.com");
                login.password = vault::SecretString("Correct-Horse-" + std::to_string(n * 7919));
                login.urls.push_back(vault::SecretString(std::string(scheme) + "://site" + std::to_string(n) +
                                                         ".example.com/login"));
                vault::Item item = vault::new_item(std::move(login), 1'750'000'000'000 - n);
                item.title = vault::SecretString("Site " + std::to_string(n));
                items.push_back(std::move(item));
            }
            ASSERT_TRUE(vault::db::save_items(*v, items, std::nullopt).has_value());
        }
        platform::SystemKeyProviders keys;
        account::DeviceSecretsStore store{folder / "device.json", &keys.device_keys};
        std::array<std::uint8_t, 32> device_key{};
        ASSERT_TRUE(account::save_device_secrets(store, account.account_key.span(), device_key, std::nullopt)
                        .has_value());
    }
}

// Per folder: the program started in its own network namespace, then UNLOCKS times: the
// password typed, Return timed to the unlocked window, the process left to go quiet, Ctrl+L.
constexpr const char* kBody =
    R"SH(unshare -rn true 2>/dev/null || { echo "skip no network namespace"; exit 0; }
APP="${KESTRAVA_ICONS_OFFLINE_APP:-$APP}"
app_window() { xdotool search --all --onlyvisible --pid $APPPID --name '^Kestrava$' 2>/dev/null | head -1; }
geom() { w=$(app_window); [ -n "$w" ] && xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p'; }
wait_geom() { for i in $(seq 3000); do [ "$(geom)" = "$1" ] && return 0; kill -0 $APPPID 2>/dev/null || return 1; sleep 0.02; done; return 1; }
ticks() { awk '{print $14 + $15}' /proc/$APPPID/stat 2>/dev/null; }
# Quiet: under 8 % of a core over half a second, twice in a row; at most 20 s.
wait_quiet() { q=0; for i in $(seq 40); do a=$(ticks); sleep 0.5; b=$(ticks); [ -z "$b" ] && return; \
  if [ $((b - a)) -le 4 ]; then q=$((q + 1)); else q=0; fi; [ $q -ge 2 ] && return; done; }
for kind in https http; do
  folder="$DIR/data"; [ $kind = http ] && folder="$DIR/data-http"
  QT_QPA_PLATFORM=xcb KESTRAVA_APP_DATA_DIR="$folder" unshare -rn "$APP" >>app.out 2>>app.err &
  APPPID=$!
  ( while kill -0 $APPPID 2>/dev/null; do awk '/^Threads:/ {print $2}' /proc/$APPPID/status 2>/dev/null; sleep 0.05; done ) > threads-$kind.log &
  SAMPLER=$!
  wait_geom 560x72 || echo "$kind no lock bar"
  for round in $(seq $UNLOCKS); do
    w=$(app_window)
    xdotool windowactivate --sync $w >/dev/null 2>&1 || xdotool windowfocus --sync $w
    xdotool type --delay 5 "$PASSWORD"
    t0=$(date +%s%N)
    xdotool key Return
    if wait_geom 800x540; then echo "$kind unlock $round $(( ($(date +%s%N) - t0) / 1000000 )) ms"; else echo "$kind unlock $round failed"; break; fi
    wait_quiet
    w=$(app_window)
    xdotool windowactivate --sync $w >/dev/null 2>&1 || xdotool windowfocus --sync $w
    xdotool key ctrl+l
    wait_geom 560x72 || { echo "$kind lock $round failed"; break; }
  done
  kill -0 $APPPID 2>/dev/null && echo "$kind alive" || echo "$kind ended early"
  kill $APPPID; wait $APPPID 2>/dev/null
  wait $SAMPLER 2>/dev/null
  echo "$kind threads $(sort -n threads-$kind.log | tail -1) samples $(wc -l < threads-$kind.log)"
done
kill $XVFB; wait $XVFB 2>/dev/null
echo done
)SH";

std::vector<int> times_of(const std::string& result, const std::string& kind) {
    std::vector<int> out;
    std::istringstream lines(result);
    std::string line;
    const std::string prefix = kind + " unlock ";
    while (std::getline(lines, line)) {
        if (!line.starts_with(prefix) || !line.ends_with(" ms")) continue;
        std::istringstream words(line.substr(prefix.size()));
        int round = 0, ms = 0;
        if (words >> round >> ms) out.push_back(ms);
    }
    return out;
}

int median(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int number_after(const std::string& result, const std::string& what) {
    const auto at = result.find(what);
    return at == std::string::npos ? -1 : std::atoi(result.c_str() + at + what.size());
}

TEST(IconsOfflineOnDisplay, HttpsLoginsUnlockAsFastAsHttpOnesWithFewThreads) {
    if (!have_keyring_display_tools() || !have_tool("unshare")) {
        GTEST_SKIP() << "Xvfb, xdotool, dbus-run-session, gnome-keyring-daemon or unshare missing";
    }
    const int logins = env_number("KESTRAVA_ICONS_OFFLINE_LOGINS", 1000);
    const int unlocks = env_number("KESTRAVA_ICONS_OFFLINE_UNLOCKS", 2);
    const bool long_run = logins >= 10'000;
    const bool timed = long_run && std::getenv("KESTRAVA_ICONS_OFFLINE_APP") != nullptr;
    setenv("KESTRAVA_ICONS_OFFLINE_LOGINS", std::to_string(logins).c_str(), 1);
    TempFolder dir;
    std::string body = kBody;
    body.replace(body.find("$UNLOCKS"), 8, std::to_string(unlocks));
    body.replace(body.find("\"$PASSWORD\""), 11, std::string("'") + kOfflinePassword + "'");
    const std::string result = run_in_keyring_display(dir, "IconsOfflineOnDisplay.MakeFixture", body,
                                                      120 + unlocks * (long_run ? 60 : 30));
    if (result.find("skip ") != std::string::npos) {
        GTEST_SKIP() << "no keyring or network namespace here: " << result << read_file(dir / "make.log");
    }
    const auto https = times_of(result, "https");
    const auto http = times_of(result, "http");
    ASSERT_EQ(https.size(), std::size_t(unlocks)) << result << read_file(dir / "app.err");
    ASSERT_EQ(http.size(), std::size_t(unlocks)) << result << read_file(dir / "app.err");
    EXPECT_NE(result.find("https alive"), std::string::npos) << result << read_file(dir / "app.err");
    EXPECT_NE(result.find("http alive"), std::string::npos) << result;
    const int most = std::max(number_after(result, "https threads "), number_after(result, "http threads "));
    EXPECT_GT(most, 0) << result;
    EXPECT_LT(most, 100) << result;
    const std::string err = read_file(dir / "app.err");
    EXPECT_EQ(err.find("double free"), std::string::npos) << err;
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    // A loaded test machine times loosely: no https list waits seconds for the fetcher, as it
    // did when the fetcher held the pools and the vault. The timed run holds the https lists to
    // 10 % of the http ones (the polling of the window adds up to 40 ms).
    const int slowest_http = *std::max_element(http.begin(), http.end());
    for (int t : https) {
        EXPECT_LE(t, 2 * slowest_http + 500) << result;
    }
    if (timed) {
        EXPECT_LE(median(https), median(http) * 11 / 10 + 40) << result;
    }
    std::printf("%s", result.c_str());
}

}  // namespace
}  // namespace kestrava::testing_support
