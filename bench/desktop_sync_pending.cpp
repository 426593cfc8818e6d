// The sync tick's pending count on the main thread: 100,000 queued changes counted through the
// application's sync services (the session's vault, its lock, the count query). Every 3 s tick
// pays this once while the vault is open, so it must stay far below a frame; target under 2 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "bench_vault.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/sqlite.hpp"
#include "startup/sync_start.hpp"

namespace {

using namespace kestrava;

void BM_PendingChangeCount(benchmark::State& state) {
    const auto rows = static_cast<std::uint64_t>(state.range(0));
    auto made = bench::make_bench_vault({});
    {
        auto tx = vault::db::Transaction::begin(made.vault.connection);
        if (!tx) std::abort();
        for (std::uint64_t n = 0; n < rows; ++n) {
            vault::ItemId id{};
            for (std::size_t b = 0; b < 8; ++b) id.bytes[b] = static_cast<std::uint8_t>(n >> (8 * b));
            if (!vault::db::queue_pending_change(tx->connection(), vault::db::PendingTarget::content(id)))
                std::abort();
        }
        if (!tx->commit()) std::abort();
    }
    auto shared = std::make_shared<vault::db::SharedVault>();
    shared->install(std::move(made.vault));
    globals::Globals globals;
    globals.set(session::Session{nullptr, shared, 0});
    const auto services = startup::application_sync_services(globals);
    for (auto _ : state) {
        auto count = services.pending_change_count();
        if (!count || *count != rows) std::abort();
        benchmark::DoNotOptimize(count);
    }
    std::filesystem::remove_all(made.dir);
}
BENCHMARK(BM_PendingChangeCount)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
