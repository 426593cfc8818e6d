// The command window's memory with a 10,000- and a 100,000-item vault: the vault file is
// opened, unlocked with the master password, read ahead and handed to an offscreen window,
// which lists it; once events are processed the process's resident size (VmRSS) and its peak
// since the unlock began (VmHWM) are reported as counters, in MiB. The account uses a tiny key
// derivation: the default one takes 1 GiB of its own for a moment, which would hide the
// window's memory behind the derivation's. A process keeps some of one run's heap for the
// next, so figures for one size come from a run of that size alone
// (--benchmark_filter=BM_WindowMemory/100000/).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "command_view/command_window.hpp"
#include "command_view/result_view.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "locked/read_ahead.hpp"
#include "memory_vault.hpp"
#include "session/session.hpp"

namespace {

using namespace kestrava;
using namespace kestrava::vault;
using namespace kestrava::vault::db;

constexpr const char* kPassword = bench::kMemoryVaultPassword;
constexpr KdfParams kSmallKdf = bench::kMemoryVaultKdf;

bench::MemoryVaultAccount& account() {
    return bench::memory_vault_account();
}

std::filesystem::path& folder() {
    static std::filesystem::path dir;
    return dir;
}

std::filesystem::path vault_path(int items) {
    return folder() / ("vault-" + std::to_string(items) + ".sqlite");
}

void write_vault(int count) {
    bench::write_memory_vault(vault_path(count), count);
}

// Written by a child process, so that the benchmark's own memory holds none of it. With
// KESTRAVA_BENCH_VAULTS naming a folder, the files written there are kept and used again.
bool keep_vaults() {
    return std::getenv("KESTRAVA_BENCH_VAULTS") != nullptr;
}

void write_vaults() {
    if (keep_vaults()) {
        folder() = std::getenv("KESTRAVA_BENCH_VAULTS");
        if (std::filesystem::exists(folder() / "complete")) return;
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
    } else {
        char pattern[] = "/tmp/kestrava-bench-memory-XXXXXX";
        folder() = ::mkdtemp(pattern);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        write_vault(10'000);
        write_vault(100'000);
        std::ofstream(folder() / "complete") << "";
        std::_Exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
}

// The value of one "Vm...:   123 kB" line of /proc/self/status, in MiB.
double status_mib(const std::string& name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(name + ":"))
            return std::strtod(line.c_str() + name.size() + 1, nullptr) / 1024.0;
    return 0;
}

// Starts VmHWM again from the current resident size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_WindowMemory(benchmark::State& s) {
    const int count = static_cast<int>(s.range(0));
    bench::MemoryVaultAccount& a = account();
    for (auto _ : s) {
        globals::Globals globals;
        session::start_session(globals);
        globals.set(session::LastActivity{});
        globals.set(session::LockPolicy{});
        auto window = std::make_unique<command_view::CommandWindow>(globals);
        window->resize(800, 540);
        window->show();
        QApplication::processEvents();
        ::malloc_trim(0);
        const double before = status_mib("VmRSS");
        reset_peak();

        auto v = open_vault_database(vault_path(count));
        if (!v) {
            s.SkipWithError("the vault does not open");
            return;
        }
        auto keys = unlock_with_master_password(kPassword, a.key, v->account.id, v->account.salt, kSmallKdf);
        if (!keys || !unlock_vault(*v, keys->account_unlock_key)) {
            s.SkipWithError("the unlock failed");
            return;
        }
        locked::read_vault_ahead(*v);
        session::adopt_account_items(globals, std::move(*v));
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        // A large vault lists its first screenful first; what is measured is the whole list.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (window->state().list.snapshot_rest != nullptr && std::chrono::steady_clock::now() < until) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (window->state().list.snapshot_rest != nullptr) {
            s.SkipWithError("the whole list did not arrive");
            return;
        }
        QApplication::processEvents();
        window->list()->viewport()->repaint();
        QApplication::processEvents();

        s.counters["rows"] = double(window->list()->model()->rowCount());
        s.counters["before_MiB"] = before;
        s.counters["VmRSS_MiB"] = status_mib("VmRSS");
        s.counters["VmHWM_MiB"] = status_mib("VmHWM");
        // The part of VmRSS that is the heap, and the part that is mapped files.
        s.counters["RssAnon_MiB"] = status_mib("RssAnon");
        s.counters["RssFile_MiB"] = status_mib("RssFile");
        session::lock_session(globals);
        window.reset();
        QApplication::processEvents();
        ::malloc_trim(0);
    }
}
BENCHMARK(BM_WindowMemory)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    write_vaults();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::error_code ec;
    if (!keep_vaults()) std::filesystem::remove_all(folder(), ec);
    return 0;
}
