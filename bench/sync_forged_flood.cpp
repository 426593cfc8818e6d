// The memory a lying service leaves behind: a device of an account with 500 items runs its sync
// passes against the stand-in while the stand-in names 20,000 forged ids (mode "forged_entries",
// listed: every change page carries an entry for each, the listing names them and each is served
// on request, every one failing its checks). Six passes run during the lie, the clock moved a
// minute between two, then passes until no mark is left (at most ten); the whole flood twice.
// The passes check and open the entries on a pool of one thread fewer than the processors, as
// the program lends them its read pool, and the thresholds are set as the program sets them
// first thing (vault::give_freed_memory_back_promptly); KESTRAVA_FLOOD_GLIBC_DEFAULTS=1 leaves
// glibc's own rule. The resident size (VmRSS of this process; the stand-in runs apart) is read
// after an idle pass before the first flood and after the marks of each flood are gone, with the
// heap's bytes in use and free (mallinfo2). Counters: those sizes in KiB, the growth after each
// flood in percent, the target and whether both floods met it (`met`), whether the thresholds
// took (`thresholds_set`), the most marks seen, the passes the marks took to go once the lie
// stopped, and the item requests of the last pass of the lie.
// Target: after each flood the resident size within 10% of where it was before the first.
//
// Measured (Release, 15 cores, load 9): at most 1,000 marks, gone one pass after each lie, 50
// item requests a lying pass (the tree before kept 20,000 marks, and 19,850 three passes after).
// The resident size, without the pool then: 47,576 KiB before, 291,396 after the first flood and
// 380,476 after the second without a trim; with the trim after a pass that refused a flood,
// 47,624 / 184,932 / 185,024, then 47,556 / 252,028 / 319,380 and 47,504 / 167,168 / 310,676.
// The heap held 2,052 KiB in use before and 2,299 after: the rest was free memory at the top of
// the heaps of the threads that read and checked the pages. glibc lets such a heap keep a free
// top of up to twice the largest block freed so far, which the pages' buffers raise to 64 MiB,
// and malloc_trim gives back the top of the main heap only (malloc_info showed heaps holding 67
// MB each, all of it free).
// With the pool and glibc's rule (load 14): 47,912 / 262,640 / 295,004 and 47,476 / 88,488 /
// 319,820 (not met). With the thresholds set (large blocks from the heaps up to 32 MiB, a free
// top of 2 MiB; load 10): 47,584 / 47,864 / 27,676 and 47,476 / 47,404 / 27,352 (met: +0.6% at
// most); with a free top of 128 KiB, three runs from 47,808 / 47,564 / 27,328 to 47,440 / 27,132
// / 27,384. A fixed free top alone, large blocks mapped apart from 128 KiB on: 43,380 to 64,032
// after (up to +35%, not met); large blocks from the heaps up to 4 MiB: up to 81,260 (not met).
// Setting the thresholds only once a pass refused a flood met it in one run of two (84,628).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrava/standin/harness.hpp"
#include "kestrava/sync/engine/refused_items.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/support/heap_release.hpp"
#include "lent_pool.hpp"
#include "owned_items.hpp"

namespace {

using namespace kestrava;

constexpr std::size_t kItems = 500;
constexpr std::size_t kForged = 20'000;
constexpr int kLyingPasses = 6;
constexpr int kMostDrainPasses = 10;
constexpr std::int64_t kMostGrowthPct = 10;

std::int64_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

std::int64_t marks(vault::db::SharedVault& shared) {
    return shared.with_slot([](std::optional<vault::db::OpenVault>& v) -> std::int64_t {
        if (!v) return -1;
        auto stmt = v->connection.prepare("SELECT count(*) FROM refused_items");
        if (!stmt || !stmt->step().value_or(false)) return -1;
        return stmt->column_int(0);
    });
}

void BM_ForgedIdFloodsAndTheMemoryLeftAfter(benchmark::State& state) {
    // As the program does first thing; KESTRAVA_FLOOD_GLIBC_DEFAULTS leaves glibc's own rule.
    const bool set =
        std::getenv("KESTRAVA_FLOOD_GLIBC_DEFAULTS") == nullptr && vault::give_freed_memory_back_promptly();
    state.counters["thresholds_set"] = set ? 1 : 0;
    auto started = standin::StandIn::start();
    if (!started) std::abort();
    auto& service = **started;
    auto made = service.create_account("flood@example.com");
    if (!made) std::abort();
    bench::upload_owned_items(service, *made, kItems, bench::LoginShape::Real);
    auto client = sync::ServiceClient::create(service.url(), "1.2.3");
    if (!client) std::abort();
    std::atomic<std::int64_t> now_ms{1'700'000'000'000};
    for (auto _ : state) {
        char pattern[] = "/tmp/kestrava-bench-XXXXXX";
        const std::filesystem::path dir = ::mkdtemp(pattern);
        const auto path = dir / "vault.sqlite";
        if (!vault::db::create_vault_file(path)) std::abort();
        vault::Keyset keyset = made->keyset;
        auto open = vault::db::create_vault_schema(path, standin::account_row(*made), keyset);
        if (!open) std::abort();
        vault::db::SharedVault shared;
        shared.install(std::move(*open));
        const auto pass = [&] {
            auto r = sync::run_sync_pass(
                shared, sync::PushContext{*client, made->device.token, made->identity_epoch,
                                          bench::run_on_lent_threads, [&] { return now_ms.load(); }});
            if (!r) std::abort();
            return *r;
        };
        if (pass().applied != kItems) std::abort();
        pass();
        const std::int64_t before = resident_kib();
        {
            const auto heap = ::mallinfo2();
            state.counters["heap_used_kib_before"] =
                static_cast<double>((heap.uordblks + heap.hblkhd) / 1024);
        }
        std::int64_t most_marks = 0;
        std::int64_t last_fetches = 0;
        std::int64_t drain[2] = {0, 0};
        std::int64_t after[2] = {0, 0};
        for (int flood = 0; flood < 2; ++flood) {
            service.hostile("forged_entries", {{"count", kForged}, {"listed", true}});
            for (int i = 0; i < kLyingPasses; ++i) {
                service.reset_requests();
                now_ms += i == 0 ? 0 : 60'000;
                pass();
                most_marks = std::max(most_marks, marks(shared));
                const auto counts = service.request_counts();
                const auto it = counts.find("GET v1/items/{id}");
                last_fetches = it == counts.end() ? 0 : it->second;
            }
            service.clear_hostile();
            while (marks(shared) != 0 && drain[flood] < kMostDrainPasses) {
                now_ms += 60'000;
                pass();
                ++drain[flood];
            }
            pass();
            after[flood] = resident_kib();
            const auto heap = ::mallinfo2();
            state.counters["heap_used_kib_" + std::to_string(flood)] =
                static_cast<double>((heap.uordblks + heap.hblkhd) / 1024);
            state.counters["heap_free_kib_" + std::to_string(flood)] =
                static_cast<double>(heap.fordblks / 1024);
        }
        state.counters["rss_before_kib"] = static_cast<double>(before);
        state.counters["rss_after_first_kib"] = static_cast<double>(after[0]);
        state.counters["rss_after_second_kib"] = static_cast<double>(after[1]);
        state.counters["growth_first_pct"] = 100.0 * static_cast<double>(after[0] - before) / before;
        state.counters["growth_second_pct"] = 100.0 * static_cast<double>(after[1] - before) / before;
        state.counters["target_growth_pct"] = kMostGrowthPct;
        state.counters["met"] =
            std::max(after[0], after[1]) <= before + before * kMostGrowthPct / 100 ? 1 : 0;
        state.counters["most_marks"] = static_cast<double>(most_marks);
        state.counters["drain_passes_first"] = static_cast<double>(drain[0]);
        state.counters["drain_passes_second"] = static_cast<double>(drain[1]);
        state.counters["item_requests_last_lying_pass"] = static_cast<double>(last_fetches);
        (void)shared.take();
        std::filesystem::remove_all(dir);
    }
}

}  // namespace

BENCHMARK(BM_ForgedIdFloodsAndTheMemoryLeftAfter)->Unit(benchmark::kSecond)->Iterations(1);
