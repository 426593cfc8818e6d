// The memory of the real `kestrava` program holding a 10,000- and a 100,000-item vault: inside
// a private session bus with gnome-keyring (device.json sealed through it) and on Xvfb, the
// program is started on the vault, the password typed at its lock bar with xdotool, and once the
// command window has listed the vault and the process has gone idle, its peak resident size
// (VmHWM, from its start) and resident size (VmRSS, with its heap and file parts) are read from
// /proc and reported as counters, in MiB. The vault uses the tiny key derivation of
// memory_vault.hpp, so the figures are the window's, not the derivation's. `https` gives the
// logins https addresses (http ones otherwise); `site_each` a site of their own each, instead of
// one of about a thousand. KESTRAVA_APP_MEMORY_WRAP runs the program under a command
// ("heaptrack -o /tmp/app"; the figures are then the program's under it). Needs Xvfb, xdotool,
// dbus-run-session, gnome-keyring-daemon and gdbus; the benchmark is skipped without them.
//
// https against http (Release, 15 cores at load 4.9-7.0, no network: the icon fetcher finds every
// site unreachable and stops after a few), the program before and after the fetcher took the
// vault's sites a chunk at a time, run one after the other:
//
//   vault                               before: https / http        after: https / http
//   10,000 items, ~1,000 sites          101.8 / 98.9 MiB (+2.9%)    96.5 / 96.8 MiB (-0.3%)
//   100,000 items, ~1,000 sites         306.1 / 296.1 MiB (+3.4%)   297.8 / 296.3 MiB (+0.5%)
//   100,000 items, one site per login   379.5 / 297.1 MiB (+28%)    297.6 / 296.4 MiB (+0.4%)
//
// The 0.85 KB per login was the fetcher's, not an icon placeholder (nothing is drawn for a row
// without an icon). Its look named every site that wanted an icon: a need per login (host and
// lower-cased title) sorted whole, the plan's list, its waiting map and a set beside them; the
// fetcher then copied every site into the run's attempted set and the batch's queue and waiting
// set, though the batch stopped after four offline answers and gave most of them back. All of
// it was freed, but the peak stayed resident. Now a look plans at most 256 sites not yet tried
// (fewer while a batch still has sites to answer) and keeps only those while it walks the vault;
// it counts the rest by an eight-byte hash each for the progress, and a batch's end asks for the
// next chunk. Under heaptrack (KESTRAVA_APP_MEMORY_WRAP="heaptrack -o ...") the heap's peak went
// from 231 to 185 MiB; the look alone had held 26 MiB of it.
//
// Held per login at 100,000 https logins once idle, by heaptrack (bytes still allocated when the
// program is stopped, by who allocated them), before and after the vault's cache of opened items
// (and the connection's page cache) went once the window's first listing, the AutoFill
// identities and the spare keys were made of it, AutoFill's identities kept their item's id
// rather than its text, and the threads shared eight heaps (Release, 15 cores, load 11-14):
//
//   holder                              before   after
//   the vault's cache of opened items      614       0  (42 of it SQLite's page cache)
//   the window's entries                   535     535
//   AutoFill's identities, followed        389     336
//   the password reuse index               198     198
//   the search index                       187     187
//   the result model and list              112     112
//   other                                   52      66  (SQLite's page cache, read again since)
//   total                                2,087   1,434 bytes per login
//
// Peak heap 236 / 231 MiB. Without heaptrack: RssAnon 267 / 184 MiB, VmRSS 324 / 241 MiB, VmHWM
// 350 / 341-348 MiB. Of the 83 MiB less resident, the heaps' cap gave 17 (210 MiB with one heap
// per allocating thread, 193 with eight, 189 with four); the live heap is the same either way.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "account/device_secrets.hpp"
#include "app_session.hpp"
#include "kestrava/platform/system_keys.hpp"
#include "memory_vault.hpp"

namespace {

using namespace kestrava;

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0;
}

// Inside the session: the vault and device.json under `data`, sealed with that session's
// Secret Service.
int make_fixture(const std::filesystem::path& data, int count, const std::string& scheme, bool site_each) {
    std::filesystem::create_directories(data);
    bench::write_memory_vault(data / "vault.sqlite", count, scheme, site_each);
    platform::SystemKeyProviders keys;
    account::DeviceSecretsStore store{data / "device.json", &keys.device_keys};
    std::array<std::uint8_t, 32> device_key{};
    const auto& key = bench::memory_vault_account().key;
    return account::save_device_secrets(store, key.span(), device_key, std::nullopt) ? 0 : 1;
}

// Idle: the window has its unlocked size and the process used under 2% of a core over each of
// three seconds running.
constexpr const char* kSession = R"SH(set -u
cd "$DIR"
. "$KEYRING_SH"
echo -n keyring | keyring_start 3 >/dev/null 2>&1 || { echo skip keyring; exit 0; }
"$BENCH" --make-fixture "$DIR/data" "$COUNT" "$SCHEME" "$SITE_EACH" >make.log 2>&1 || { echo skip fixture; exit 0; }
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>display >xvfb.log 2>&1 &
XVFB=$!
for i in $(seq 300); do [ -s display ] && break; sleep 0.1; done
export DISPLAY=:$(cat display)
QT_QPA_PLATFORM=xcb KESTRAVA_APP_DATA_DIR="$DIR/data" ${WRAP:-} "$APP" >app.out 2>app.err &
APPPID=$!
geom() { xdotool search --onlyvisible --name '^Kestrava$' getwindowgeometry 2>/dev/null | sed -n 's/.*Geometry: //p' | head -1; }
for i in $(seq 600); do [ "$(geom)" = 560x72 ] && break; sleep 0.1; done
W=$(xdotool search --onlyvisible --name '^Kestrava$' | head -1)
xdotool windowactivate --sync $W >/dev/null 2>&1 || xdotool windowfocus --sync $W
sleep 0.5
xdotool type --delay 20 "$PASSWORD"
xdotool key Return
for i in $(seq 1200); do [ "$(geom)" = 800x540 ] && break; sleep 0.1; done
echo "window $(geom)"
# Under a wrapper the program is one of its children, and the wrapper's own helpers may still
# be catching up with it: idle counts every process of the tree, the figures are the program's.
tree() { echo $1; for c in $(cat /proc/$1/task/*/children 2>/dev/null); do tree $c; done; }
ticks() { for p in $(tree $APPPID); do cat /proc/$p/stat 2>/dev/null; done | awk '{t += $14 + $15} END {print t}'; }
PROG=$APPPID
for p in $(tree $APPPID); do [ "$(cat /proc/$p/comm 2>/dev/null)" = kestrava ] && PROG=$p; done
quiet=0
for i in $(seq 120); do
  a=$(ticks); sleep 1; b=$(ticks)
  if [ $((b - a)) -le 2 ]; then quiet=$((quiet + 1)); else quiet=0; fi
  [ $quiet -ge 3 ] && break
done
echo "idle after ${i}s"
awk '/^(VmHWM|VmRSS|RssAnon|RssFile|Threads):/ {print "value", $1, $2}' /proc/$PROG/status
[ -n "${SHOT:-}" ] && import -window root "$SHOT" 2>/dev/null
kill $PROG; wait $APPPID 2>/dev/null
kill $XVFB; wait $XVFB 2>/dev/null
echo done
)SH";

void BM_AppMemory(benchmark::State& s) {
    for (const char* tool : {"Xvfb", "xdotool", "dbus-run-session", "gnome-keyring-daemon", "gdbus"})
        if (!have(tool)) {
            s.SkipWithError((std::string(tool) + " is missing").c_str());
            return;
        }
    const int count = static_cast<int>(s.range(0));
    const char* scheme = s.range(1) != 0 ? "https" : "http";
    const char* site_each = s.range(2) != 0 ? "1" : "0";
    for (auto _ : s) {
        const auto dir = bench::make_session_folder("app-memory", kSession);
        const char* shot = std::getenv("KESTRAVA_APP_MEMORY_SHOT");
        const char* wrap = std::getenv("KESTRAVA_APP_MEMORY_WRAP");
        const std::string said = bench::run_session(
            dir,
            "BENCH='/proc/" + std::to_string(::getpid()) +
                "/exe' APP='" KESTRAVA_APP_BINARY "' COUNT=" + std::to_string(count) + " SCHEME=" + scheme +
                " SITE_EACH=" + site_each + " PASSWORD='" + bench::kMemoryVaultPassword + "' SHOT='" +
                (shot != nullptr ? shot : "") + "' WRAP='" + (wrap != nullptr ? wrap : "") + "'",
            600);
        std::istringstream lines(said);
        std::string line;
        int found = 0;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string tag, name;
            double value = 0;
            if (!(words >> tag >> name >> value) || tag != "value") continue;
            name.pop_back();  // the colon
            const bool threads = name == "Threads";
            s.counters[threads ? name : name + "_MiB"] = threads ? value : value / 1024.0;
            ++found;
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (found < 5 || said.find("window 800x540") == std::string::npos) {
            s.SkipWithError(("the session did not reach an idle unlocked window:\n" + said).c_str());
            return;
        }
    }
}
BENCHMARK(BM_AppMemory)
    ->ArgNames({"items", "https", "site_each"})
    ->Args({10'000, 1, 0})
    ->Args({10'000, 0, 0})
    ->Args({100'000, 1, 0})
    ->Args({100'000, 0, 0})
    ->Args({100'000, 1, 1})
    ->Args({100'000, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string_view(argv[1]) == "--make-fixture")
        return make_fixture(argv[2], std::atoi(argv[3]), argv[4], std::string_view(argv[5]) == "1");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
