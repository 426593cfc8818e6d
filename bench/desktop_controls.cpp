// Layout cost of the shared controls: a thousand one-line tracked labels (target: under
// 10 ms) and a 40-row menu built and laid out (target: under 5 ms).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

#include "controls/menu.hpp"
#include "controls/tracked_text.hpp"

namespace {

using namespace kestrava::controls;

// The style and the thousand strings are made before the timed loop, so an iteration measures
// layout alone.
void BM_TrackedLabels1000(benchmark::State& state) {
    const TextStyle style = app_text_style();
    std::vector<QString> texts;
    for (int i = 0; i < 1000; ++i) texts.push_back(QStringLiteral("Login %1 for example.com").arg(i));
    for (auto _ : state) {
        qreal total = 0;
        for (const QString& t : texts)
            total += layout_tracked(TrackedText{t, -0.01f, std::nullopt}, style).width;
        // Summing the widths and handing over the total keeps the compiler from dropping the
        // layout calls as unused.
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_TrackedLabels1000)->Unit(benchmark::kMillisecond);

void BM_Menu40Rows(benchmark::State& state) {
    namespace mi = menu_item;
    // The menu is rebuilt in each iteration, so its strings, entries and destruction count along
    // with the layout.
    for (auto _ : state) {
        Menu menu;
        menu.id = "bench";
        menu.highlighted = 3;
        // Room for the 42 items pushed below (a section, 40 rows, the hints), so the vector never
        // regrows while timed.
        menu.items.reserve(44);
        menu.items.push_back(mi::Section{QStringLiteral("Items")});
        for (int i = 0; i < 40; ++i) {
            MenuEntry e;
            e.label = QStringLiteral("Entry number %1").arg(i);
            e.icon = std::string("icons/key-round.svg");
            e.on_click = [] {};
            if (i % 4 == 1) e.detail = QStringLiteral("user%1@example.com").arg(i);
            // Of the 40 rows, 14 carry keys and 26 are plain; row 9 has both a detail and the keys
            // Ctrl+ and 9.
            if (i % 3 == 0) {
                menu.items.push_back(
                    mi::WithKeys{std::move(e), {QStringLiteral("Ctrl+"), QString::number(i % 10)}});
            } else {
                menu.items.push_back(mi::Entry{std::move(e)});
            }
        }
        menu.items.push_back(mi::Hints{{{QStringLiteral("Enter"), QStringLiteral("Open")}}});
        auto layout = layout_menu(menu, 320);
        benchmark::DoNotOptimize(layout);
    }
}
BENCHMARK(BM_Menu40Rows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Set before the application is constructed, which reads it; a platform already chosen in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Font registration needs the application object, and comes before the runs so that its cost
    // stays outside the timings.
    for (const QString& f : QDir(":/assets/fonts").entryList({"*.woff"})) {
        QFontDatabase::addApplicationFont(":/assets/fonts/" + f);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
