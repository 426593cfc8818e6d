// The command window from an unlocked vault of 10,000 or 100,000 items to its first painted
// list: the session's publication reaches the window, which reads the snapshot (its first
// screenful), builds the list, lays out the bar and paints the visible rows; and to the whole
// snapshot applied and painted. Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench_vault.hpp"
#include "command_view/command_window.hpp"
#include "command_view/result_view.hpp"
#include "globals/globals.hpp"
#include "session/session.hpp"

namespace {

using namespace kestrava;

constexpr std::int64_t kNow = 1'750'000'000'000;

struct Vault {
    std::shared_ptr<vault::db::SharedVault> shared = std::make_shared<vault::db::SharedVault>();
    vault::Keyset keyset;
};

Vault& vault_of(int count) {
    static std::map<int, Vault> made;
    if (const auto it = made.find(count); it != made.end()) return it->second;
    Vault& v = made[count];
    std::vector<vault::Item> items;
    for (int n = 0; n < count; ++n) {
        vault::Login login;
        login.username = vault::SecretString("user" + std::to_string(n) + "@example.com");
        login.password = vault::SecretString("pw-" + std::to_string(n));
        login.urls.push_back(vault::SecretString("https://site" + std::to_string(n % 997) + ".example.com/"));
        auto item = vault::new_item(std::move(login), kNow - n);
        item.title = vault::SecretString("Site " + std::to_string(n));
        items.push_back(std::move(item));
    }
    auto file = bench::make_bench_vault(items);
    v.keyset = std::move(file.keyset);
    v.shared->install(std::move(file.vault));
    return v;
}

// Waits for the rest of the first listing, built on the pool and applied by the event loop.
void whole_list(command_view::CommandWindow& window) {
    while (window.state().list.snapshot_rest) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The vault unlocked again and a shown window with no session yet, whose publication the
// round then times.
std::unique_ptr<command_view::CommandWindow> window_before_publication(Vault& v, app::Globals& globals) {
    v.shared->with_slot([&](std::optional<vault::db::OpenVault>& db) {
        vault::Keyset copy = v.keyset;
        db->state = vault::db::make_unlocked_state(std::move(copy), db->account.id);
    });
    globals.set(session::Session{});
    auto window = std::make_unique<command_view::CommandWindow>(globals);
    window->resize(800, 540);
    window->show();
    QApplication::processEvents();
    return window;
}

void BM_FirstPaintedList(benchmark::State& s) {
    Vault& v = vault_of(static_cast<int>(s.range(0)));
    for (auto _ : s) {
        s.PauseTiming();
        auto globals = std::make_unique<app::Globals>();
        auto window = window_before_publication(v, *globals);
        s.ResumeTiming();

        globals->set(session::Session{nullptr, v.shared, 1});
        window->list()->viewport()->repaint();

        s.PauseTiming();
        s.counters["first_rows"] = double(window->list()->model()->rowCount());
        s.counters["painted"] = double(window->list()->painted_rows().last - window->list()->painted_rows().first);
        // The rest of the snapshot lands before the next round starts.
        whole_list(*window);
        s.counters["rows"] = double(window->list()->model()->rowCount());
        window.reset();
        // The round's globals (the published reuse index among them) go while the clock is
        // stopped too: their teardown is not part of the next round's publication.
        globals.reset();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_FirstPaintedList)->ArgName("items")->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same up to the whole snapshot applied and the list painted again.
void BM_WholeListPainted(benchmark::State& s) {
    Vault& v = vault_of(static_cast<int>(s.range(0)));
    for (auto _ : s) {
        s.PauseTiming();
        auto globals = std::make_unique<app::Globals>();
        auto window = window_before_publication(v, *globals);
        s.ResumeTiming();

        globals->set(session::Session{nullptr, v.shared, 1});
        whole_list(*window);
        window->list()->viewport()->repaint();

        s.PauseTiming();
        s.counters["rows"] = double(window->list()->model()->rowCount());
        window.reset();
        // The round's globals (the published reuse index among them) go while the clock is
        // stopped too: their teardown is not part of the next round's publication.
        globals.reset();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_WholeListPainted)->ArgName("items")->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
