// Building and fingerprinting the AutoFill identities of a vault of 10,000 logins, as every
// change of the session does (budget: 30 ms).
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

}  // namespace
