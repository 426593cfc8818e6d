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

bench::LoginVault& vault_of(int count) {
    return bench::login_vault("command window " + std::to_string(count), count, [](int n) {
        return "https://site" + std::to_string(n % 997) + ".example.com/";
    });
}

// Waits for the rest of the first listing, built on the pool and applied by the event loop.
void whole_list(command_view::CommandWindow& window) {
    while (window.state().list.snapshot_rest) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The vault unlocked again and a shown window with no session yet, whose publication the
// round then times.
std::unique_ptr<command_view::CommandWindow> window_before_publication(bench::LoginVault& v,
                                                                       globals::Globals& globals) {
    bench::unlock_again(v);
    globals.set(session::Session{});
    auto window = std::make_unique<command_view::CommandWindow>(globals);
    window->resize(800, 540);
    window->show();
    QApplication::processEvents();
    return window;
}

void BM_FirstPaintedList(benchmark::State& s) {
    bench::LoginVault& v = vault_of(static_cast<int>(s.range(0)));
    for (auto _ : s) {
        s.PauseTiming();
        auto globals = std::make_unique<globals::Globals>();
        auto window = window_before_publication(v, *globals);
        s.ResumeTiming();

        globals->set(session::Session{nullptr, v.shared, 1});
        window->list()->viewport()->repaint();

        s.PauseTiming();
        s.counters["first_rows"] = double(window->list()->model()->rowCount());
        s.counters["painted"] =
            double(window->list()->painted_rows().last - window->list()->painted_rows().first);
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
BENCHMARK(BM_FirstPaintedList)
    ->ArgName("items")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The same up to the whole snapshot applied and the list painted again.
void BM_WholeListPainted(benchmark::State& s) {
    bench::LoginVault& v = vault_of(static_cast<int>(s.range(0)));
    for (auto _ : s) {
        s.PauseTiming();
        auto globals = std::make_unique<globals::Globals>();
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
BENCHMARK(BM_WholeListPainted)
    ->ArgName("items")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
