// The command window's result list following a change of its rows, as a redraw does it: the
// model takes the new list and the view paints its viewport. 10,000 or 100,000 rows; the change
// is one row put in the middle and taken out again, the cursor moved one row down and back, or
// the whole list in another order; accessibility off or active, with a reader that asks, after
// each change, for the list's child count, its current row and the row under a point (what a
// screen reader asks when told the list changed).
//
// Offscreen the accessibility events stop inside Qt. To send them over AT-SPI, run it in a
// session with the accessibility bus on a display, as the first-pull benchmark does:
//   dbus-run-session -- sh -c 'Xvfb :77 & DISPLAY=:77 QT_QPA_PLATFORM=xcb
//     QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 bench_desktop_result_list'
// (one line).
#include <benchmark/benchmark.h>

#include <QAccessible>
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "command/command_state.hpp"
#include "command_view/result_model.hpp"
#include "command_view/result_view.hpp"
#include "controls/accessibility.hpp"

namespace {

using namespace kestrava;
using Clock = std::chrono::steady_clock;

command::VaultEntry entry(std::size_t n) {
    command::VaultEntry e;
    e.title = "Item " + std::to_string(100'000'000 + n);
    e.subtitle = "user" + std::to_string(n % 97) + "@example.com";
    for (std::size_t i = 0; i < 8; ++i) e.item_id.bytes[i] = std::uint8_t(n >> (8 * i));
    e.item_id.bytes[15] = 0x5a;
    e.mine = true;
    return e;
}

struct List {
    command::CommandState state;
    std::unique_ptr<command_view::ResultModel> model;
    std::unique_ptr<command_view::ResultView> view;

    explicit List(std::size_t rows) {
        state.entries.reserve(rows + 1);
        command::ResultSection section{.header = "Results", .rows = {}};
        for (std::size_t i = 0; i < rows; ++i) {
            state.entries.push_back(entry(i));
            section.rows.push_back(command::ResultRow::item(i));
        }
        state.entries.push_back(entry(rows));  // the row that comes and goes
        state.results.sections = {std::move(section)};
        model = std::make_unique<command_view::ResultModel>(state);
        view = std::make_unique<command_view::ResultView>(*model);
        view->resize(800, 540);
        view->show();
        QApplication::processEvents();
    }
    std::vector<command::ResultRow>& rows() { return state.results.sections.front().rows; }
};

// Made once per size; gone before the application.
std::map<std::size_t, std::unique_ptr<List>> g_lists;

enum Change : std::int64_t { kOneRow = 0, kCursor = 1, kReordered = 2 };

void change(List& list, Change what, bool forth) {
    auto& rows = list.rows();
    switch (what) {
        case kOneRow:
            if (forth)
                rows.insert(rows.begin() + std::ptrdiff_t(rows.size() / 2),
                            command::ResultRow::item(list.state.entries.size() - 1));
            else
                rows.erase(rows.begin() + std::ptrdiff_t(rows.size() / 2));
            break;
        case kCursor:
            list.state.cursor = forth ? 1 : 0;
            break;
        case kReordered:
            std::reverse(rows.begin(), rows.end());
            break;
    }
}

// What a screen reader asks once told that the list changed.
void read_like_a_screen_reader(command_view::ResultView& view) {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    benchmark::DoNotOptimize(list->childCount());
    if (QAccessibleInterface* current = list->focusChild())
        benchmark::DoNotOptimize(current->text(QAccessible::Name));
    const QPoint middle = view.viewport()->mapToGlobal(view.viewport()->rect().center());
    if (QAccessibleInterface* at = list->childAt(middle.x(), middle.y()))
        benchmark::DoNotOptimize(at->text(QAccessible::Name));
}

void BM_ResultListFollowsAChange(benchmark::State& s) {
    const auto rows = std::size_t(s.range(0));
    const auto what = Change(s.range(1));
    const bool accessible = s.range(2) != 0;
    auto& made = g_lists[rows];
    if (!made) made = std::make_unique<List>(rows);
    List& list = *made;
    QAccessible::setActive(accessible);
    // Scrolled to the middle, where the row comes and goes.
    list.view->scrollTo(list.model->index(int(rows / 2)));
    double reload = 0, paint = 0, reader = 0, longest = 0;
    bool forth = true;
    for (auto _ : s) {
        const auto t0 = Clock::now();
        change(list, what, forth);
        list.model->reload();
        const auto t1 = Clock::now();
        list.view->viewport()->repaint();
        const auto t2 = Clock::now();
        if (accessible) read_like_a_screen_reader(*list.view);
        QApplication::processEvents();
        const auto t3 = Clock::now();
        forth = !forth;
        reload += std::chrono::duration<double, std::milli>(t1 - t0).count();
        paint += std::chrono::duration<double, std::milli>(t2 - t1).count();
        reader += std::chrono::duration<double, std::milli>(t3 - t2).count();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(t3 - t0).count());
    }
    // Back as made for the next run.
    if (!forth) {
        change(list, what, false);
        list.model->reload();
    }
    QAccessible::setActive(false);
    const double n = double(s.iterations());
    s.counters["reload_ms"] = reload / n;
    s.counters["paint_ms"] = paint / n;
    s.counters["reader_ms"] = reader / n;
    s.counters["longest_ms"] = longest;
}
BENCHMARK(BM_ResultListFollowsAChange)
    ->ArgNames({"rows", "change", "a11y"})
    ->ArgsProduct({{10'000, 100'000}, {kOneRow, kCursor, kReordered}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// A reader that goes to the list's last row as soon as it is told of the list (the End key of
// its browse mode), on a view it has not walked before: the row's node and its name.
void BM_ResultListReaderGoesToTheLastRow(benchmark::State& s) {
    const auto rows = std::size_t(s.range(0));
    auto& made = g_lists[rows];
    if (!made) made = std::make_unique<List>(rows);
    QAccessible::setActive(true);
    for (auto _ : s) {
        s.PauseTiming();
        auto view = std::make_unique<command_view::ResultView>(*made->model);
        view->resize(800, 540);
        view->show();
        QApplication::processEvents();
        s.ResumeTiming();
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.get());
        QAccessibleInterface* last = list->child(list->childCount() - 1);
        if (last == nullptr) std::abort();
        benchmark::DoNotOptimize(last->text(QAccessible::Name));
        s.PauseTiming();
        view.reset();
        QApplication::processEvents();
        s.ResumeTiming();
    }
    QAccessible::setActive(false);
}
BENCHMARK(BM_ResultListReaderGoesToTheLastRow)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The program's own nodes for its painted rows, not Qt's for a plain item view.
    kestrava::controls::install_accessibility();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_lists.clear();
    return 0;
}
