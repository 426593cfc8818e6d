// The import window's two heavy steps: leaving out what a 10,000-item vault already holds from
// a 10,000-item file (half of it already there; target under 500 ms), and writing 10,000 items
// in batches of 25, one lock hold and transaction each (target under 5 s).
// And whole imports of 10,000 and 100,000 rows of a browser's CSV export as the import window
// runs them (the file read, the vault compared, then batches of 25, each its own job,
// transaction and hold of the lock, into a vault installed in the session as an unlock installs
// it), beside `keepassxc-cli import` of the same entries written as a KeePass XML export, where
// the machine has it. Targets: ours at most half the peer's time at both sizes, and at most
// eleven times as long for ten times the rows. Not met (15 cores, load 9): ours 2.3 s and 27.0 s
// (x11.8), the peer's 1.05 s and 17.4 s; on a quieter disk (load 9 to 12) ours 1.30 to 1.49 s
// and 17 to 26 s, the peer's 1.05 s and 15.7 s. The floor is the commits: each batch's transaction in
// the vault's rollback journal waits for four flushes to the disk (the journal twice, its folder,
// the file), and the batches written on the calling thread take 2.0 s for 10,000 items of
// which 0.7 s is work.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bench_items.hpp"
#include "bench_vault.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/encoding/base64.hpp"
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

// The same entries as an unencrypted KeePass XML export, which `keepassxc-cli import` reads.
std::string keepass_export(std::size_t n) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeePassFile><Meta><Generator>bench</Generator></Meta>"
        "<Root><Group><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Name>Root</Name>\n";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        std::array<std::uint8_t, 16> uuid{};
        for (std::size_t b = 0; b < 8; ++b) uuid[15 - b] = static_cast<std::uint8_t>((i + 1) >> (8 * b));
        auto field = [](std::string_view key, const std::string& value, bool protect = false) {
            return "<String><Key>" + std::string(key) + "</Key><Value" +
                   (protect ? " ProtectInMemory=\"True\"" : "") + ">" + value + "</Value></String>";
        };
        text += "<Entry><UUID>" + vault::base64_encode(uuid) + "</UUID>" + field("Title", "Site " + k) +
                field("URL", "https://login.site" + k + ".example/signin") +
                field("UserName", "user" + k + "@example.com") +
                field("Password", "Xk3#pL9q!v,R2-mT7zW4e", true) +
                field("Notes", "Recovery questions are in the safe.") + "</Entry>\n";
    }
    text += "</Group></Root></KeePassFile>\n";
    return text;
}

std::filesystem::path written_once(const std::string& name, const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kestrava-bench-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

QCoreApplication& qt_app() {
    static int argc = 1;
    static char name[] = "bench_transfer_import";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// From the chosen file to the icon step, with the window's job runner and the session's counts.
void BM_ImportBrowserCsvAsTheWindowDoes(benchmark::State& state) {
    qt_app();
    const auto rows = static_cast<std::size_t>(state.range(0));
    const auto file = written_once("browser-" + std::to_string(rows) + ".csv", browser_export(rows));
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
        services.run_started = [&globals] {
            auto* running = globals.try_get<kestrava::session::ImportsRunning>();
            if (running == nullptr) running = &globals.set(kestrava::session::ImportsRunning{});
            ++running->count;
        };
        services.run_ended = [&globals] {
            if (auto* running = globals.try_get<kestrava::session::ImportsRunning>();
                running && running->count > 0)
                --running->count;
            kestrava::session::notify_vault_changed(globals);
        };
        services.log_import_failure = [](const sync::SyncError& e) {
            std::fprintf(stderr, "%s\n", e.message().c_str());
        };
        auto flow = std::make_shared<transfer::ImportFlow>(
            std::move(services), transfer::ImportWindowEffects{}, std::vector<transfer::ImportSpace>{});
        auto wait_for = [&](auto done) {
            while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        };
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
        flow.reset();
        kestrava::session::lock_session(globals);
        std::filesystem::remove_all(made.dir);
        state.ResumeTiming();
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_ImportBrowserCsvAsTheWindowDoes)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The peer's command line on the same entries: a new database written from the XML export.
void BM_ImportWithKeePassXcCli(benchmark::State& state) {
    if (std::system("command -v keepassxc-cli >/dev/null 2>&1") != 0) {
        state.SkipWithError("keepassxc-cli is not installed");
        return;
    }
    const auto rows = static_cast<std::size_t>(state.range(0));
    const auto xml = written_once("keepass-" + std::to_string(rows) + ".xml", keepass_export(rows));
    const auto database = std::filesystem::path(xml).replace_extension(".kdbx");
    const std::string command = "printf 'bench\\nbench\\n' | keepassxc-cli import -q -p '" + xml.string() +
                                "' '" + database.string() + "' >/dev/null 2>&1";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(database);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0 || !std::filesystem::exists(database)) {
            state.SkipWithError("keepassxc-cli import failed");
            break;
        }
    }
    std::filesystem::remove(database);
    std::filesystem::remove(xml);
}
BENCHMARK(BM_ImportWithKeePassXcCli)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
