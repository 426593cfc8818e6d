// Site icons: scanning a 2 MiB page for its link and meta tags must stay under 20 ms, and
// normalising a 1,024 × 1,024 PNG under 60 ms (decode, trim, resample, encode). And a vault of
// 100,000 logins unlocked offline with the fetcher at work (every name lookup failing at once):
// the time from the session's publication to the command window's first painted list, against
// the same logins with http sites (nothing to fetch) and against the https logins without the
// fetcher, with the whole list's time, the fetcher's time to go quiet and the process's peak
// thread count (from /proc) as counters. Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "bench_vault.hpp"
#include "command_view/command_window.hpp"
#include "command_view/result_view.hpp"
#include "globals/globals.hpp"
#include "icons/fetch_site_icon.hpp"
#include "icons/icon_globals.hpp"
#include "icons/normalize_icon.hpp"
#include "session/session.hpp"
#include "site_fetch/find_tags.hpp"
#include "startup/site_icons_start.hpp"

namespace {

using namespace kestrava;

// A page of 2 MiB: a head with icon links and meta tags, then a body of ordinary markup.
std::string big_page() {
    std::string page = R"(<!doctype html><html><head><meta charset="utf-8"><title>Site</title>
<meta property="og:site_name" content="Site &amp; Co"><link rel="icon" href="/favicon-32.png" sizes="32x32">
<link rel="apple-touch-icon" href="/touch.png" sizes="180x180"><link rel="stylesheet" href="/s.css"></head><body>)";
    const std::string block = R"(<div class="card"><a href="/p?id=1&amp;x=2"><img src="/i.png" alt="x"></a>
<p>Some text with <b>markup</b>, a <span lang="en">span</span> and a link to <a href="https://example.com/">elsewhere</a>.</p></div>
)";
    while (page.size() < 2 * 1024 * 1024) page += block;
    page.resize(2 * 1024 * 1024);
    return page;
}

void BM_FindTags2MiB(benchmark::State& bench) {
    const std::string page = big_page();
    for (auto _ : bench) {
        auto links = site_fetch::find_tags(page, "link");
        auto metas = site_fetch::find_tags(page, "meta");
        benchmark::DoNotOptimize(links);
        benchmark::DoNotOptimize(metas);
    }
}
BENCHMARK(BM_FindTags2MiB)->Unit(benchmark::kMillisecond);

// A 1,024 × 1,024 logo: a gradient square with a ring, fully opaque.
std::vector<std::uint8_t> big_png() {
    QImage img(1024, 1024, QImage::Format_ARGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 1024, 1024);
    g.setColorAt(0, QColor(20, 184, 166));
    g.setColorAt(1, QColor(14, 90, 140));
    p.fillRect(img.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 80));
    p.drawEllipse(QPointF(512, 512), 300, 300);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

void BM_NormalizeIcon1024(benchmark::State& bench) {
    const auto png = big_png();
    for (auto _ : bench) {
        auto icon = icons::normalize_icon(png, "image/png");
        if (!icon) bench.SkipWithError("the logo did not normalise");
        benchmark::DoNotOptimize(icon);
    }
}
BENCHMARK(BM_NormalizeIcon1024)->Unit(benchmark::kMillisecond);

// `count` logins, each with a site of its own under `scheme`.
bench::LoginVault& logins_vault(int count, const std::string& scheme) {
    return bench::login_vault(scheme + " " + std::to_string(count), count, [scheme](int n) {
        return scheme + "://site" + std::to_string(n) + ".example.com/login";
    });
}

int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            int n = 0;
            status >> n;
            return n;
        }
    }
    return 0;
}

// The highest thread count seen every 5 ms while it lives.
class ThreadPeak {
  public:
    ThreadPeak()
        : sampler_([this] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), thread_count());
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~ThreadPeak() {
        stop_ = true;
        sampler_.join();
    }
    int peak() const { return peak_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> peak_{0};
    std::thread sampler_;
};

// The client of a computer without a network: every lookup fails at once.
std::shared_ptr<site_fetch::SiteHttpClient> offline_client() {
    site_fetch::SiteClientOptions o;
    o.app_version = "0.9.0";
    o.lookup = [](const std::string&) -> site_fetch::LookupResult {
        return std::unexpected(site_fetch::LookupFailure::Unreachable);
    };
    return site_fetch::SiteHttpClient::create(std::move(o));
}

void wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_FirstListOffline(benchmark::State& s) {
    const std::string scheme = s.range(1) != 0 ? "https" : "http";
    const bool fetcher_on = s.range(2) != 0;
    bench::LoginVault& v = logins_vault(static_cast<int>(s.range(0)), scheme);
    double whole = 0, quiet = 0;
    int peak = 0;
    for (auto _ : s) {
        s.PauseTiming();
        bench::unlock_again(v);
        auto globals = std::make_unique<globals::Globals>();
        globals->set(session::Session{});
        if (fetcher_on) startup::install_site_icon_fetcher(*globals, offline_client());
        auto fetcher = fetcher_on ? globals->get<icons::IconFetcher>().fetcher : nullptr;
        auto window = std::make_unique<command_view::CommandWindow>(*globals);
        window->resize(800, 540);
        window->show();
        QApplication::processEvents();
        std::optional<ThreadPeak> threads;
        threads.emplace();
        const auto start = std::chrono::steady_clock::now();
        s.ResumeTiming();

        globals->set(session::Session{nullptr, v.shared, 1});
        window->list()->viewport()->repaint();

        s.PauseTiming();
        wait_until([&] { return !window->state().list.snapshot_rest; });
        window->list()->viewport()->repaint();
        whole += ms_since(start);
        // The fetcher looks once the list is whole; offline, it stops after a few sites.
        wait_until([&] {
            return !fetcher ||
                   (fetcher->seen_revision() == 1u && !fetcher->running() && !fetcher->progress());
        });
        quiet += ms_since(start);
        peak = std::max(peak, threads->peak());
        threads.reset();
        window.reset();
        globals.reset();
        icons::site_fetch_pool().waitForDone();
        s.ResumeTiming();
    }
    s.counters["whole_list_ms"] = whole / double(s.iterations());
    s.counters["fetcher_quiet_ms"] = quiet / double(s.iterations());
    s.counters["peak_threads"] = peak;
}
// The third argument installs the fetcher; without it, the https logins' own cost in the list.
BENCHMARK(BM_FirstListOffline)
    ->ArgNames({"logins", "https", "fetcher"})
    ->Args({100'000, 1, 1})
    ->Args({100'000, 0, 1})
    ->Args({100'000, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
