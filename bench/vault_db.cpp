// Vault database: saving 10,000 items (one transaction each, and all in one), and opening
// the vault and reading every item back (cold cache, then warm).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"

namespace {

using namespace kestrava::vault;
using namespace kestrava::vault::db;

constexpr int kItems = 10'000;
constexpr KdfParams kBenchKdf{8, 1, 1};

struct BenchAccount {
    AccountRow row;
    Keyset keyset;
    Key unlock_key;
};

const BenchAccount& account() {
    static const BenchAccount a = [] {
        BenchAccount a;
        a.row.email = "bench@example.com";
        a.row.id.fill(0xa1);
        a.row.device_id.fill(0xd1);
        a.row.kdf_memory_kib = kBenchKdf.memory_kib;
        a.row.kdf_iterations = kBenchKdf.iterations;
        a.row.kdf_parallelism = kBenchKdf.parallelism;
        a.row.keyset_version = 1;
        AccountKey account_key;
        a.unlock_key =
            unlock_with_master_password("bench", account_key, a.row.id, a.row.salt, kBenchKdf)->account_unlock_key;
        a.keyset = *generate_keyset();
        auto sealed = *seal_keyset(a.keyset, a.unlock_key, a.row.id, 1);
        a.row.keyset_nonce = sealed.nonce;
        a.row.keyset_ciphertext = sealed.ciphertext;
        a.row.encryption_public_key = x25519_public_key(a.keyset.encryption_key);
        a.row.signing_public_key = a.keyset.signing_key.public_key();
        return a;
    }();
    return a;
}

Item bench_item(int n) {
    Login login;
    login.username = SecretString("user" + std::to_string(n) + "@example.com");
    login.password = SecretString("Correct-Horse-" + std::to_string(n * 7919));
    login.urls.push_back(SecretString("https://site" + std::to_string(n) + ".example.com/login"));
    Item item = new_item(std::move(login), 1700000000000 + n);
    item.title = SecretString("Site " + std::to_string(n));
    item.notes = SecretString("Recovery hints and notes for site " + std::to_string(n));
    return item;
}

std::vector<Item> bench_items() {
    std::vector<Item> items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) items.push_back(bench_item(i));
    return items;
}

std::filesystem::path fresh_path() {
    static int counter = 0;
    auto p = std::filesystem::temp_directory_path() /
             ("kestrava-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sqlite");
    (void)remove_vault_file(p);
    return p;
}

OpenVault new_vault(const std::filesystem::path& p) {
    if (!create_vault_file(p)) std::abort();
    Keyset keyset = account().keyset;
    auto v = create_vault_schema(p, account().row, keyset);
    if (!v) std::abort();
    return std::move(*v);
}

void BM_SaveEachInItsOwnTransaction(benchmark::State& state) {
    const auto items = bench_items();
    for (auto _ : state) {
        state.PauseTiming();
        auto p = fresh_path();
        OpenVault v = new_vault(p);
        state.ResumeTiming();
        for (const Item& item : items) {
            if (!save_item(v, item)) state.SkipWithError("save failed");
        }
        state.PauseTiming();
        (void)remove_vault_file(p);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_SaveAllInOneTransaction(benchmark::State& state) {
    const auto items = bench_items();
    for (auto _ : state) {
        state.PauseTiming();
        auto p = fresh_path();
        OpenVault v = new_vault(p);
        state.ResumeTiming();
        if (!save_items(v, items, std::nullopt)) state.SkipWithError("save failed");
        state.PauseTiming();
        (void)remove_vault_file(p);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// One vault of 10,000 items shared by the reading benchmarks.
const std::filesystem::path& filled_vault() {
    static const std::filesystem::path p = [] {
        auto p = fresh_path();
        OpenVault v = new_vault(p);
        if (!save_items(v, bench_items(), std::nullopt)) std::abort();
        return p;
    }();
    return p;
}

// Opening the file, unlocking with the account-unlock key and listing every item with a
// cold cache: what the windows wait for after the password.
void BM_OpenUnlockAndReadAll(benchmark::State& state) {
    const auto& p = filled_vault();
    for (auto _ : state) {
        auto v = open_vault_database(p);
        if (!v || !unlock_vault(*v, account().unlock_key)) state.SkipWithError("open failed");
        auto items = list_items(*v, ItemFilter::Live);
        if (!items || items->size() != kItems) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// Listing again with every row cached.
void BM_ListWarm(benchmark::State& state) {
    auto v = open_vault_database(filled_vault());
    if (!v || !unlock_vault(*v, account().unlock_key) || !list_items(*v, ItemFilter::Live)) std::abort();
    for (auto _ : state) {
        auto items = list_items(*v, ItemFilter::Live);
        if (!items || items->size() != kItems) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(BM_SaveEachInItsOwnTransaction)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SaveAllInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenUnlockAndReadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListWarm)->Unit(benchmark::kMillisecond);

}  // namespace
