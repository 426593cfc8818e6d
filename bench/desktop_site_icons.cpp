// Site icons: scanning a 2 MiB page for its link and meta tags must stay under 20 ms, and
// normalising a 1,024 × 1,024 PNG under 60 ms (decode, trim, resample, encode).
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <string>

#include "icons/normalize_icon.hpp"
#include "site_fetch/find_tags.hpp"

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

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
