// The create-space window from nothing to its first painted frame: the task-window frame, the
// three steps' widgets and the purpose step drawn. Offscreen; the target is under 60 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <memory>

#include "create_space_view/create_space_window.hpp"
#include "globals/globals.hpp"
#include "i18n/translations.hpp"

namespace {

using namespace kestrava;

void BM_BuildAndPaint(benchmark::State& s) {
    i18n::set_current_locale("en");
    globals::Globals globals;
    for (auto _ : s) {
        auto window = std::make_unique<create_space_view::CreateSpaceWindow>(globals, nullptr, true);
        window->resize(create_space_view::kCreateSpaceWindowSize);
        QImage frame(window->size(), QImage::Format_ARGB32_Premultiplied);
        window->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
        s.PauseTiming();
        window.reset();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_BuildAndPaint)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
