// Unlocking the real `kestrava` program on a vault of real-looking logins (a distinct title, an
// e-mail address, an https site and a 100-character note each), from the Return on its lock bar
// to the command window's first rows. The program starts on Xvfb inside a private session bus
// with gnome-keyring (device.json sealed through it) and the accessibility bus; the password is
// typed into the lock bar's field with xdotool and the clock runs from the Return to the moment
// the result list reads its first item rows to a screen reader (its list node's children over
// AT-SPI, polled every 10 ms), the figure reported as the iteration's time. Counters: `window_s`,
// the Return to the first time a screen reader reached the list; `rows_s`, to its first item
// rows (as the iteration's time); `all_s`, to all of the vault's rows; `stall_ms`, the longest of
// the runs' longest call to the main thread from the Return to the whole list (target 50 ms): a
// process of the driver's own, started before the Return, asks the program's root for its first
// window and that window for its extents every 10 ms, and times every call, a failed one too;
// `kdf_s`, the vault's key derivation alone on this process just before each run.
//
// The vault's key derivation is the application's default, 1 GiB in 2 passes on 4 lanes
// (default_kdf:1), or a tiny one (default_kdf:0), so that the figure is the unlock's own.
// Target: the first rows within 0.3 s of the Return at 100,000 logins beyond the derivation,
// and no call over 50 ms.
//
// 100,000 logins, tiny derivation (Release, 15 cores shared with other builds, 3 runs each):
// - before: first rows 1.66 to 1.76 s after the Return, the longest call 1.36 to 1.50 s (load
//   8). On the main thread, in the one turn that installed the vault (perf, 1 kHz): AutoFill's
//   reading of every item's identities 660 ms, the account-item conversion's pass over every
//   row 160 ms, the spare keys' pass 130 ms, the window's first screenful 390 ms (its listing
//   of the rows 130 ms, the security count's reuse index 250 ms);
// - after: first rows 0.51 to 0.81 s, the longest call 284 to 534 ms (load 12 to 14): the
//   conversion runs on the unlock's thread over the listing it reads ahead, AutoFill's and the
//   spare keys' readings run aside once the first listing is done, and a count of 0 needs no
//   reuse index on the first screenful. What is left on the main thread is the window's
//   listing of every row (list_shared_rows, about 130 ms) and the first screenful's look at the
//   passwords (about 50 ms); before it, the unlock's own thread opens and reads ahead every row
//   (about 250 ms, the read pool's five threads). With the default derivation: 1.42 s, 265 ms
//   (the derivation alone 0.36 s here). 10,000 logins: 0.21 s, 60 ms.
// - then: first rows 0.27 to 0.46 s, the longest call 86 to 134 ms (load 8 to 14; the build
//   before, side by side: 0.49 to 0.56 s, 245 to 362 ms): the window takes the listing the
//   unlock's thread read ahead instead of listing every row again, the first screenful finds a
//   shared password by a short hash per login rather than by the fingerprints, and the rest's
//   entries drop their copies of the texts where the rest is built. The turn that installs the
//   vault is left with about 40 ms of the processor (the first screenful's look at the
//   passwords about 20, the rows' access and order about 20), longer where the load takes its
//   threads away; applying the rest about 40 ms. 10,000 logins: 0.19 s, 58 ms.
// - now: the longest call 41 to 99 ms at load 9 to 14 (the build before, side by side: 91 to
//   164 ms), 66 to 133 ms at load 16 to 18 (138 to 371 ms); first rows 0.23 to 0.49 s at load
//   9 to 14 (0.29 to 0.49 s), 0.47 to 0.63 s at load 16 to 18 (0.47 to 0.66 s): the unlock's
//   thread makes the rows' access fields, their order's keys and whether the security count is
//   0 with the listing it reads ahead (about 30 ms there, a fingerprint made only for a login
//   with a finding), so the turn that installs the vault is left with about 20 ms; applying the
//   rest about 40 ms, most of it the list model's reload (25 ms), the heaps trimmed aside. The
//   longest call is now several turns of 10 to 20 ms in a row (the install, the paints, the
//   sync's end) and the first rows wait on the listing ahead (about 110 ms of the unlock's
//   thread), both stretched by the load. 10,000 logins at load 20: 0.21 to 0.23 s, 50 to 76 ms
//   (0.27 s, 55 to 93 ms).
// - then: the sealed rows are read from the file while the keyring answers and the keys are
//   derived, on a thread of their own, and every listing thread opens them as they come
//   (taskset -c 9-14 beside seven busy loops, load 20 to 22, the same build with the early read
//   switched off, medians of 9 runs): the listing 397 -> 314 ms, the hand-over to the main
//   thread 561 -> 453 ms after the Return, first rows 0.81 -> 0.67 s. At load 30 to 39 the runs
//   scatter by more than that.
// - now: the scan was the listing's slowest part, a quarter of it page faults on its blocks of
//   sealed rows (73 MiB, each page faulted in as it was first written), and the listing's threads
//   grew their heaps a page at a time (17,000 calls to the system in one listing, each holding the
//   process's mappings while the other threads' faults waited). The scan's blocks now take new rows
//   once every row in them was opened (a few blocks written over and over) and each new one is
//   populated in one call; each lent thread widens its heap once. Traced, quiet, in two sets side
//   by side: the listing's end 217 -> 123 ms after the Return with the heaps widened and new blocks
//   populated (10 runs each), 120 -> 102 ms with the blocks reused (8 runs each); the hand-over to
//   the main thread 273 -> 173 -> 149 ms. The bench (taskset -c 9-14, 18 calls each side by side,
//   quiet and beside seven busy loops on cores 2-8, load 1.3 to 7.6): first rows 0.36 s (0.29 to
//   0.48) -> 0.28 s (0.22 to 0.34), within 0.3 s in 14 of 18 calls (1 of 18 before); the whole list
//   0.58 -> 0.47 s; the longest call 33 to 53 ms -> 30 to 58 ms, as scattered. What is left: the
//   listing (the scan still ends it, about 1 us a row through SQLite's reads), the first listing's
//   access, order and security decision (about 37 ms on six threads), and a screen reader's walk to
//   the list while the window grows into place (about 70 ms from the first paint, its calls waiting
//   behind the growing window's frames and the rest being built on the other cores). With the
//   growth switched off (QT_REDUCED_MOTION=1, 4 pairs, quiet) the first rows came 15 ms sooner
//   (median 230 against 247 ms): most of the walk is its own calls, not the frames.
// - now: while the window grows from the lock bar, the rest of the first listing is built on its
//   own thread, and the threads it lends join once the window has grown: they took the processor
//   from the growth's frames and from the walk (traced, 3 runs each: the frames came at most
//   16.6 ms apart, against 24.5 to 27.8 ms). Side by side (taskset -c 9-14), quiet (load 1 to
//   2.7, 5 pairs): first rows 245 to 283 -> 203 to 255 ms (medians 253 -> 228), the longest call
//   37 to 47 -> 16 to 23 ms, the whole list 0.46 to 0.49 -> 0.57 to 0.62 s. Beside a build and a
//   test suite on cores 0-8 (load 6 to 8, 11 pairs): 246 to 317 -> 201 to 261 ms (medians 282 ->
//   227; over 0.3 s 3 of 11 -> none), the longest call 28 to 48 -> 16 to 27 ms, the whole list 0.45
//   to 0.54 -> 0.55 to 0.65 s. Beside seven busy loops (load 3 to 8): 200 to 241 ms in 9 calls
//   (the build before 251 to 312 ms, 4 calls). Tried: half the processors for the rest while the
//   window grows. Quiet it cost the first rows nothing; beside the busy loops (5 pairs) they came
//   at 214 to 266 ms (median 238, against 211), the whole list 65 ms sooner. Not kept.
//
// KESTRAVA_APP_UNLOCK_KEEP keeps each run's folder (the program's output, its data folder);
// KESTRAVA_APP_UNLOCK_WRAP runs the program under a command ("perf record -g -o /tmp/u.data");
// KESTRAVA_APP_UNLOCK_APP names another build of the program, to time two builds side by side.
// Needs Xvfb, xdotool, dbus-run-session, gnome-keyring-daemon, gdbus, at-spi2-core and
// python3-pyatspi; skipped without them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>

#include "account/device_secrets.hpp"
#include "app_session.hpp"
#include "kestrava/platform/system_keys.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "owned_items.hpp"

namespace {

using namespace kestrava;

constexpr const char* kPassword = "unlock bench password";
constexpr vault::KdfParams kTinyKdf{64, 1, 1};

bool have(const std::string& check) {
    return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}

vault::AccountKey& account_key() {
    static vault::AccountKey key = [] {
        vault::AccountKey k;
        for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 11);
        return k;
    }();
    return key;
}

vault::db::AccountRow account_row(const vault::KdfParams& kdf) {
    vault::db::AccountRow row;
    row.email = "unlock.bench@example.com";
    row.id.fill(0xa3);
    row.device_id.fill(0xd3);
    row.salt.fill(0x5c);
    row.kdf_memory_kib = kdf.memory_kib;
    row.kdf_iterations = kdf.iterations;
    row.kdf_parallelism = kdf.parallelism;
    row.keyset_version = 1;
    return row;
}

// The vault of `count` real-looking logins, written once a run under a folder of its own; each
// session copies it.
const std::filesystem::path& made_vault(int count, bool default_kdf) {
    static std::map<std::tuple<int, bool>, std::filesystem::path> made;
    auto& path = made[{count, default_kdf}];
    if (!path.empty()) return path;
    const vault::KdfParams kdf = default_kdf ? vault::kDefaultKdfParams : kTinyKdf;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kestrava-bench-unlock-" + std::to_string(::getpid()) + "-" + std::to_string(count) +
                      (default_kdf ? "-default" : "-tiny"));
    std::filesystem::create_directories(dir);
    path = dir / "vault.sqlite";
    vault::db::AccountRow row = account_row(kdf);
    auto unlock = vault::unlock_with_master_password(kPassword, account_key(), row.id, row.salt, kdf);
    auto keyset = vault::generate_keyset();
    if (!unlock || !keyset) std::abort();
    auto sealed = vault::seal_keyset(*keyset, unlock->account_unlock_key, row.id, 1);
    if (!sealed) std::abort();
    row.keyset_nonce = sealed->nonce;
    row.keyset_ciphertext = sealed->ciphertext;
    row.encryption_public_key = vault::x25519_public_key(keyset->encryption_key);
    row.signing_public_key = keyset->signing_key.public_key();
    if (!vault::db::create_vault_file(path)) std::abort();
    auto v = vault::db::create_vault_schema(path, row, *keyset);
    if (!v) std::abort();
    std::vector<vault::Item> items;
    items.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        vault::Item item = bench::owned_login(static_cast<std::size_t>(n), bench::LoginShape::Real);
        // A site of its own each, as a person's logins have.
        auto& login = std::get<vault::Login>(item.content);
        login.urls.front() =
            vault::SecretString("https://www.site" + std::to_string(n) + ".example.com/login");
        items.push_back(std::move(item));
    }
    if (!vault::db::save_items(*v, items, std::nullopt)) std::abort();
    return path;
}

// Inside the session: device.json under `data`, sealed with that session's Secret Service.
int make_device_file(const std::filesystem::path& data) {
    platform::SystemKeyProviders keys;
    account::DeviceSecretsStore store{data / "device.json", &keys.device_keys};
    std::array<std::uint8_t, 32> device_key{};
    return account::save_device_secrets(store, account_key().span(), device_key, std::nullopt) ? 0 : 1;
}

constexpr const char* kSession = R"SH(set -u
cd "$DIR"
. "$KEYRING_SH"
echo -n keyring | keyring_start 3 >/dev/null 2>&1 || { echo skip keyring; exit 0; }
mkdir -p data config share cache
for f in "$VAULT"*; do cp "$f" data/; done
"$BENCH" --device-file "$DIR/data" >make.log 2>&1 || { echo skip device file; exit 0; }
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>display >xvfb.log 2>&1 &
XVFB=$!
for i in $(seq 300); do [ -s display ] && break; sleep 0.1; done
export DISPLAY=:$(cat display)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
QT_QPA_PLATFORM=xcb KESTRAVA_APP_DATA_DIR="$DIR/data" KESTRAVA_API_URL=http://127.0.0.1:9 \
  XDG_CONFIG_HOME="$DIR/config" XDG_DATA_HOME="$DIR/share" XDG_CACHE_HOME="$DIR/cache" \
  ${WRAP:-} "$APP" >app.out 2>app.err &
APPPID=$!
/usr/bin/python3 driver.py "$APPPID"
echo "driver $?"
kill $APPPID; wait $APPPID 2>/dev/null
kill $XVFB; wait $XVFB 2>/dev/null
)SH";

// Types the password into the lock bar and prints, in seconds from the Return: "window" when
// the result list first reads, "rows" at its first item rows, "all" once it holds COUNT rows,
// "stall" the longest probe between the Return and "all". A missed step prints "missed WHAT".
constexpr const char* kDriverSteps = R"PY(
SEARCH_EVERY = 0.02


def editable(n):
    return n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY) and \
        n.getState().contains(pyatspi.STATE_EDITABLE)


# The lock bar: its one field, focused once its window is.
find(editable, "the lock bar", 90)
process = str(application().get_process_id())
windows = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", process, "--name", "^Kestrava$"],
                         capture_output=True, text=True).stdout.split()
if not windows:
    missed("the lock bar's window")
xdotool("windowactivate", "--sync", windows[0])
xdotool("windowfocus", "--sync", windows[0])
find(lambda n: editable(n) and n.getState().contains(pyatspi.STATE_FOCUSED), "the focused field", 30)
xdotool("type", "--delay", "5", os.environ["PASSWORD"])
# The typed keys reached the field once it reads as many characters (shown masked or not).
field = find(lambda n: editable(n) and n.getState().contains(pyatspi.STATE_FOCUSED), "the field", 5)
deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    try:
        field.clear_cache()
        if field.queryText().characterCount >= len(os.environ["PASSWORD"]):
            break
    except Exception:
        break
    time.sleep(0.02)

)PY";

void BM_AppUnlock(benchmark::State& s) {
    for (const char* check :
         {"command -v Xvfb", "command -v xdotool", "command -v dbus-run-session",
          "command -v gnome-keyring-daemon", "command -v gdbus", "test -x /usr/libexec/at-spi-bus-launcher",
          "/usr/bin/python3 -c 'import pyatspi'"})
        if (!have(check)) {
            s.SkipWithError((std::string("missing: ") + check).c_str());
            return;
        }
    const int count = static_cast<int>(s.range(0));
    const bool default_kdf = s.range(1) != 0;
    const auto& vault_path = made_vault(count, default_kdf);
    const vault::KdfParams kdf = default_kdf ? vault::kDefaultKdfParams : kTinyKdf;
    const vault::db::AccountRow row = account_row(kdf);
    std::map<std::string, double> totals;
    double longest_stall = 0;
    for (auto _ : s) {
        const auto began = std::chrono::steady_clock::now();
        auto keys = vault::unlock_with_master_password(kPassword, account_key(), row.id, row.salt, kdf);
        benchmark::DoNotOptimize(keys);
        totals["kdf"] += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const auto dir = bench::make_session_folder("app-unlock", kSession);
        std::ofstream(dir / "driver.py") << bench::kDriverHead << kDriverSteps << bench::kDriverWatch;
        const char* wrap = std::getenv("KESTRAVA_APP_UNLOCK_WRAP");
        const char* app = std::getenv("KESTRAVA_APP_UNLOCK_APP");
        const std::string said = bench::run_session(
            dir,
            "BENCH='/proc/" + std::to_string(::getpid()) + "/exe' VAULT='" + vault_path.string() +
                "' WRAP='" + std::string(wrap != nullptr ? wrap : "") + "' APP='" +
                (app != nullptr ? app : KESTRAVA_APP_BINARY) + "' COUNT=" + std::to_string(count) +
                " ITEM_NAME='^[A-Z][a-z]+ [a-z]+ [0-9]+$' PASSWORD='" + kPassword + "'",
            300);
        std::map<std::string, double> seen = bench::driver_figures(said);
        if (std::getenv("KESTRAVA_APP_UNLOCK_KEEP") == nullptr) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
        if (!seen.contains("all")) {
            s.SkipWithError(("the list did not fill (" + dir.string() + "):\n" + said).c_str());
            return;
        }
        s.SetIterationTime(seen["rows"]);
        for (const char* name : {"window", "rows", "items", "all"}) totals[name] += seen[name];
        longest_stall = std::max(longest_stall, seen["stall"]);
    }
    const double runs = static_cast<double>(s.iterations());
    s.counters["window_s"] = totals["window"] / runs;
    s.counters["rows_s"] = totals["rows"] / runs;
    s.counters["all_s"] = totals["all"] / runs;
    s.counters["items"] = totals["items"] / runs;
    s.counters["kdf_s"] = totals["kdf"] / runs;
    s.counters["stall_ms"] = longest_stall * 1e3;
}
BENCHMARK(BM_AppUnlock)
    ->ArgNames({"items", "default_kdf"})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({10'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--device-file") return make_device_file(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (entry.path().filename().string().starts_with("kestrava-bench-unlock-" +
                                                         std::to_string(::getpid()))) {
            std::error_code ec;
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
    return 0;
}
