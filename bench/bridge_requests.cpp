// One extension request end to end on a vault of 10,000 logins: read, dispatched under the
// vault's lock, written and sealed, for status, one item and a two-word search.
#include "bridge_bench.hpp"
#include "command/search_fold.hpp"

namespace {

using namespace kestrava;

// The read requests fold their searches as the application does.
bench::BridgeBench& fixture() {
    static bench::BridgeBench b;
    static const bool folded = [] {
        b.context.shortcut = {"Ctrl", "Shift", "\\"};
        b.context.fold = [](std::string_view text) { return command::fold_for_search(text); };
        return true;
    }();
    (void)folded;
    return b;
}

void BM_BridgeStatus(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) f.serve(R"({"id":1,"method":"status"})");
}

void BM_BridgeGetItem(benchmark::State& state) {
    auto& f = fixture();
    const std::string request =
        R"({"id":2,"method":"get_item","item":")" + vault::item_id_text(f.middle.id) + "\"}";
    for (auto _ : state) f.serve(request);
}

void BM_BridgeSearchTwoWords(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) f.serve(R"({"id":3,"method":"search","query":"site 99"})");
}

// The first search after the vault was unlocked or changed past what a publication names: the
// listing is built again from every item. Target under 50 ms; 45 ms on the 15-core machine at
// load 8 (56 ms when each website was parsed twice and every title lowered through ICU). About a
// quarter is reading each website once (the URL parser, then the public suffix list for its
// domain), a fifth reading the 10,000 rows.
void BM_BridgeSearchTwoWordsAfterAChange(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        bridge::clear_listing_cache(*f.context.listing);
        f.serve(R"({"id":3,"method":"search","query":"site 99"})");
    }
}

// The first search after one item changed and the change was published: that item is read
// again.
void BM_BridgeSearchTwoWordsAfterOneItemChanged(benchmark::State& state) {
    auto& f = fixture();
    f.serve(R"({"id":3,"method":"search","query":"site 99"})");
    for (auto _ : state) {
        state.PauseTiming();
        f.change_one_item();
        state.ResumeTiming();
        f.serve(R"({"id":3,"method":"search","query":"site 99"})");
    }
}

}  // namespace

BENCHMARK(BM_BridgeStatus)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeGetItem)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BridgeSearchTwoWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeSearchTwoWordsAfterAChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BridgeSearchTwoWordsAfterOneItemChanged)->Unit(benchmark::kMillisecond);
