// Building and fingerprinting the AutoFill identities of a vault of 10,000 logins, as every
// change of the session does (budget: 30 ms), as a list and packed per item as the application
// keeps them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kestrava/autofill/identities.hpp"

namespace {

std::vector<kestrava::vault::Item> logins(std::size_t count) {
    std::vector<kestrava::vault::Item> items(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto& item = items[i];
        item.id.bytes[0] = static_cast<std::uint8_t>(i);
        item.id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
        item.title = kestrava::vault::SecretString(std::string_view("Site " + std::to_string(i)));
        kestrava::vault::Login login;
        login.username =
            kestrava::vault::SecretString(std::string_view("user" + std::to_string(i) + "@example.com"));
        login.password = "secret";
        login.urls.emplace_back("https://www.site" + std::to_string(i % 2000) + ".example.com/login");
        login.urls.emplace_back("site" + std::to_string(i % 2000) + ".example.com");
        item.content = std::move(login);
    }
    return items;
}

void BM_IdentitiesOf10000Logins(benchmark::State& state) {
    const auto items = logins(10000);
    for (auto _ : state) {
        const auto identities = kestrava::autofill::build_identities(items);
        benchmark::DoNotOptimize(kestrava::autofill::identities_fingerprint(identities));
    }
}
BENCHMARK(BM_IdentitiesOf10000Logins)->Unit(benchmark::kMillisecond);

// The same as the application keeps them: each item's identities packed, then the fingerprint
// over the packed parts. `held_B_per_login` counts the packed blocks and their handles.
void BM_PackedIdentitiesOf10000Logins(benchmark::State& state) {
    const auto items = logins(10000);
    std::size_t held = 0;
    for (auto _ : state) {
        std::vector<kestrava::autofill::PackedPart> parts;
        parts.reserve(items.size());
        held = 0;
        for (const auto& item : items) {
            const kestrava::vault::Item* one = &item;
            parts.push_back(
                {item.id, kestrava::autofill::PackedIdentities(kestrava::autofill::build_identities(
                              std::span<const kestrava::vault::Item* const>(&one, 1)))});
            held += sizeof(kestrava::autofill::PackedIdentities) + parts.back().identities.bytes();
        }
        benchmark::DoNotOptimize(kestrava::autofill::identities_fingerprint_in_parts(parts));
    }
    state.counters["held_B_per_login"] = static_cast<double>(held) / static_cast<double>(items.size());
}
BENCHMARK(BM_PackedIdentitiesOf10000Logins)->Unit(benchmark::kMillisecond);

}  // namespace
