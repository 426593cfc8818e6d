// The sign-in window from nothing to its first painted frame, for each of its three steps:
// building the panel, the illustration and the step's form, then painting them. Offscreen;
// the target is under 100 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <filesystem>
#include <memory>

#include "i18n/translations.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "signin_view/auth_window.hpp"

namespace {

using namespace kestrava;

void BM_BuildAndPaint(benchmark::State& s) {
    i18n::set_current_locale("en");
    platform::FakeDeviceKeys device_keys;
    platform::FakeEnclaveKeys enclave;
    const auto dir = std::filesystem::temp_directory_path() / "kestrava-bench-signin";
    auto accounts =
        std::make_shared<account::AccountState>(dir, settings::PasswordEvery::TwoWeeks, enclave, device_keys);
    signin_view::AuthHooks hooks;
    hooks.accounts = accounts;
    hooks.english = [] { return true; };
    const auto step = static_cast<signin::AuthStep>(s.range(0));
    for (auto _ : s) {
        auto window = std::make_unique<signin_view::AuthWindow>(hooks, step);
        window->resize(848, 672);
        QImage frame(window->size(), QImage::Format_ARGB32_Premultiplied);
        window->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
        s.PauseTiming();
        window.reset();
        s.ResumeTiming();
    }
}
BENCHMARK(BM_BuildAndPaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
