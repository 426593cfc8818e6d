// The import window's two heavy steps: leaving out what a 10,000-item vault already holds from
// a 10,000-item file (half of it already there; target under 500 ms), and writing 10,000 items
// in batches of 25, one lock hold and transaction each (target under 5 s).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_items.hpp"
#include "bench_vault.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "transfer/import_batch.hpp"
#include "transfer/new_items.hpp"

namespace {

using namespace kestrava;

constexpr std::size_t kItems = 10'000;

void BM_FindNewItems(benchmark::State& state) {
    auto in_vault = bench::typical_logins(kItems);
    transfer::VaultSnapshot snapshot;
    for (const auto& item : in_vault) snapshot.taken_ids.push_back(item.id);
    snapshot.live = in_vault;
    // Half of the file is new (other titles), half repeats the vault.
    auto file = bench::typical_logins(kItems);
    for (std::size_t i = 0; i < kItems; i += 2) file[i].title = vault::SecretString("Imported " + std::to_string(i));
    for (auto _ : state) {
        state.PauseTiming();
        vault::transfer::ImportResult result;
        result.items = file;
        state.ResumeTiming();
        auto preview = transfer::select_new_items("export.csv", std::move(result), snapshot, [] { return vault::new_item_id(); });
        benchmark::DoNotOptimize(preview->items.data());
    }
}
BENCHMARK(BM_FindNewItems)->Unit(benchmark::kMillisecond);

void BM_WriteInBatches(benchmark::State& state) {
    const auto items = bench::typical_logins(kItems);
    for (auto _ : state) {
        state.PauseTiming();
        auto made = bench::make_bench_vault({});
        auto shared = std::make_shared<vault::db::SharedVault>();
        shared->install(std::move(made.vault));
        state.ResumeTiming();
        for (const auto& range : transfer::import_batches(items.size())) {
            const std::span<const vault::Item> batch(items.data() + range.begin, range.end - range.begin);
            if (!transfer::write_import_batch(*shared, batch, std::nullopt)) std::abort();
        }
        state.PauseTiming();
        shared.reset();
        std::filesystem::remove_all(made.dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteInBatches)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
