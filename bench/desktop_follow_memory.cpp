// The memory of the real `kestrava` program following a busy account through the local service
// stand-in. The bench is the account's other device A: its own vault of `items` logins (300
// sites, each with its site icon as the fetcher leaves it) pushed by its own sync passes. The
// program is device B, started on Xvfb inside a private session bus with gnome-keyring on a
// data folder that holds the account's empty vault and B's sealed device.json, so it opens on
// its lock bar; the password is typed with xdotool and B pulls the whole account. Then A edits
// its items one at a time, each edit pushed at once, and the next edit waits for B's pull of
// it (B's own GET v1/sync after the push). After 100 edits to warm up and the process idle
// (under 2% of a core over two seconds), B's resident size (VmRSS, nothing trimmed, as the
// program stands) is read from /proc, then again after 1,000 more edits, and once more after
// B ran malloc_trim(0) (called through gdb; the counter is left out without it). Counters: the
// resident sizes in KiB, the growth per followed edit in bytes and the growth in percent.
// `edited` is how many items the edits go round: every edit a new item, or the same few again.
// The target: the resident size after the 1,000 edits within 10% of the size before them,
// without trimming.
//
// Measured (Release, 15 cores, the build before this mend and this one run one after the other
// or side by side):
// - 2,000 items, at load 10: 117,396 KiB before the 1,000 edits and 158,828 after (+35%, 42 KB
//   per edit; 148,096 trimmed), against 119,740 and 121,096 (+1.1%, 1.4 KB per edit) once the
//   menu bar stopped keeping its four old menus and their actions each time a vault change had
//   it installed again (a heap profile of the program: 21,489 actions for 1,131 changes);
// - 20,000 items: before, 483,476 KiB and 504,176 (+4.3%, 21 KB per edit, at load 8; 285,524
//   trimmed); side by side at load 10 to 12, the heap part flat in both (397,396 to 395,824
//   KiB before, 408,848 to 409,536 after) and the resident size down 8% in both. After the
//   first pull of 20,000 items the allocator keeps some 200 MiB free, which hides what each
//   change keeps until it is used up (with MALLOC_ARENA_MAX=2 the program stood at 338,924 KiB
//   before the edits instead of about 480,000).
// KESTRAVA_FOLLOW_KEEP keeps each run's folder (the program's output, B's allocator statistics
// at the end in malloc-info.xml); KESTRAVA_FOLLOW_WRAP runs the program under a command ("heaptrack -o
// /tmp/follow"); KESTRAVA_FOLLOW_APP names another build of the program, to measure two builds side by side.
// Needs Xvfb, xdotool, dbus-run-session, gnome-keyring-daemon and gdbus; skipped without them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "account/device_secrets.hpp"
#include "app_session.hpp"
#include "kestrava/platform/system_keys.hpp"
#include "kestrava/standin/harness.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/encoding/base64.hpp"

namespace {

using namespace kestrava;
using namespace std::chrono_literals;

constexpr const char* kPassword = "correct horse 1";

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A fresh unlocked vault of `a` at `path`.
vault::db::OpenVault new_vault(const std::filesystem::path& path, const standin::TestAccount& a) {
    if (!vault::db::create_vault_file(path)) std::abort();
    vault::Keyset keyset = a.keyset;
    auto open = vault::db::create_vault_schema(path, standin::account_row(a), keyset);
    if (!open) std::abort();
    return std::move(*open);
}

// A 1x1 PNG followed by padding (which readers stop before) to the 2 KiB of a common site icon.
const std::vector<std::uint8_t>& icon_png() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> png = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
            0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
            0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
            0xda, 0x63, 0xfc, 0xcf, 0xc0, 0x50, 0x0f, 0x00, 0x04, 0x85, 0x01, 0x80, 0x84, 0xa9,
            0x8c, 0x21, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
        png.resize(2048, 0);
        return png;
    }();
    return bytes;
}

// Logins on 300 sites, each with the site's icon as the background fetcher leaves it.
vault::Item login_item(int n) {
    vault::Login login;
    const std::string site = "site" + std::to_string(n % 300) + ".example.com";
    login.username = vault::SecretString("user" + std::to_string(n) + "@example.com");
    login.password = vault::SecretString("pw-" + std::to_string(n));
    login.urls.push_back(vault::SecretString("https://" + site + "/"));
    vault::Item item = vault::new_item(vault::ItemContent(std::move(login)), 1700000000000 + n);
    item.title = vault::SecretString("Item " + std::to_string(n));
    item.site_icon =
        vault::SiteIcon{site, "image/png", icon_png(), std::nullopt, 1700000000000, std::nullopt};
    return item;
}

// Inside the session: B's device.json sealed through the session's keyring, Xvfb, the program
// unlocked at its lock bar; then it runs until the bench leaves a file named "stop".
constexpr const char* kSession = R"SH(set -u
cd "$DIR"
. "$KEYRING_SH"
echo -n keyring | keyring_start 3 >/dev/null 2>&1 || { echo skip keyring; exit 0; }
"$BENCH" --make-secrets "$DIR/data/device.json" "$ACCOUNT_KEY" "$DEVICE_SEED" >secrets.log 2>&1 || { echo skip secrets; exit 0; }
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>display >xvfb.log 2>&1 &
XVFB=$!
for i in $(seq 300); do [ -s display ] && break; sleep 0.1; done
export DISPLAY=:$(cat display)
mkdir -p config share cache
QT_QPA_PLATFORM=xcb KESTRAVA_APP_DATA_DIR="$DIR/data" KESTRAVA_API_URL="$API" XDG_CONFIG_HOME="$DIR/config" \
  XDG_DATA_HOME="$DIR/share" XDG_CACHE_HOME="$DIR/cache" ${WRAP:-} "$APP" >app.out 2>app.err &
APPPID=$!
geom() { xdotool search --onlyvisible --name '^Kestrava$' getwindowgeometry 2>/dev/null | sed -n 's/.*Geometry: //p' | head -1; }
for i in $(seq 900); do [ "$(geom)" = 560x72 ] && break; sleep 0.1; done
W=$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)
xdotool windowactivate --sync $W >/dev/null 2>&1 || xdotool windowfocus --sync $W
sleep 0.5
xdotool type --delay 20 "$PASSWORD"
xdotool key Return
for i in $(seq 1200); do [ "$(geom)" = 800x540 ] && break; sleep 0.1; done
echo "window $(geom)"
# The program itself: the started process, or the one a wrapper started below it.
program() {
  local queue=$APPPID p
  while [ -n "$queue" ]; do
    set -- $queue; p=$1; shift; queue="$*"
    [ "$(readlink /proc/$p/exe)" = "$(readlink -f "$APP")" ] && { echo $p; return; }
    queue="$queue $(pgrep -P $p | tr '\n' ' ')"
  done
}
PROGRAM=
for i in $(seq 100); do PROGRAM=$(program); [ -n "$PROGRAM" ] && break; sleep 0.1; done
echo ${PROGRAM:-$APPPID} >program.pid.part && mv program.pid.part program.pid
while [ ! -e stop ] && kill -0 $APPPID 2>/dev/null; do sleep 0.2; done
kill $APPPID; wait $APPPID 2>/dev/null
kill $XVFB; wait $XVFB 2>/dev/null
echo done
)SH";

double status_kib(pid_t pid, std::string_view name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
            return std::strtod(line.c_str() + name.size() + 1, nullptr);
    return 0;
}

long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream words(stat.substr(close + 2));
    std::string word;
    long utime = 0, stime = 0;
    for (int field = 3; words >> word; ++field) {
        if (field == 14) utime = std::atol(word.c_str());
        if (field == 15) {
            stime = std::atol(word.c_str());
            break;
        }
    }
    return utime + stime;
}

// Waits until the process used at most 2% of a core over each of two seconds running, or 120 s.
bool wait_idle(pid_t pid) {
    const long per_second = ::sysconf(_SC_CLK_TCK);
    int quiet = 0;
    for (int i = 0; i < 120 && quiet < 2; ++i) {
        const long a = cpu_ticks(pid);
        std::this_thread::sleep_for(1s);
        const long b = cpu_ticks(pid);
        if (a < 0 || b < 0) return false;
        quiet = (b - a) * 50 <= per_second ? quiet + 1 : 0;
    }
    return quiet >= 2;
}

// B's requests for the feed since the log was last reset: A's client names itself "bench".
bool b_pulled(const standin::StandIn& service) {
    for (const auto& r : service.requests()) {
        if (r.method != "GET" || !r.target.starts_with("v1/sync")) continue;
        for (const auto& [name, value] : r.headers)
            if ((name == "User-Agent" || name == "user-agent") && value != "Kestrava/bench") return true;
    }
    return false;
}

// B's allocator statistics (malloc_info, every arena) into `file`, through gdb.
void malloc_info_of(pid_t pid, const std::filesystem::path& file) {
    const std::string command = "gdb -q -batch -p " + std::to_string(pid) +
                                " -ex 'set $f = (void*) fopen(\"" + file.string() +
                                "\", \"w\")' -ex 'call (int) malloc_info(0, $f)' -ex 'call (int) fclose($f)'"
                                " -ex detach >/dev/null 2>&1";
    (void)std::system(command.c_str());
}

// B's malloc_trim(0) through gdb; false when gdb cannot attach.
bool trim_in(pid_t pid) {
    if (!have("gdb")) return false;
    const std::string command = "gdb -q -batch -p " + std::to_string(pid) +
                                " -ex 'call (int) malloc_trim(0)' -ex detach >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void BM_FollowMemory(benchmark::State& s) {
    for (const char* tool : {"Xvfb", "xdotool", "dbus-run-session", "gnome-keyring-daemon", "gdbus"})
        if (!have(tool)) {
            s.SkipWithError((std::string(tool) + " is missing").c_str());
            return;
        }
    const int count = static_cast<int>(s.range(0));
    const int edited = static_cast<int>(s.range(1));
    constexpr int kWarmUp = 100;
    constexpr int kEdits = 1000;
    for (auto _ : s) {
        auto started = standin::StandIn::start();
        if (!started) {
            s.SkipWithError("the stand-in does not start");
            return;
        }
        auto service = std::move(*started);
        auto made = service->create_account("follow@example.com", kPassword);
        if (!made) std::abort();
        const standin::TestAccount a = std::move(*made);
        auto client_a = sync::ServiceClient::create(service->url(), "bench");
        if (!client_a) std::abort();
        const auto dir = bench::make_session_folder("follow", kSession);

        // A: its own vault with every item, pushed.
        vault::db::SharedVault vault_a;
        vault_a.install(new_vault(dir / "a.sqlite", a));
        std::vector<vault::Item> items;
        for (int n = 0; n < count; ++n) items.push_back(login_item(n));
        (void)vault_a.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            return vault::db::save_items(v, items, std::nullopt);
        });
        const auto push_a = [&] {
            auto r =
                sync::run_sync_pass(vault_a, sync::PushContext{*client_a, a.device.token, a.identity_epoch});
            if (!r) std::abort();
        };
        push_a();

        // B: a second device of the account, its vault still empty.
        auto device = service->sign_in_device(a, "desk");
        if (!device) std::abort();
        standin::TestAccount b = a;
        b.device = std::move(*device);
        std::filesystem::create_directories(dir / "data");
        (void)new_vault(dir / "data" / "vault.sqlite", b);
        const vault::Key seed = b.device.key.seed();
        const char* wrap = std::getenv("KESTRAVA_FOLLOW_WRAP");
        const char* app = std::getenv("KESTRAVA_FOLLOW_APP");
        const std::string env =
            "BENCH='/proc/" + std::to_string(::getpid()) + "/exe' WRAP='" + (wrap != nullptr ? wrap : "") +
            "' APP='" + (app != nullptr ? app : KESTRAVA_APP_BINARY) + "' API='" + service->url() +
            "' PASSWORD='" + kPassword + "' ACCOUNT_KEY='" +
            vault::hex_encode(std::span<const std::uint8_t>(b.account_key.data(), 16)) + "' DEVICE_SEED='" +
            vault::hex_encode(std::span<const std::uint8_t>(seed.data(), 32)) + "'";
        auto session = std::async(std::launch::async, [&] { return bench::run_session(dir, env, 3600); });
        const auto fail = [&](const std::string& why) {
            std::ofstream(dir / "stop") << "";
            const std::string said = session.get();
            s.SkipWithError((why + " (" + dir.string() + "):\n" + said).c_str());
        };

        pid_t pid = 0;
        for (int i = 0; i < 1200 && pid == 0; ++i) {
            if (session.wait_for(100ms) == std::future_status::ready) break;
            std::ifstream(dir / "program.pid") >> pid;
        }
        if (pid == 0) return fail("the program did not unlock");
        // The first pull: B asked for the feed and went quiet.
        for (int i = 0; i < 600 && !b_pulled(*service); ++i) std::this_thread::sleep_for(100ms);
        if (!wait_idle(pid)) return fail("the first pull did not end");

        int edit = 0;
        const auto follow_one = [&] {
            vault::Item& item = items[std::size_t(edit % edited)];
            item.title = vault::SecretString("Item " + std::to_string(edit % edited) + " edit " +
                                             std::to_string(edit));
            item.updated_at += 1000;
            // The edit comes with the site's icon fetched again, as the other device's form and
            // fetcher leave it.
            item.site_icon->fetched_at = item.updated_at;
            (void)vault_a.with_unlocked(
                [&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); });
            service->reset_requests();
            push_a();
            ++edit;
            for (int i = 0; i < 3000; ++i) {
                if (b_pulled(*service)) return true;
                std::this_thread::sleep_for(10ms);
            }
            return false;
        };
        for (int i = 0; i < kWarmUp; ++i)
            if (!follow_one()) return fail("B did not pull an edit");
        if (!wait_idle(pid)) return fail("B did not go idle");
        const double rss_before = status_kib(pid, "VmRSS");
        const double anon_before = status_kib(pid, "RssAnon");
        for (int i = 0; i < kEdits; ++i) {
            if (!follow_one()) return fail("B did not pull an edit");
            if ((i + 1) % 100 == 0)
                std::fprintf(stderr, "%d edits followed: B's resident size %.0f KiB\n", i + 1,
                             status_kib(pid, "VmRSS"));
        }
        if (!wait_idle(pid)) return fail("B did not go idle");
        const double rss_after = status_kib(pid, "VmRSS");
        const double anon_after = status_kib(pid, "RssAnon");
        s.counters["rss_before_kib"] = rss_before;
        s.counters["rss_after_kib"] = rss_after;
        s.counters["anon_before_kib"] = anon_before;
        s.counters["anon_after_kib"] = anon_after;
        s.counters["rss_growth_per_edit_bytes"] = (rss_after - rss_before) * 1024.0 / kEdits;
        s.counters["rss_growth_pct"] = (rss_after / rss_before - 1.0) * 100.0;
        const bool keep = std::getenv("KESTRAVA_FOLLOW_KEEP") != nullptr;
        if (keep && have("gdb")) malloc_info_of(pid, dir / "malloc-info.xml");
        if (trim_in(pid)) s.counters["rss_trimmed_kib"] = status_kib(pid, "VmRSS");

        std::ofstream(dir / "stop") << "";
        (void)session.get();
        std::error_code ec;
        if (!keep) std::filesystem::remove_all(dir, ec);
    }
}

BENCHMARK(BM_FollowMemory)
    ->ArgNames({"items", "edited"})
    ->Args({20'000, 20'000})
    ->Args({20'000, 10})
    ->Args({2'000, 2'000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Seals B's device secrets (account key and device seed, in hex) through the session's keyring.
int make_secrets(const char* path, std::string_view account_key, std::string_view device_seed) {
    auto key = vault::hex_decode(account_key);
    auto seed = vault::hex_decode(device_seed);
    if (!key || !seed || key->size() != 16 || seed->size() != 32) return 1;
    platform::SystemKeyProviders keys;
    account::DeviceSecretsStore store{path, &keys.device_keys};
    return account::save_device_secrets(store, std::span<const std::uint8_t, 16>(key->data(), 16),
                                        std::span<const std::uint8_t, 32>(seed->data(), 32), std::nullopt)
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--make-secrets")
        return make_secrets(argv[2], argv[3], argv[4]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
