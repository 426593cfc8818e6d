// The background icon look over a 10,000-login vault, half of whose icons are current: the
// looks after the first (the listing's entries cached), the current-icon test and the plan; and
// the first look after unlocking, which opens every item. And the look over 100,000 logins with a
// site each and no icon yet, every site to fetch: it holds the vault's lock while it runs; and
// one chunk of it as the fetcher asks for it (Release, load 4.9: 261 ms for the first chunk, 290
// ms halfway, against 811 ms for the whole look, which only tests ask for).
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench_vault.hpp"
#include "kestrava/vault/icons/icon_cache.hpp"

namespace {

using namespace kestrava;

constexpr int kItems = 10'000;
constexpr std::int64_t kNow = 1'800'000'000'000;

// `count` logins over `sites` sites; every other one with a current icon when `icons`.
std::vector<vault::Item> logins(int count = kItems, int sites = 2500, bool icons = true) {
    std::vector<vault::Item> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        vault::Login l;
        const std::string site = "site" + std::to_string(i % sites) + ".example";
        l.urls.push_back(vault::SecretString("https://" + site + "/login"));
        vault::Item item = vault::new_item(std::move(l), kNow - 1000);
        item.title = vault::SecretString("Login " + std::to_string(i));
        if (icons && i % 2 == 0)
            item.site_icon =
                vault::SiteIcon{site, "image/png", std::vector<std::uint8_t>(2048, 7), {}, kNow - 5000, 2};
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

// A look after the first over 100,000 logins, each with a site of its own and no icon.
void BM_FindMissingIconsEverySiteNew(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto items = logins(count, count, false);
    auto made = bench::make_bench_vault(items);
    if (!vault::icons::find_missing_icons(made.vault, kNow)) state.SkipWithError("the first look failed");
    for (auto _ : state) {
        auto plan = vault::icons::find_missing_icons(made.vault, kNow);
        if (!plan || plan->sites.size() != std::size_t(count)) state.SkipWithError("the look failed");
        benchmark::DoNotOptimize(plan);
    }
    std::filesystem::remove_all(made.dir);
}
BENCHMARK(BM_FindMissingIconsEverySiteNew)
    ->ArgName("logins")
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// One chunk of that vault as the fetcher asks for it: the first 256 sites not tried yet, the
// run having tried the first `tried` of them. Every chunk walks the whole vault.
void BM_FindMissingIconsOneChunk(benchmark::State& state) {
    constexpr int kCount = 100'000;
    const auto tried_count = static_cast<std::size_t>(state.range(0));
    const auto items = logins(kCount, kCount, false);
    auto made = bench::make_bench_vault(items);
    auto whole = vault::icons::find_missing_icons(made.vault, kNow);
    if (!whole) state.SkipWithError("the first look failed");
    std::set<std::string, std::less<>> tried;
    for (std::size_t i = 0; whole && i < tried_count; ++i) tried.insert(whole->sites[i]);
    const vault::icons::IconLook look{256, [&tried](std::string_view site) { return tried.contains(site); }};
    for (auto _ : state) {
        auto plan = vault::icons::find_missing_icons(made.vault, kNow, look);
        if (!plan || plan->sites.size() != 256) state.SkipWithError("the look failed");
        benchmark::DoNotOptimize(plan);
    }
    std::filesystem::remove_all(made.dir);
}
BENCHMARK(BM_FindMissingIconsOneChunk)
    ->ArgName("tried")
    ->Arg(0)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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
