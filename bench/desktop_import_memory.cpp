// The application's memory through an import of a 16 MiB export with many columns of its own:
// the command window lists a 1,000-item vault (offscreen), the import window is opened from it,
// its file chooser answers with the export, the preview's "Import" and the done page's "Done"
// are pressed, and once the command window lists the new items the process's resident size
// (VmRSS) above what it was before the import window opened is reported as a multiple of the
// file's size ("above_per_file"; the target is at most 10), beside the peak (VmHWM) above it.
// Every row has a title, a site, a user name, a password and a note of its own, and a value of
// about 12 bytes in each other column, kept as a custom field under the column's name.
// Arguments: the kept columns and the length of their names (none: a browser's export of
// 129,000 rows). The refused case is a file of
// 2-byte values, more of them than a file of its size may keep: the reader builds items until
// it passes the cap and refuses the file; what it built must be given back.
//
// Release, 15 cores at load 7-9, each case in a process of its own (resident size above the
// start after Done, as a multiple of the file; the peak beside it):
//
//   kept columns, name length          before           after
//   995 columns, 40-byte names         22.6x (22.6x)    4.3x (9.1x)
//   995 columns, 12-byte names         11.9x (11.9x)    4.3x (8.1x)
//   120 columns, 40-byte names         27.9x (27.9x)    5.3x (15.7x)
//   refused, 995 columns of 2 bytes    15.5x (15.5x)    0.3x (6.3x)
//   a browser's 104,415 rows                            16.6x (19.0x), at load 14
//
// The browser's rows stay above 10x: 2.5 KB an item, about what the command window holds for
// each item of a vault unlocked from disk (desktop_app_memory: about 2.2 KB an item between
// 10,000 and 100,000), so it is the vault's size, not the import's.
//
// Under heaptrack, before: the import's fields took 92 MB and a copy of their column's name
// each 52 MB more; the command window's read of the new items 55 MB and 31 MB of names again;
// all of the import's, freed, stayed resident (the peak and the end were the same). Now a
// label is one copy per text, shared by every field that holds it (in the import and in the
// vault's cache), and the import hands the free pages back after a refusal, at the end of a
// run and when its window closes.
//
// A process keeps some of one run's heap for the next, so each case runs in a process of its
// own (--benchmark_filter=BM_ImportMemory/columns:995/name_length:40/refused:0); run it under
// heaptrack to see where the memory goes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bench_import_files.hpp"
#include "command_view/command_window.hpp"
#include "command_view/result_view.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "locked/read_ahead.hpp"
#include "memory_vault.hpp"
#include "session/session.hpp"
#include "transfer_view/import_window.hpp"

namespace {

using namespace kestrava;

constexpr int kVaultItems = 1'000;
constexpr std::size_t kFileBytes = 16u << 20;

std::filesystem::path& folder() {
    static std::filesystem::path dir;
    return dir;
}

// Written by a child process, so that the benchmark's own heap holds none of it.
void write_vault() {
    char pattern[] = "/tmp/kestrava-bench-import-memory-XXXXXX";
    folder() = ::mkdtemp(pattern);
    const pid_t child = ::fork();
    if (child == 0) {
        bench::write_memory_vault(folder() / "vault.sqlite", kVaultItems);
        std::_Exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
}

// Column names of letters and underscores only, as a database's export names them (a header
// row's cells read as names, not values), distinct, padded with words to `length` characters.
std::string column_name(std::size_t c, std::size_t length) {
    static constexpr const char* kFirst[] = {
        "Branch", "Office",  "Billing", "Support", "Region", "Account", "Backup",  "Partner",
        "Vendor", "Project", "Member",  "Device",  "Travel", "Payroll", "Loyalty", "Library",
        "Garden", "Harbor",  "Studio",  "Clinic",  "Campus", "Market",  "Depot",   "Tenant",
        "Locker", "Parcel",  "Ticket",  "Permit",  "Policy", "Invoice", "Meter",   "Wallet"};
    static constexpr const char* kSecond[] = {
        "reference", "code",  "contact", "serial", "badge", "channel", "station", "ledger",
        "number",    "alias", "digest",  "marker", "label", "token",   "record",  "entry",
        "slot",      "gate",  "desk",    "floor",  "wing",  "zone",    "line",    "route",
        "shelf",     "batch", "folio",   "grade",  "level", "phase",   "tier",    "unit"};
    constexpr std::size_t n = std::size(kFirst);
    std::string name = std::string(kFirst[c % n]) + "_" + kSecond[(c / n) % std::size(kSecond)];
    static constexpr const char* kPad[] = {"_kept", "_for", "_the", "_whole", "_team", "_here"};
    for (std::size_t k = 0; name.size() < length; ++k) name += kPad[k % std::size(kPad)];
    name.resize(std::max(length, std::size_t(3)));
    while (name.back() == '_') name.back() = 'x';
    return name;
}

// An export of `columns` columns of its own beside the usual five, with values of `value_bytes`
// (12, or 2 for a file past the cap on kept values), about kFileBytes long.
std::string wide_export(std::size_t columns, std::size_t name_length, std::size_t value_bytes) {
    std::string text = "name,url,username,password,notes";
    for (std::size_t c = 0; c < columns; ++c) text += "," + column_name(c, name_length);
    text += "\n";
    for (std::size_t i = 0; text.size() < kFileBytes; ++i) {
        const std::string k = std::to_string(i);
        text += "Northwind Payroll " + k + ",https://payroll" + k + ".northwind.example/login,clerk" + k +
                "@northwind.example,Xk3#pL9q!v-" + k + ",Recovery codes for row " + k + " are in the safe.";
        for (std::size_t c = 0; c < columns; ++c) {
            std::string value =
                value_bytes > 2 ? "ref-" + std::to_string((i * columns + c) % 10'000'000) : "v";
            value.resize(value_bytes, value_bytes > 2 ? 'q' : 'w');
            text += "," + value;
        }
        text += "\n";
    }
    return text;
}

double status_mib(const char* name) {
    return double(bench::status_bytes(name)) / double(1 << 20);
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(300)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QPushButton* button(QWidget& window, const char* id) {
    for (auto* b : window.findChildren<QPushButton*>())
        if (b->objectName() == id && b->isVisible()) return b;
    return nullptr;
}

// The command window listing the vault, as after an unlock.
struct App {
    globals::Globals globals;
    std::unique_ptr<command_view::CommandWindow> window;

    bool start() {
        session::start_session(globals);
        globals.set(session::LastActivity{});
        globals.set(session::LockPolicy{});
        window = std::make_unique<command_view::CommandWindow>(globals);
        window->resize(800, 540);
        window->show();
        // A copy of its own: the import writes into it.
        const auto path = folder() / "run.sqlite";
        std::filesystem::copy_file(folder() / "vault.sqlite", path,
                                   std::filesystem::copy_options::overwrite_existing);
        auto v = vault::db::open_vault_database(path);
        if (!v) return false;
        auto& a = bench::memory_vault_account();
        auto keys = vault::unlock_with_master_password(bench::kMemoryVaultPassword, a.key, v->account.id,
                                                       v->account.salt, bench::kMemoryVaultKdf);
        if (!keys || !vault::db::unlock_vault(*v, keys->account_unlock_key)) return false;
        locked::read_vault_ahead(*v);
        session::adopt_account_items(globals, std::move(*v));
        return listed(kVaultItems);
    }

    // The whole list has arrived and holds at least `items` rows (its headings besides).
    bool listed(int items) {
        return wait_until([&] {
            return window->state().list.snapshot_rest == nullptr &&
                   window->list()->model()->rowCount() >= items;
        });
    }
};

// Settles the event loop: queued answers and the zero timers they start run.
void settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void report(benchmark::State& s, double before, const std::filesystem::path& file) {
    const double file_mib = double(std::filesystem::file_size(file)) / double(1 << 20);
    const double after = status_mib("VmRSS:");
    s.counters["file_MiB"] = file_mib;
    s.counters["before_MiB"] = before;
    s.counters["above_MiB"] = after - before;
    s.counters["above_per_file"] = (after - before) / file_mib;
    s.counters["peak_per_file"] = (status_mib("VmHWM:") - before) / file_mib;
}

void BM_ImportMemory(benchmark::State& s) {
    const auto columns = std::size_t(s.range(0));
    const auto name_length = std::size_t(s.range(1));
    const bool refused = s.range(2) != 0;
    const auto file = folder() / "export.csv";
    std::size_t rows = 0;
    {
        const std::string text = wide_export(columns, name_length, refused ? 2 : 12);
        rows = std::size_t(std::count(text.begin(), text.end(), '\n')) - 1;
        std::ofstream(file, std::ios::binary) << text;
    }
    for (auto _ : s) {
        App app;
        if (!app.start()) {
            s.SkipWithError("the vault does not open and list");
            return;
        }
        settle();
        ::malloc_trim(0);
        const double before = status_mib("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";

        QPointer<transfer_view::ImportWindow> window = new transfer_view::ImportWindow(
            app.globals, QPointer<QWidget>(app.window.get()),
            [file](QWidget*, std::function<void(std::optional<std::filesystem::path>)> done) { done(file); });
        window->show();
        QApplication::processEvents();
        button(*window, "choose-file")->click();
        if (refused) {
            const bool answered = wait_until([&] {
                const auto* choose = std::get_if<transfer::StepChoose>(&window->state().step);
                return choose != nullptr && choose->error.has_value() && !window->state().busy;
            });
            if (!answered) {
                s.SkipWithError("the file was not refused");
                return;
            }
            settle();
        } else {
            if (!wait_until([&] { return button(*window, "import") != nullptr; }, std::chrono::seconds(60))) {
                const auto* choose = std::get_if<transfer::StepChoose>(&window->state().step);
                s.SkipWithError(("no preview: " + (choose && choose->error ? *choose->error : "")).c_str());
                return;
            }
            const int listed_before = app.window->list()->model()->rowCount();
            button(*window, "import")->click();
            if (!wait_until([&] { return button(*window, "finish") != nullptr; })) {
                s.SkipWithError("the import did not reach its done page");
                return;
            }
            // Done is pressed once the command window shows the new items, as a person would.
            if (!app.listed(listed_before + int(rows))) {
                s.SkipWithError("the command window does not list the imported items");
                return;
            }
            settle();
            button(*window, "finish")->click();
            if (!wait_until([&] { return window.isNull(); })) {
                s.SkipWithError("Done did not close the window");
                return;
            }
            settle();
        }
        s.PauseTiming();
        report(s, before, file);
        s.counters["rows"] = double(rows);
        delete window.data();
        session::lock_session(app.globals);
        app.window.reset();
        settle();
        s.ResumeTiming();
    }
    std::filesystem::remove(file);
}
BENCHMARK(BM_ImportMemory)
    ->ArgNames({"columns", "name_length", "refused"})
    ->Args({995, 40, 0})
    ->Args({995, 12, 0})
    ->Args({120, 40, 0})
    ->Args({0, 0, 0})
    ->Args({995, 40, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    write_vault();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
    return 0;
}
