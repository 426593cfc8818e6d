// Writing and reading back 10,000 typical logins through the stored text.
#include "kestrava/vault/item/item_json.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_items.hpp"

namespace {

using namespace kestrava::vault;

using kestrava::bench::typical_logins;

// Times the conversion of 10,000 logins in four ways: written and read back, only read, only
// written, and turned into text by item_to_json. Each benchmark makes its logins before its loop,
// so that work stays out of the figures.
void BM_WriteAndReadTenThousandLogins(benchmark::State& state) {
    const std::vector<Item> items = typical_logins(10'000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Starts again on each pass, so the counter below describes one pass: 4,000,000 bytes
        // would give 400 per item.
        bytes = 0;
        for (const Item& item : items) {
            auto text = write_item_json(item);
            if (!text) state.SkipWithError("write failed");
            bytes += text->size();
            auto back =
                read_item_json(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
            if (!back) state.SkipWithError("read failed");
            benchmark::DoNotOptimize(back);
        }
    }
    state.counters["bytes_per_item"] = static_cast<double>(bytes) / static_cast<double>(items.size());
}
BENCHMARK(BM_WriteAndReadTenThousandLogins)->Unit(benchmark::kMillisecond);

// Reading alone, as a listing reads each opened row.
void BM_ReadTenThousandLogins(benchmark::State& state) {
    const std::vector<Item> items = typical_logins(10'000);
    std::vector<SecretBytes> texts;
    texts.reserve(items.size());
    // The texts are written ahead of the loop and kept, since the views read below only point into
    // them.
    for (const Item& item : items) texts.push_back(std::move(*write_item_json(item)));
    for (auto _ : state) {
        for (const SecretBytes& text : texts) {
            auto back =
                read_item_json(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
            if (!back) state.SkipWithError("read failed");
            benchmark::DoNotOptimize(back);
        }
    }
    // Lets the library report logins per second: 50 passes count as 500,000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_ReadTenThousandLogins)->Unit(benchmark::kMillisecond);

void BM_WriteTenThousandLogins(benchmark::State& state) {
    const std::vector<Item> items = typical_logins(10'000);
    for (auto _ : state) {
        // Each result is dropped at once, so freeing it is part of the time.
        for (const Item& item : items) benchmark::DoNotOptimize(write_item_json(item));
    }
}
BENCHMARK(BM_WriteTenThousandLogins)->Unit(benchmark::kMillisecond);

// The same loop as the write benchmark but through item_to_json, so the two figures can be
// compared directly.
void BM_ContentTextTenThousandLogins(benchmark::State& state) {
    const std::vector<Item> items = typical_logins(10'000);
    for (auto _ : state) {
        for (const Item& item : items) benchmark::DoNotOptimize(item_to_json(item));
    }
}
BENCHMARK(BM_ContentTextTenThousandLogins)->Unit(benchmark::kMillisecond);

}  // namespace
