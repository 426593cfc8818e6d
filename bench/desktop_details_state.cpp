// One item's details state on a 10,000-item vault with the reuse counts of the last load
// given, as opening or refreshing the details pane builds it; target under 2 ms.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench_vault.hpp"
#include "command/details/details_state.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/security/vault_security.hpp"

namespace kestrava::command::details {
namespace {

// Logins, one in eight sharing one of fifty passwords, one in ten weak.
vault::Item generated_item(std::uint32_t i, std::mt19937& rng) {
    vault::Login login;
    login.username = vault::SecretString("user" + std::to_string(i) + "@example.com");
    std::string password;
    if (i % 8 == 0) {
        password = "shared-password-" + std::to_string(rng() % 50) + "-Xy!z";
    } else if (i % 10 == 1) {
        password = "pass" + std::to_string(rng() % 100);
    } else {
        for (int k = 0; k < 20; ++k) password.push_back(static_cast<char>('!' + rng() % 90));
    }
    login.password = vault::SecretString(password);
    login.urls.push_back(vault::SecretString("https://site" + std::to_string(i) + ".example"));
    vault::Item item = vault::new_item(std::move(login), 1'700'000'000'000 + i);
    item.title = vault::SecretString("Site " + std::to_string(i));
    item.notes = vault::SecretString("notes of " + std::to_string(i));
    item.tags.push_back(vault::SecretString("work"));
    return item;
}

void BM_DetailsState(benchmark::State& bench) {
    i18n::set_current_locale("en");
    std::mt19937 rng(7);
    std::vector<vault::Item> items;
    items.reserve(10'000);
    for (std::uint32_t i = 0; i < 10'000; ++i) items.push_back(generated_item(i, rng));
    const vault::ItemId shown = items[8].id;  // a reused password
    auto made = bench::make_bench_vault(items);
    items.clear();
    const auto live = vault::list_unarchived_items(made.vault);
    const auto views = vault::security_item_views(live);
    const vault::ReuseIndex reuse =
        vault::count_password_reuse(vault::load_security_state(made.vault).salt, views);
    const StateInputs inputs{.now = 1'760'000'000'000, .reuse = &reuse};
    for (auto _ : bench) {
        auto state = details_state(made.vault, shown, std::nullopt, {}, inputs);
        if (!state || state->notices.empty()) bench.SkipWithError("no state");
        benchmark::DoNotOptimize(state);
    }
    std::filesystem::remove_all(made.dir);
}
BENCHMARK(BM_DetailsState)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrava::command::details

BENCHMARK_MAIN();
