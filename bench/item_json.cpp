// Writing and reading back 10,000 typical logins through the stored text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kestrava/vault/item/item_json.hpp"

namespace {

using namespace kestrava::vault;

std::vector<Item> typical_logins(std::size_t n) {
    std::vector<Item> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Login login;
        login.username = SecretString("user" + std::to_string(i) + "@example.com");
        login.password = "Xk3#pL9q!vR2-mT7zW4e";
        login.urls.push_back(SecretString("https://login.site" + std::to_string(i) + ".example/signin"));
        if (i % 4 == 0) {
            login.totp = TotpRecord{.secret = SecretBytes(20, 0x5a)};
        }
        login.previous_passwords.push_back(PreviousPassword{"old-password-1", 1700000000000});
        login.password_recipe = PasswordRecipe{};
        Item item = new_item(std::move(login), 1700000000000 + static_cast<std::int64_t>(i));
        item.title = SecretString("Site " + std::to_string(i));
        item.notes = "Recovery questions are in the safe.";
        item.tags.push_back("work");
        items.push_back(std::move(item));
    }
    return items;
}

void BM_WriteAndReadTenThousandLogins(benchmark::State& state) {
    const std::vector<Item> items = typical_logins(10'000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const Item& item : items) {
            auto text = write_item_json(item);
            if (!text) state.SkipWithError("write failed");
            bytes += text->size();
            auto back = read_item_json(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
            if (!back) state.SkipWithError("read failed");
            benchmark::DoNotOptimize(back);
        }
    }
    state.counters["bytes_per_item"] = static_cast<double>(bytes) / static_cast<double>(items.size());
}
BENCHMARK(BM_WriteAndReadTenThousandLogins)->Unit(benchmark::kMillisecond);

void BM_WriteTenThousandLogins(benchmark::State& state) {
    const std::vector<Item> items = typical_logins(10'000);
    for (auto _ : state) {
        for (const Item& item : items) benchmark::DoNotOptimize(write_item_json(item));
    }
}
BENCHMARK(BM_WriteTenThousandLogins)->Unit(benchmark::kMillisecond);

void BM_ContentTextTenThousandLogins(benchmark::State& state) {
    const std::vector<Item> items = typical_logins(10'000);
    for (auto _ : state) {
        for (const Item& item : items) benchmark::DoNotOptimize(item_to_json(item));
    }
}
BENCHMARK(BM_ContentTextTenThousandLogins)->Unit(benchmark::kMillisecond);

}  // namespace
