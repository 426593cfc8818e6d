// Filling a page end to end on a vault of 10,000 logins: `fill` of one login and `suggest` for
// its page, each read, dispatched, written and sealed.
#include "bridge_bench.hpp"

namespace {

using namespace kestrava;

bench::BridgeBench& fill_bench() {
    static bench::BridgeBench b;
    return b;
}

std::string middle_page() {
    return std::string(std::get<vault::Login>(fill_bench().middle.content).urls.at(0).view());
}

void BM_BridgeFill(benchmark::State& state) {
    auto& b = fill_bench();
    const std::string request = R"({"id":1,"method":"fill","item":")" + vault::item_id_text(b.middle.id) +
                                R"(","url":")" + middle_page() + "\"}";
    for (auto _ : state) b.serve(request);
}

void BM_BridgeSuggest(benchmark::State& state) {
    auto& b = fill_bench();
    const std::string request = R"({"id":2,"method":"suggest","url":")" + middle_page() + "\"}";
    for (auto _ : state) b.serve(request);
}

// The first suggestion after the vault was unlocked or changed past what a publication names:
// the listing is built again from every item. Target under 50 ms; 43 ms on the 15-core machine
// at load 8 (56 ms before the listing read each website once).
void BM_BridgeSuggestAfterAChange(benchmark::State& state) {
    auto& b = fill_bench();
    const std::string request = R"({"id":2,"method":"suggest","url":")" + middle_page() + "\"}";
    for (auto _ : state) {
        bridge::clear_listing_cache(*b.context.listing);
        b.serve(request);
    }
}

// The first suggestion after one item changed and the change was published: that item is read
// again.
void BM_BridgeSuggestAfterOneItemChanged(benchmark::State& state) {
    auto& b = fill_bench();
    const std::string request = R"({"id":2,"method":"suggest","url":")" + middle_page() + "\"}";
    b.serve(request);
    for (auto _ : state) {
        state.PauseTiming();
        b.change_one_item();
        state.ResumeTiming();
        b.serve(request);
    }
}

}  // namespace

BENCHMARK(BM_BridgeFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeSuggest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeSuggestAfterAChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeSuggestAfterOneItemChanged)->Unit(benchmark::kMillisecond);
