// From a hidden application to its main window mapped and painted again: `bring_app_forward`
// on the X display in DISPLAY (the fade's later frames are not counted). Target: under 50 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include "globals/globals.hpp"
#include "shell/app_shell.hpp"

namespace {

// A main window that says when it has painted.
class Painted : public QWidget {
  public:
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor("#1d1d22"));
        ++paints;
    }
};

void BM_BringAppForwardFromHidden(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    static kestrava::globals::Globals globals;
    Painted window;
    window.resize(640, 420);
    globals.set(kestrava::shell::MainWindow{&window});
    globals.set(kestrava::shell::Pinned{false});
    window.show();
    while (!window.windowHandle()->isExposed() || window.paints == 0) QApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        kestrava::shell::hide_app(globals);
        while (window.windowHandle()->isExposed()) QApplication::processEvents(QEventLoop::AllEvents, 5);
        window.paints = 0;
        state.ResumeTiming();
        kestrava::shell::bring_app_forward(globals);
        while (!window.windowHandle()->isExposed() || window.paints == 0) {
            QApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }
    if (state.iterations() > 0) state.SetLabel("mapped and painted");
}
BENCHMARK(BM_BringAppForwardFromHidden)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
