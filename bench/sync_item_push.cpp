// Preparing the first push after an import: every item new and personal, so each one gets a
// fresh key, the account's grant (wrapped and signed), a sealed text and a signed version. The
// key ring is built once per push, as the push does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "bench_vault.hpp"
#include "kestrava/sync/engine/item_push.hpp"
#include "kestrava/vault/crypto/keys.hpp"

namespace {

using namespace kestrava;

std::vector<vault::Item> logins(int n) {
    std::vector<vault::Item> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        vault::Login login;
        login.username = vault::SecretString("user" + std::to_string(i) + "@example.com");
        login.password = vault::SecretString("correct-horse-" + std::to_string(i));
        login.urls.push_back(vault::SecretString("https://site" + std::to_string(i) + ".example/login"));
        vault::Item item = vault::new_item(vault::ItemContent(std::move(login)), 1700000000000 + i);
        item.title = vault::SecretString("Site " + std::to_string(i));
        out.push_back(std::move(item));
    }
    return out;
}

void BM_PrepareNewItems(benchmark::State& state) {
    const auto items = logins(static_cast<int>(state.range(0)));
    auto made = bench::make_bench_vault(items);
    // The benchmark vault's row carries no public keys; the ring trusts the account's own.
    made.vault.account.signing_public_key = made.keyset.signing_key.public_key();
    made.vault.account.encryption_public_key = vault::x25519_public_key(made.keyset.encryption_key);
    for (auto _ : state) {
        auto ring = sync::load_space_keys(made.vault);
        if (!ring) std::abort();
        // As the push prepares them: in batches, the sealing spread over worker threads.
        std::vector<vault::ItemId> ids;
        for (const auto& item : items) ids.push_back(item.id);
        std::size_t uploads = 0;
        for (std::size_t start = 0; start < ids.size(); start += 256) {
            const std::span batch(ids.data() + start, std::min<std::size_t>(256, ids.size() - start));
            for (auto& upload : sync::prepare_item_pushes(made.vault, *ring, batch, 1)) {
                if (!upload || !*upload) std::abort();
                ++uploads;
            }
        }
        benchmark::DoNotOptimize(uploads);
    }
    std::filesystem::remove_all(made.dir);
}
BENCHMARK(BM_PrepareNewItems)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
