// Sealing and opening an encrypted backup of 10,000 logins with small Argon2 parameters (so the
// cost shown is the writing, sealing and reading, not the derivation), and the CSV export of
// 10,000 items.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_items.hpp"
#include "kestrava/vault/transfer/backup_file.hpp"
#include "kestrava/vault/transfer/csv_export.hpp"

namespace {

using namespace kestrava::vault;
using namespace kestrava::vault::transfer;

// Times seal_backup, open_backup and write_csv_export on the same kind of generated logins. The
// items are made before each loop, and so is the sealed document that the opening benchmark reads.
// Opening takes only the file and the password, so the derivation settings are given just when
// sealing.
constexpr KdfParams kSmall{64, 1, 1};
constexpr std::string_view kPassword = "correct horse battery staple";

using kestrava::bench::typical_logins;

void BM_SealBackupTenThousandLogins(benchmark::State& state) {
    const std::vector<Item> items = typical_logins(10'000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto doc = seal_backup(items, kPassword, kSmall);
        if (!doc) state.SkipWithError("seal failed");
        // Kept outside the loop so that the counter below can report the size of the last
        // document.
        bytes = doc->size();
        benchmark::DoNotOptimize(doc);
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SealBackupTenThousandLogins)->Unit(benchmark::kMillisecond);

void BM_OpenBackupTenThousandLogins(benchmark::State& state) {
    const std::vector<Item> items = typical_logins(10'000);
    // value() throws if sealing failed, so the loop never starts on a missing document.
    const std::string doc = seal_backup(items, kPassword, kSmall).value();
    // The span points into doc, which has to outlive the loop.
    const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size());
    for (auto _ : state) {
        auto result = open_backup(file, kPassword);
        // Comparing the count keeps a partial read from being timed as a good one.
        if (!result || result->items.size() != items.size()) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_OpenBackupTenThousandLogins)->Unit(benchmark::kMillisecond);

void BM_CsvExportTenThousandItems(benchmark::State& state) {
    const std::vector<Item> items = typical_logins(10'000);
    for (auto _ : state) {
        auto csv = write_csv_export(items);
        if (!csv) state.SkipWithError("export failed");
        benchmark::DoNotOptimize(csv);
    }
}
BENCHMARK(BM_CsvExportTenThousandItems)->Unit(benchmark::kMillisecond);

}  // namespace
