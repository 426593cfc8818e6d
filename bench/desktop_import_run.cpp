// The import window's two heavy steps: leaving out what a 10,000-item vault already holds from
// a 10,000-item file (half of it already there; target under 500 ms), and writing 10,000 items
// in batches of 25, one lock hold and transaction each (target under 5 s).
// And whole imports of 10,000 and 100,000 rows of a browser's CSV export as the import window
// runs them (the file read, the vault compared, then batches of 25, each its own job,
// transaction and hold of the lock, into a vault installed in the session as an unlock installs
// it). Fixed targets, the peer's own command-line import of the same entries
// (`keepassxc-cli import` of a KeePass XML export, measured once elsewhere and not run here):
// 1.46 s at 10,000 rows and 15.1 s at 100,000. Ours must take no longer at both sizes, and
// grow at most eleven times in wall and CPU time (the "cpu" counter) for ten times the rows.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bench_import_files.hpp"
#include "bench_items.hpp"
#include "bench_vault.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "session/session.hpp"
#include "transfer/import_batch.hpp"
#include "transfer/import_flow.hpp"
#include "transfer/new_items.hpp"
#include "transfer_view/import_window.hpp"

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
    for (std::size_t i = 0; i < kItems; i += 2)
        file[i].title = vault::SecretString("Imported " + std::to_string(i));
    for (auto _ : state) {
        state.PauseTiming();
        vault::transfer::ImportResult result;
        result.items = file;
        state.ResumeTiming();
        auto preview = transfer::select_new_items("export.csv", std::move(result), snapshot,
                                                  [] { return vault::new_item_id(); });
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

// The rows of a browser's CSV export: a title, a site, a user name, a password and notes.
std::string browser_export(std::size_t n) {
    std::string text = "name,url,username,password,note\n";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        text += "Site " + k + ",https://login.site" + k + ".example/signin,user" + k +
                "@example.com,\"Xk3#pL9q!v,R2-mT7zW4e\",Recovery questions are in the safe.\n";
    }
    return text;
}

std::filesystem::path written_once(const std::string& name, const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kestrava-bench-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The CPU time of every thread of the process (the batches run on the pool's workers).
double process_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "bench_transfer_import";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// From the chosen file to the icon step, with the window's job runner and the session's counts.
// Counts the CPU time and the peak memory above what the process held before the file was
// chosen.
void import_as_the_window_does(benchmark::State& state, const std::filesystem::path& file, std::size_t rows) {
    qt_app();
    for (auto _ : state) {
        state.PauseTiming();
        globals::Globals globals;
        kestrava::session::start_session(globals);
        globals.set(kestrava::session::LastActivity{});
        globals.set(kestrava::session::LockPolicy{});
        auto made = bench::make_bench_vault({});
        kestrava::session::adopt_account_items(globals, std::move(made.vault));
        transfer::ImportServices services;
        services.run_job = transfer_view::run_on_api_pool;
        services.open_vault = [&globals] { return kestrava::session::current_session(globals).vault; };
        services.run_started = [&globals] { kestrava::session::import_started(globals); };
        services.run_ended = [&globals] { kestrava::session::import_ended(globals); };
        services.log_import_failure = [](const sync::SyncError& e) {
            std::fprintf(stderr, "%s\n", e.message().c_str());
        };
        auto flow = std::make_shared<transfer::ImportFlow>(
            std::move(services), transfer::ImportWindowEffects{}, std::vector<transfer::ImportSpace>{});
        auto wait_for = [&](auto done) {
            while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        };
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::size_t memory_before = bench::status_bytes("VmRSS:");
        const double cpu_before = process_cpu_seconds();
        state.ResumeTiming();
        if (!flow->choose_pressed()) std::abort();
        flow->file_chosen(file);
        wait_for([&] { return !flow->state().busy; });
        const auto* preview = std::get_if<transfer::StepPreview>(&flow->state().step);
        if (preview == nullptr || preview->preview.items.size() != rows) std::abort();
        flow->confirm();
        wait_for([&] { return !std::holds_alternative<transfer::StepImporting>(flow->state().step); });
        if (std::holds_alternative<transfer::StepChoose>(flow->state().step)) std::abort();
        state.PauseTiming();
        state.counters["cpu_s"] = process_cpu_seconds() - cpu_before;
        const std::size_t peak = bench::status_bytes("VmHWM:");
        const double above = peak > memory_before ? double(peak - memory_before) : 0.0;
        state.counters["peak_MiB"] = above / double(1 << 20);
        state.counters["peak_per_file_byte"] = above / double(std::filesystem::file_size(file));
        flow.reset();
        kestrava::session::lock_session(globals);
        std::filesystem::remove_all(made.dir);
        state.ResumeTiming();
    }
}

void BM_ImportBrowserCsvAsTheWindowDoes(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const auto file = written_once("browser-" + std::to_string(rows) + ".csv", browser_export(rows));
    import_as_the_window_does(state, file, rows);
    std::filesystem::remove(file);
}
BENCHMARK(BM_ImportBrowserCsvAsTheWindowDoes)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A 16 MiB export of 998 columns no role takes besides a name and a password, each value kept
// as a custom field of its row (1,292 rows, 1.29 million fields): through the write it must
// stay under 5 s and under 10 times the file's size.
std::string wide_export() {
    std::string text = bench::wide_csv_header();
    for (std::size_t i = 0; text.size() < (16u << 20); ++i) text += bench::wide_csv_long_row(i);
    return text;
}

void BM_ImportWideCsvAsTheWindowDoes(benchmark::State& state) {
    const std::string text = wide_export();
    const auto rows = std::size_t(std::count(text.begin(), text.end(), '\n')) - 1;
    const auto file = written_once("wide.csv", text);
    import_as_the_window_does(state, file, rows);
    std::filesystem::remove(file);
}
BENCHMARK(BM_ImportWideCsvAsTheWindowDoes)->Unit(benchmark::kMillisecond)->Iterations(1);

// One 1Password entry of 280,000 fields (16 MiB) through the write, within the same bounds.
void BM_ImportEntryOfManyFieldsAsTheWindowDoes(benchmark::State& state) {
    const auto file = written_once("many-fields.1pux", bench::onepux_many_fields());
    import_as_the_window_does(state, file, 1);
    std::filesystem::remove(file);
}
BENCHMARK(BM_ImportEntryOfManyFieldsAsTheWindowDoes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
