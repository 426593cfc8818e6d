// The background icon look over a 10,000-login vault, half of whose icons are current: the
// listing (warm cache, as after the first look), the current-icon test and the plan.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_vault.hpp"
#include "kestrava/vault/icons/icon_cache.hpp"

namespace {

using namespace kestrava;

constexpr int kItems = 10'000;
constexpr std::int64_t kNow = 1'800'000'000'000;

std::vector<vault::Item> logins() {
    std::vector<vault::Item> out;
    out.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        vault::Login l;
        const std::string site = "site" + std::to_string(i % 2500) + ".example";
        l.urls.push_back(vault::SecretString("https://" + site + "/login"));
        vault::Item item = vault::new_item(std::move(l), kNow - 1000);
        item.title = vault::SecretString("Login " + std::to_string(i));
        if (i % 2 == 0) item.site_icon = vault::SiteIcon{site, "image/png", std::vector<std::uint8_t>(2048, 7), {}, kNow - 5000, 2};
        out.push_back(std::move(item));
    }
    return out;
}

void BM_FindMissingIcons(benchmark::State& state) {
    const auto items = logins();
    auto made = bench::make_bench_vault(items);
    for (auto _ : state) {
        auto plan = vault::icons::find_missing_icons(made.vault, kNow);
        if (!plan) state.SkipWithError("the look failed");
        benchmark::DoNotOptimize(plan);
    }
    std::filesystem::remove_all(made.dir);
}
BENCHMARK(BM_FindMissingIcons)->Unit(benchmark::kMillisecond);

}  // namespace
