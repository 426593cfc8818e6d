// A second device's first pull through the real `kestrava` program: the stand-in holds an account
// whose first device uploaded 10,000 items (each sealed, signed and granted as a device does), and
// the program starts with an empty data folder on Xvfb, inside a private session bus with
// gnome-keyring and the accessibility bus. The items are light ("Item", a user name and a
// password) or real-looking logins (real_logins:1: a distinct title, an e-mail address, an https
// site and a 100-character note). The sign-in form is filled with xdotool (the e-mail, the secret
// key and the master password), and the clock runs from the Return to the moment the command
// window's result list reads as all 10,000 item rows to a screen reader (its list node's
// children over AT-SPI, polled every 10 ms, less the action rows and the notices over the list),
// the figure reported as the iteration's time. The account's key derivation is the service's
// minimum (default_kdf:0) or the application's default, 1 GiB in 2 passes on 4 lanes
// (default_kdf:1), which the sign-in must pay in full. Counters: `window_s`, the Return to the
// first time a screen reader reached the list (the main thread answers it between its reads of
// the vault), `rows_s` to its first item rows, and `items`, the item rows it ended with;
// `page_s`, the Return to the first page of changes read (the stand-in logs when the program
// asks for the second page, which it does once it has read the first); `rows_after_page_s`, the
// longest of the runs from that page to the first item rows (target 0.5 s); `stall_ms`, the
// longest of the runs' longest call to the main thread from the Return to the whole list (target
// 50 ms): a process of the driver's own, started before the Return, asks the program's root for
// its first window and that window for its extents every 10 ms, and times every call, a failed
// one too; `floor_s`, the crypto of the same pull on one core of this process just before each
// run (per item two signatures verified, one X25519 and one open, by libsodium), and `vs_floor`,
// the whole list's time over it (target 1.0 for real logins).
//
// KESTRAVA_FIRST_PULL_KEEP keeps each run's folder (the program's output, its data folder);
// KESTRAVA_FIRST_PULL_WRAP runs the program under a command ("perf record -g -o /tmp/p.data");
// KESTRAVA_FIRST_PULL_APP names another build of the program, to time two builds side by side.
//
// Target: the whole list within 1.5 s of the Return. On 13 cores (taskset -c 2-14 of 15, load 3
// to 19, this build and the one before alternating in one shell):
// - service minimum derivation: met, 1.03 to 1.30 s, from 2.35 to 2.64 s before the sync run lent
//   its entry checks to the read pool (1.66 to 1.76 s with that alone) and before a reload of the
//   list and the icon look stopped reading every pulled server row at each publication;
// - default derivation: 1.33 to 1.61 s (once 2.40 s, at load 16), from 2.63 to 3.75 s; under
//   1.5 s in five runs of eight, so not reliably met. The derivation is the floor the account
//   sets: 0.3 to 0.45 s of it in the program (its own bench: 0.21 s median, 0.31 s the first in a
//   process, which faults its 1 GiB in).
// The rest: the sign-in's requests and the window about 0.1 s, the 100 pages from the stand-in
// about 0.7 s (no thread busy: the round trips, the stand-in's serving and a commit per page),
// the apply 0.2 s, and the whole list's read and first draw 0.15 to 0.2 s.
// The stall and the first rows (service minimum derivation, 13 cores, load 4.5 to 6, this
// build and the one before alternating, 3 runs each): the first rows 0.22 s after the first
// page against 1.56 to 1.84 s (met), the longest stall 145 to 197 ms against 489 to 546 ms (not
// met), the whole list 1.54 s either way. The pull applies the first page at once and then what
// the pages since brought every 100 ms, and the session wakes the window at most once per 100 ms
// after it last returned. What remained of the stall then was one following of a publication
// near the end, when the list holds about 10,000 entries: the window's update of some 1,000
// items, the spare-key and AutoFill listings of every item, and the list's model reset at each
// redraw.
// Since (15 cores, taskset -c 2-14, load 1.3 to 3.2, this build and the one before alternating,
// 3 runs of 3): the longest stall 46 to 70 ms against 133 to 178 ms (met), the first rows 0.20
// to 0.23 s after the first page, the whole list 1.39 to 1.46 s against 1.10 to 1.41 s. The
// window reads a publication of many items off the main thread and applies it there; the two
// listings follow the items a publication names; a publication reads the change counter without
// the vault's lock, which a sync holds while it writes a page; the end of a first pull and the
// received marks it writes are followed item by item rather than by two full reads.
// Beside a loop writing and syncing 1 GiB files on the same disk (cores 2-8; the bench on
// taskset -c 9-14, real logins): the whole list 1.9 to 2.9 times the floor (quiet 0.64 to 0.78),
// the longest stall 13 to 28 ms (met). Each time the loop flushes, one commit of the pull waits
// 0.7 to 0.95 s for the disk (strace: the journal's first fdatasync) and the other commits 40 to
// 300 ms, with the vault's lock held; the pages go on being read and checked meanwhile. Storing
// every page read by then in the next hold after a commit over 50 ms (up to 32 pages, 3 commits
// for 64 pages instead of 9) gained about a tenth there (medians 2.26 and 2.46 -> 2.06 and 2.12,
// 12 of 13 pairs) but cost a few hundredths in quiet and build-loaded runs (0.683 -> 0.706, 9 of
// 11 pairs; a quiet commit's four syncs took up to 17 ms each), and over 100 ms it gained
// nothing under the loop (4 pairs). Not kept.
// Quiet (taskset -c 9-14, load 1 to 2.7), with each part the window reads aside counting its
// passwords once each and the weak-password check reading ASCII passwords in place: 7 of 9 pairs
// faster, the medians 0.68 -> 0.67 of the floor (0.61 in two). The pull is then bound by the
// vault's one connection, not by the processors: from the last page checked to the whole list
// (about 0.5 s) three to five of the six cores are idle while the sync's holds (its stores, applies and
// commits) and the window's reads of the applied rows follow one another. Letting a reader
// waiting for the vault in before each block, and reading a part in one hold, only moved the
// waits from the window to the sync (4 pairs, medians 0.684 -> 0.664, within the noise).
// By the cores (real logins, load 1 to 4): 0.80 and 0.83 of the floor on four (taskset -c 9-12),
// 0.72 and 0.77 with the stand-in moved to two other cores, 0.62 to 0.74 on six, 0.63 on eleven,
// 0.64 and 0.65 on all fifteen. In a profile of the first second from the Return (six cores),
// the program used 3.05 to 3.10 core-seconds (libsodium 1.56 to 1.62 of them) and the stand-in
// 0.36 to 0.39; half the floor on four cores allows 3.1 in all. On eleven cores, each page's
// cursor naming the next, the stand-in serves the 100 pages one after another for 0.42 s with
// one core busy, and the read pool keeps only about four busy; the sync's last stores and
// applies and the window's reads of the applied rows then take 0.5 s more on the vault's one
// connection. A write-ahead log (journal_mode WAL) beside the disk loop: 1.92 to 2.13 against
// 2.09 to 2.29 (3 pairs), and 0.66 to 0.69 against 0.62 to 0.63 beside a build on other cores
// (load 6 to 8): every commit still waits for the disk's flush. Not kept.
// Needs Xvfb, xdotool, dbus-run-session, gnome-keyring-daemon, gdbus, at-spi2-core and
// python3-pyatspi; skipped without them.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app_session.hpp"
#include "kestrava/standin/harness.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "owned_items.hpp"

namespace {

using namespace kestrava;

constexpr const char* kPassword = "tundra violet harbour 41";

bool have(const std::string& check) {
    return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}

// Inside the session: the keyring, Xvfb, then the program with its own folders and the driver
// that signs in and times the list.
constexpr const char* kSession = R"SH(set -u
cd "$DIR"
. "$KEYRING_SH"
echo -n keyring | keyring_start 3 >/dev/null 2>&1 || { echo skip keyring; exit 0; }
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>display >xvfb.log 2>&1 &
XVFB=$!
for i in $(seq 300); do [ -s display ] && break; sleep 0.1; done
export DISPLAY=:$(cat display)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
mkdir -p data config share cache
QT_QPA_PLATFORM=xcb KESTRAVA_APP_DATA_DIR="$DIR/data" KESTRAVA_API_URL="$API" XDG_CONFIG_HOME="$DIR/config" \
  XDG_DATA_HOME="$DIR/share" XDG_CACHE_HOME="$DIR/cache" ${WRAP:-} "$APP" >app.out 2>app.err &
APPPID=$!
/usr/bin/python3 driver.py "$APPPID"
echo "driver $?"
kill $APPPID; wait $APPPID 2>/dev/null
kill $XVFB; wait $XVFB 2>/dev/null
)SH";

// Signs in on the program's first window and prints, in seconds from the Return: "window" when
// the result list first reads, "rows" at its first rows, "all" once it holds COUNT rows, and
// "items" the rows it held. Each step has its deadline; a missed one prints "missed WHAT".
constexpr const char* kDriverSteps = R"PY(
SEARCH_EVERY = 0.05


def is_button(name):
    return lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name




def focus_window():
    process = str(application().get_process_id())
    out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", process, "--name", "^Kestrava$"],
                         capture_output=True, text=True).stdout.split()
    if out:
        xdotool("windowfocus", "--sync", out[0])


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


# The sign-up page comes first; its "Sign in" link opens the sign-in form, e-mail field focused.
link = find(is_button("Sign in"), "the sign-up page", 90)
link.queryAction().doAction(0)
email = find(lambda n: n.getRole() == pyatspi.ROLE_TEXT and n.getState().contains(pyatspi.STATE_FOCUSED),
             "the sign-in form", 30)
focus_window()
xdotool("type", "--delay", "5", os.environ["EMAIL"])
xdotool("key", "Tab")
xdotool("type", "--delay", "5", os.environ["SECRET_KEY"])
xdotool("key", "Tab")
xdotool("type", "--delay", "5", os.environ["PASSWORD"])
deadline = time.monotonic() + 30
while text_of(email) != os.environ["EMAIL"] and time.monotonic() < deadline:
    time.sleep(0.05)
submit = find(lambda n: is_button("Sign in")(n) and n.getState().contains(pyatspi.STATE_ENABLED),
              "the form ready to send", 30)

)PY";

// What the crypto floor reads of one pulled item: the two signed messages, the peer key of the
// key's wrap and the sealed item, each of the uploaded entry's size.
struct FloorItem {
    std::vector<std::uint8_t> version_message, grant_message;
    std::array<std::uint8_t, crypto_sign_BYTES> version_signature{}, grant_signature{};
    std::array<std::uint8_t, crypto_scalarmult_BYTES> wrap_peer{};
    std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_KEYBYTES> key{};
    std::array<std::uint8_t, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES> nonce{};
    std::vector<std::uint8_t> sealed, opened;
};

struct Account {
    std::unique_ptr<standin::StandIn> service;
    standin::TestAccount account;
    std::vector<FloorItem> floor;
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> signer{};
    std::array<std::uint8_t, crypto_scalarmult_SCALARBYTES> own_secret{};
};

FloorItem floor_item(const sync::ItemJson& e,
                     const std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES>& sk) {
    FloorItem f;
    // A version's signed message holds its ciphertext and ids; a grant's its wrapped key and ids.
    f.version_message.assign(e.ciphertext.begin(), e.ciphertext.end());
    f.version_message.resize(e.ciphertext.size() + 96, 1);
    f.grant_message.assign(e.access.wrapped_key.begin(), e.access.wrapped_key.end());
    f.grant_message.resize(e.access.wrapped_key.size() + 96, 2);
    crypto_sign_detached(f.version_signature.data(), nullptr, f.version_message.data(),
                         f.version_message.size(), sk.data());
    crypto_sign_detached(f.grant_signature.data(), nullptr, f.grant_message.data(), f.grant_message.size(),
                         sk.data());
    std::array<std::uint8_t, crypto_scalarmult_SCALARBYTES> ephemeral{};
    randombytes_buf(ephemeral.data(), ephemeral.size());
    crypto_scalarmult_base(f.wrap_peer.data(), ephemeral.data());
    crypto_aead_xchacha20poly1305_ietf_keygen(f.key.data());
    randombytes_buf(f.nonce.data(), f.nonce.size());
    const std::size_t plain = e.ciphertext.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES;
    std::vector<std::uint8_t> text(plain, 'x');
    f.sealed.resize(e.ciphertext.size());
    crypto_aead_xchacha20poly1305_ietf_encrypt(f.sealed.data(), nullptr, text.data(), text.size(), nullptr, 0,
                                               nullptr, f.nonce.data(), f.key.data());
    f.opened.resize(plain);
    return f;
}

// The crypto of a pull of these items on the calling thread alone, in seconds: per item the
// version's and the grant's signatures verified, one X25519 for the key's wrap and the item
// opened, each by libsodium.
double one_core_floor(Account& a) {
    const auto began = std::chrono::steady_clock::now();
    std::array<std::uint8_t, crypto_scalarmult_BYTES> shared{};
    int failed = 0;
    for (auto& f : a.floor) {
        failed |= crypto_sign_verify_detached(f.version_signature.data(), f.version_message.data(),
                                              f.version_message.size(), a.signer.data());
        failed |= crypto_sign_verify_detached(f.grant_signature.data(), f.grant_message.data(),
                                              f.grant_message.size(), a.signer.data());
        failed |= crypto_scalarmult(shared.data(), a.own_secret.data(), f.wrap_peer.data());
        failed |= crypto_aead_xchacha20poly1305_ietf_decrypt(f.opened.data(), nullptr, nullptr,
                                                             f.sealed.data(), f.sealed.size(), nullptr, 0,
                                                             f.nonce.data(), f.key.data());
    }
    if (failed != 0) std::abort();
    benchmark::DoNotOptimize(shared);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// The stand-in with the account and its `count` uploaded items, made once a run; the account's
// key derivation the application's default or the service's minimum.
Account& uploaded(std::size_t count, bool default_kdf, bench::LoginShape shape) {
    static std::map<std::tuple<std::size_t, bool, bench::LoginShape>, Account> made;
    auto& a = made[{count, default_kdf, shape}];
    if (a.service) return a;
    auto started = standin::StandIn::start();
    if (!started) std::abort();
    a.service = std::move(*started);
    auto created =
        a.service->create_account("first.pull@example.com", kPassword,
                                  default_kdf ? vault::kDefaultKdfParams : vault::kMinServiceKdfParams);
    if (!created) std::abort();
    a.account = std::move(*created);
    if (sodium_init() < 0) std::abort();
    std::vector<sync::ItemJson> entries;
    bench::upload_owned_items(*a.service, a.account, count, shape, &entries);
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_keypair(a.signer.data(), sk.data());
    randombytes_buf(a.own_secret.data(), a.own_secret.size());
    for (const auto& e : entries) a.floor.push_back(floor_item(e, sk));
    sodium_memzero(sk.data(), sk.size());
    return a;
}

void BM_AppFirstPull(benchmark::State& s) {
    for (const char* check :
         {"command -v Xvfb", "command -v xdotool", "command -v dbus-run-session",
          "command -v gnome-keyring-daemon", "command -v gdbus", "test -x /usr/libexec/at-spi-bus-launcher",
          "/usr/bin/python3 -c 'import pyatspi'"})
        if (!have(check)) {
            s.SkipWithError((std::string("missing: ") + check).c_str());
            return;
        }
    const auto count = static_cast<std::size_t>(s.range(0));
    const bool real = s.range(2) != 0;
    auto& a = uploaded(count, s.range(1) != 0, real ? bench::LoginShape::Real : bench::LoginShape::Light);
    const std::string secret_key(
        vault::format_secret_key(a.account.account_key, vault::kAccountKeyPrefix).view());
    std::map<std::string, double> totals;
    double longest_stall = 0, latest_rows = 0;
    for (auto _ : s) {
        // The floor just before each pull, on this thread, while the rest of the machine is as
        // loaded as the pull will find it.
        totals["floor"] += one_core_floor(a);
        a.service->reset_requests();
        const auto dir = bench::make_session_folder("first-pull", kSession);
        std::ofstream(dir / "driver.py") << bench::kDriverHead << kDriverSteps << bench::kDriverWatch;
        const char* wrap = std::getenv("KESTRAVA_FIRST_PULL_WRAP");
        const char* app = std::getenv("KESTRAVA_FIRST_PULL_APP");
        const std::string said = bench::run_session(
            dir,
            "WRAP='" + std::string(wrap != nullptr ? wrap : "") + "' APP='" +
                (app != nullptr ? app : KESTRAVA_APP_BINARY) + "' API='" + a.service->url() +
                "' COUNT=" + std::to_string(count) + " ITEM_NAME='" +
                (real ? "^[A-Z][a-z]+ [a-z]+ [0-9]+$" : "^Item$") + "' EMAIL='" + a.account.email +
                "' SECRET_KEY='" + secret_key + "' PASSWORD='" + kPassword + "'",
            300);
        std::map<std::string, double> seen = bench::driver_figures(said);
        const bool keep = std::getenv("KESTRAVA_FIRST_PULL_KEEP") != nullptr;
        if (!keep) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
        if (!seen.contains("all")) {
            s.SkipWithError(("the list did not fill (" + dir.string() + "):\n" + said).c_str());
            return;
        }
        // The first page is in when the program asks for the second: it asks as soon as it has
        // read the page before.
        std::optional<double> second_page;
        int pages = 0;
        for (const auto& r : a.service->requests())
            if (r.method == "GET" && r.target.find("v1/sync?cursor=") != std::string::npos && ++pages == 2) {
                second_page = static_cast<double>(r.at_ns) / 1e9 - seen["return_at"];
                break;
            }
        if (!second_page) {
            s.SkipWithError("the stand-in logged no second page of changes");
            return;
        }
        s.SetIterationTime(seen["all"]);
        for (const char* name : {"window", "rows", "items", "all"}) totals[name] += seen[name];
        totals["page"] += *second_page;
        longest_stall = std::max(longest_stall, seen["stall"]);
        latest_rows = std::max(latest_rows, seen["rows"] - *second_page);
    }
    const double runs = static_cast<double>(s.iterations());
    s.counters["window_s"] = totals["window"] / runs;
    s.counters["rows_s"] = totals["rows"] / runs;
    s.counters["items"] = totals["items"] / runs;
    s.counters["page_s"] = totals["page"] / runs;
    s.counters["rows_after_page_s"] = latest_rows;
    s.counters["stall_ms"] = longest_stall * 1e3;
    s.counters["floor_s"] = totals["floor"] / runs;
    s.counters["vs_floor"] = totals["all"] / totals["floor"];
}
BENCHMARK(BM_AppFirstPull)
    ->ArgNames({"items", "default_kdf", "real_logins"})
    ->Args({10'000, 0, 1})
    ->Args({10'000, 0, 0})
    ->Args({10'000, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
