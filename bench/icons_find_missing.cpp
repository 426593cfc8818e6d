// The background icon look over a 10,000-login vault, half of whose icons are current: the
// looks after the first (the listing's entries cached), the current-icon test and the plan; and
// the first look after unlocking, which opens every item.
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

// The looks after the first: the listing's entries are cached.
void BM_FindMissingIcons(benchmark::State& state) {
    const auto items = logins();
    auto made = bench::make_bench_vault(items);
    if (!vault::icons::find_missing_icons(made.vault, kNow)) state.SkipWithError("the first look failed");
    for (auto _ : state) {
        auto plan = vault::icons::find_missing_icons(made.vault, kNow);
        if (!plan) state.SkipWithError("the look failed");
        benchmark::DoNotOptimize(plan);
    }
    std::filesystem::remove_all(made.dir);
}
BENCHMARK(BM_FindMissingIcons)->Unit(benchmark::kMillisecond);

// The first look after unlocking, which reads and opens every item once.
void BM_FirstLookAfterUnlock(benchmark::State& state) {
    const auto items = logins();
    for (auto _ : state) {
        state.PauseTiming();
        auto made = bench::make_bench_vault(items);
        state.ResumeTiming();
        auto plan = vault::icons::find_missing_icons(made.vault, kNow);
        if (!plan) state.SkipWithError("the look failed");
        benchmark::DoNotOptimize(plan);
        state.PauseTiming();
        std::filesystem::remove_all(made.dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstLookAfterUnlock)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
