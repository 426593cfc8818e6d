// The import window's two heavy steps: leaving out what a 10,000-item vault already holds from
// a 10,000-item file (half of it already there; target under 500 ms), and writing 10,000 items
// in batches of 25, one lock hold and transaction each (target under 5 s).
// And whole imports of 10,000 and 100,000 rows of a browser's CSV export as the import window
// runs them (the file read, the vault compared, then batches of 25, each its own job,
// transaction and hold of the lock, into a vault installed in the session as an unlock installs
// it), each beside the peer when `keepassxc-cli` is installed: its `import` of the same entries
// as a KeePass XML export into a new database, in alternating rounds (KESTRAVA_BENCH_ROUNDS,
// 5 unless set), medians of each side's wall and CPU time, the load before and after. Ours must
// use at most 0.4 times the peer's CPU at 100,000 rows, and its CPU time grow at most eleven
// times for ten times the rows; both sides' growth is printed at the end.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "bench_import_files.hpp"
#include "bench_items.hpp"
#include "bench_peer.hpp"
#include "bench_vault.hpp"
#include "command/pool_runner.hpp"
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
    const auto items = std::make_shared<const std::vector<vault::Item>>(bench::typical_logins(kItems));
    for (auto _ : state) {
        state.PauseTiming();
        auto made = bench::make_bench_vault({});
        auto shared = std::make_shared<vault::db::SharedVault>();
        shared->install(std::move(made.vault));
        transfer::ImportWriter writer(items, std::nullopt, command::api_pool_runner());
        const auto batches = transfer::import_batches(items->size());
        state.ResumeTiming();
        for (std::size_t b = 0; b < batches.size(); ++b) {
            std::optional<transfer::BatchRange> next;
            if (b + 1 < batches.size()) next = batches[b + 1];
            if (!writer.write(*shared, batches[b], next)) std::abort();
        }
        state.PauseTiming();
        shared.reset();
        std::filesystem::remove_all(made.dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteInBatches)->Unit(benchmark::kMillisecond)->Iterations(2);

// The rows of a browser's CSV export: a title, a site, a user name, a password and notes.
bench::PeerEntry browser_row(std::size_t i) {
    const std::string k = std::to_string(i);
    return {"Site " + k, "https://login.site" + k + ".example/signin", "user" + k + "@example.com",
            "Xk3#pL9q!v,R2-mT7zW4e", "Recovery questions are in the safe."};
}

std::string browser_export(std::size_t n) {
    std::string text = "name,url,username,password,note\n";
    for (std::size_t i = 0; i < n; ++i) {
        const auto row = browser_row(i);
        text += row.title + "," + row.url + "," + row.user + ",\"" + row.password + "\"," + row.notes + "\n";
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

// One import from the chosen file to the icon step, with the window's job runner and the
// session's counts, into a fresh vault made when it is built and removed when it goes. Its
// wall and CPU time, and the peak memory above what the process held before the file was
// chosen.
class WindowImport {
  public:
    WindowImport(std::filesystem::path file, std::size_t rows) : file_(std::move(file)), rows_(rows) {
        qt_app();
        kestrava::session::start_session(globals_);
        globals_.set(kestrava::session::LastActivity{});
        globals_.set(kestrava::session::LockPolicy{});
        auto made = bench::make_bench_vault({});
        dir_ = made.dir;
        kestrava::session::adopt_account_items(globals_, std::move(made.vault));
        transfer::ImportServices services;
        services.run_job = transfer_view::run_on_api_pool;
        services.lend_threads = command::api_pool_runner();
        services.open_vault = [this] { return kestrava::session::current_session(globals_).vault; };
        services.run_started = [this] { kestrava::session::import_started(globals_); };
        services.run_ended = [this] { kestrava::session::import_ended(globals_); };
        services.log_import_failure = [](const sync::SyncError& e) {
            std::fprintf(stderr, "%s\n", e.message().c_str());
        };
        flow_ = std::make_shared<transfer::ImportFlow>(std::move(services), transfer::ImportWindowEffects{},
                                                       std::vector<transfer::ImportSpace>{});
    }
    WindowImport(const WindowImport&) = delete;
    WindowImport& operator=(const WindowImport&) = delete;
    ~WindowImport() {
        flow_.reset();
        kestrava::session::lock_session(globals_);
        std::filesystem::remove_all(dir_);
    }

    bench::Timed run() {
        const auto wait_for = [&](auto done) {
            while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        };
        std::ofstream("/proc/self/clear_refs") << "5";
        memory_before_ = bench::status_bytes("VmRSS:");
        const double cpu_before = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        if (!flow_->choose_pressed()) std::abort();
        flow_->file_chosen(file_);
        wait_for([&] { return !flow_->state().busy; });
        preview_ = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    process_cpu_seconds() - cpu_before};
        const auto* preview = std::get_if<transfer::StepPreview>(&flow_->state().step);
        if (preview == nullptr || preview->preview.items.size() != rows_) std::abort();
        flow_->confirm();
        wait_for([&] { return !std::holds_alternative<transfer::StepImporting>(flow_->state().step); });
        if (std::holds_alternative<transfer::StepChoose>(flow_->state().step)) std::abort();
        const auto end = std::chrono::steady_clock::now();
        return {std::chrono::duration<double>(end - start).count(), process_cpu_seconds() - cpu_before};
    }

    // What run() took from the choice of the file to the preview.
    bench::Timed to_preview() const { return preview_; }

    // The peak since run() started, above what the process held then.
    double peak_above_bytes() const {
        const std::size_t peak = bench::status_bytes("VmHWM:");
        return peak > memory_before_ ? double(peak - memory_before_) : 0.0;
    }

  private:
    std::filesystem::path file_;
    std::size_t rows_;
    globals::Globals globals_;
    std::filesystem::path dir_;
    std::shared_ptr<transfer::ImportFlow> flow_;
    std::size_t memory_before_ = 0;
    bench::Timed preview_;
};

// Counts the CPU time and the peak memory above what the process held before the file was
// chosen.
void import_as_the_window_does(benchmark::State& state, const std::filesystem::path& file, std::size_t rows) {
    for (auto _ : state) {
        state.PauseTiming();
        auto one = std::make_unique<WindowImport>(file, rows);
        state.ResumeTiming();
        const bench::Timed timed = one->run();
        state.PauseTiming();
        state.counters["cpu_s"] = timed.cpu_s;
        const double above = one->peak_above_bytes();
        state.counters["peak_MiB"] = above / double(1 << 20);
        state.counters["peak_per_file_byte"] = above / double(std::filesystem::file_size(file));
        one.reset();
        state.ResumeTiming();
    }
}

// The medians of each size, for the growth printed at the end.
struct SideBySide {
    bench::Timed ours, peer;
    bool has_peer = false;
};
std::map<std::size_t, SideBySide>& side_by_side() {
    static std::map<std::size_t, SideBySide> medians;
    return medians;
}

std::size_t bench_rounds() {
    const char* set = std::getenv("KESTRAVA_BENCH_ROUNDS");
    const long n = set != nullptr ? std::strtol(set, nullptr, 10) : 5;
    return n > 0 ? std::size_t(n) : 5;
}

// Ours and the peer's import of the same rows in alternating rounds (who goes first changes
// every round); the time reported is our median wall.
void BM_ImportBrowserCsvAsTheWindowDoes(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const auto file = written_once("browser-" + std::to_string(rows) + ".csv", browser_export(rows));
    const auto peer = bench::peer_program();
    std::filesystem::path xml, database;
    if (peer) {
        xml = written_once("browser-" + std::to_string(rows) + ".xml", bench::keepass_xml(rows, browser_row));
        database = written_once("peer-" + std::to_string(rows) + ".kdbx", "");
    }
    const std::size_t rounds = bench_rounds();
    for (auto _ : state) {
        const double load_before = bench::load_now();
        std::vector<double> our_wall, our_cpu, peer_wall, peer_cpu, preview_wall, preview_cpu;
        double peak = 0;
        const auto run_peer = [&] {
            const auto t = bench::run_peer_import(*peer, xml, database);
            peer_wall.push_back(t.wall_s);
            peer_cpu.push_back(t.cpu_s);
        };
        for (std::size_t r = 0; r < rounds; ++r) {
            if (peer && r % 2 == 1) run_peer();
            {
                WindowImport one(file, rows);
                const auto t = one.run();
                our_wall.push_back(t.wall_s);
                our_cpu.push_back(t.cpu_s);
                preview_wall.push_back(one.to_preview().wall_s);
                preview_cpu.push_back(one.to_preview().cpu_s);
                peak = std::max(peak, one.peak_above_bytes());
            }
            if (peer && r % 2 == 0) run_peer();
        }
        SideBySide& m = side_by_side()[rows];
        m.ours = {bench::median_of(our_wall), bench::median_of(our_cpu)};
        state.SetIterationTime(m.ours.wall_s);
        state.counters["rounds"] = double(rounds);
        state.counters["ours_wall_s"] = m.ours.wall_s;
        state.counters["ours_cpu_s"] = m.ours.cpu_s;
        state.counters["cpu_s"] = m.ours.cpu_s;
        // Of which the read and the comparison, up to the preview; the rest is the write.
        state.counters["ours_preview_wall_s"] = bench::median_of(preview_wall);
        state.counters["ours_preview_cpu_s"] = bench::median_of(preview_cpu);
        state.counters["peak_MiB"] = peak / double(1 << 20);
        state.counters["peak_per_file_byte"] = peak / double(std::filesystem::file_size(file));
        if (peer) {
            m.has_peer = true;
            m.peer = {bench::median_of(peer_wall), bench::median_of(peer_cpu)};
            state.counters["peer_wall_s"] = m.peer.wall_s;
            state.counters["peer_cpu_s"] = m.peer.cpu_s;
            state.counters["wall_x_peer"] = m.ours.wall_s / m.peer.wall_s;
            state.counters["cpu_x_peer"] = m.ours.cpu_s / m.peer.cpu_s;
        }
        state.counters["load_before"] = load_before;
        state.counters["load_after"] = bench::load_now();
    }
    std::filesystem::remove(file);
    if (peer) std::filesystem::remove(xml);
}
BENCHMARK(BM_ImportBrowserCsvAsTheWindowDoes)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// Both sides' growth from the smallest size to the largest, once both have run.
void print_growth() {
    const auto& m = side_by_side();
    if (m.size() < 2) return;
    const auto& [small_rows, small] = *m.begin();
    const auto& [large_rows, large] = *m.rbegin();
    std::printf("Growth from %zu to %zu rows: ours wall x%.2f, CPU x%.2f", small_rows, large_rows,
                large.ours.wall_s / small.ours.wall_s, large.ours.cpu_s / small.ours.cpu_s);
    if (small.has_peer && large.has_peer)
        std::printf("; peer wall x%.2f, CPU x%.2f", large.peer.wall_s / small.peer.wall_s,
                    large.peer.cpu_s / small.peer.cpu_s);
    std::printf(" (load now %.2f)\n", bench::load_now());
}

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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_growth();
    return 0;
}
