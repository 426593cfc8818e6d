// Vault database: saving 10,000 items (one transaction each, and all in one), and opening
// the vault and reading every item back (cold cache, then warm) for 10,000 and 100,000 items,
// on the calling thread alone and with threads lent to the listing; peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "lent_pool.hpp"

namespace {

using namespace kestrava::vault;
using namespace kestrava::vault::db;

// Times writing items to new vault files and reading them back from filled ones. One account,
// built on first use, serves every vault, so the unlock key that account() holds opens each file
// made here. The saving benchmarks make a new file per round with the clock stopped; the reading
// ones share one file per size through filled_vault(), which also fixes how many items a listing
// must return.
constexpr int kItems = 10'000;
constexpr int kManyItems = 100'000;
// Used once, in account(). The reading benchmarks unlock with the finished key, so no password
// derivation falls into their times.
constexpr KdfParams kBenchKdf{8, 1, 1};

// Keeps the stored row together with the opened keyset and the key that unlocks it. They belong
// together: the row holds this same keyset, sealed under unlock_key.
struct BenchAccount {
    AccountRow row;
    Keyset keyset;
    Key unlock_key;
};

// The static is built by the first call and shared from then on. That call comes from new_vault(),
// which runs before a timed loop or while the clock is paused, so making the keys is not measured.
const BenchAccount& account() {
    static const BenchAccount a = [] {
        BenchAccount a;
        a.row.email = "bench@example.com";
        // The id has to be set before the derivation and the sealing below, since both take it as
        // input.
        a.row.id.fill(0xa1);
        a.row.device_id.fill(0xd1);
        // The row must name the same settings that derive the key below; with others, the password
        // would lead to a different key.
        a.row.kdf_memory_kib = kBenchKdf.memory_kib;
        a.row.kdf_iterations = kBenchKdf.iterations;
        a.row.kdf_parallelism = kBenchKdf.parallelism;
        a.row.keyset_version = 1;
        AccountKey account_key;
        a.unlock_key = unlock_with_master_password("bench", account_key, a.row.id, a.row.salt, kBenchKdf)
                           ->account_unlock_key;
        a.keyset = *generate_keyset();
        // The last argument is the keyset version and has to match row.keyset_version.
        auto sealed = *seal_keyset(a.keyset, a.unlock_key, a.row.id, 1);
        a.row.keyset_nonce = sealed.nonce;
        a.row.keyset_ciphertext = sealed.ciphertext;
        a.row.encryption_public_key = x25519_public_key(a.keyset.encryption_key);
        a.row.signing_public_key = a.keyset.signing_key.public_key();
        return a;
    }();
    return a;
}

// All text follows from n, so equal numbers give equal contents and different numbers differ in
// every field. The product n * 7919 fits an int up to n = 271,181; the largest number used here is
// 99,999.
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

std::vector<Item> bench_items(int count = kItems) {
    std::vector<Item> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) items.push_back(bench_item(i));
    return items;
}

// Linux gives ru_maxrss in KiB, so 2,097,152 becomes 2,048 MiB. It is the highest value since the
// process started and never falls, so a benchmark's figure includes the peaks of those run before
// it.
double peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The second benchmark argument selects the runner: 1 lends threads, 0 gives an empty runner.
// Benchmarks registered without a second argument must not call this.
ParallelRunner runner_for(benchmark::State& state) {
    return state.range(1) ? ParallelRunner(kestrava::bench::run_on_lent_threads) : ParallelRunner();
}

// The process id separates runs going on at the same time, and the counter separates files within
// one run. A file left by an earlier process with the same id is removed first.
std::filesystem::path fresh_path() {
    static int counter = 0;
    auto p = std::filesystem::temp_directory_path() /
             ("kestrava-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sqlite");
    (void)remove_vault_file(p);
    return p;
}

OpenVault new_vault(const std::filesystem::path& p) {
    if (!create_vault_file(p)) std::abort();
    // account() returns a const reference, so the schema call gets a copy of the keyset and the
    // shared one stays as it is.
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
        // Each save_item call commits by itself, so this loop measures 10,000 commits where the
        // next benchmark has one per round.
        for (const Item& item : items) {
            if (!save_item(v, item)) state.SkipWithError("save failed");
        }
        state.PauseTiming();
        (void)remove_vault_file(p);
        state.ResumeTiming();
    }
    // Rounds times items per round, so the report shows items per second and the two saving
    // benchmarks can be compared.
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

// The vaults made for this run, removed when it ends.
struct MadeVaults {
    // The key is the number of items in the file.
    std::map<int, std::filesystem::path> paths;
    ~MadeVaults() {
        for (const auto& [count, p] : paths) (void)remove_vault_file(p);
    }
};

// One vault per size shared by the reading benchmarks, made once per run.
const std::filesystem::path& filled_vault(int count) {
    // Being static, it is destroyed at normal program exit, and that is when the files are
    // removed.
    static MadeVaults vaults;
    auto& made = vaults.paths;
    auto it = made.find(count);
    if (it == made.end()) {
        auto p = fresh_path();
        OpenVault v = new_vault(p);
        // In batches, so that making the file does not set the peak memory of the listings.
        for (int first = 0; first < count; first += kItems) {
            std::vector<Item> batch;
            // std::min cuts the last batch short when count is not a multiple of kItems: 25,000
            // would give batches of 10,000, 10,000 and 5,000.
            for (int i = first; i < std::min(count, first + kItems); ++i) batch.push_back(bench_item(i));
            if (!save_items(v, batch, std::nullopt)) std::abort();
        }
        // Entered only after every batch is saved. The vault used for filling closes at the end of
        // this block, before a benchmark opens the file.
        it = made.emplace(count, p).first;
    }
    // References into a std::map stay valid when other sizes are added later, so callers may hold
    // on to this one.
    return it->second;
}

// Opening the file, unlocking with the account-unlock key and listing every item with a
// cold cache: what the windows wait for after the password. Arguments: items, threads lent.
void BM_OpenUnlockAndReadAll(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const auto& p = filled_vault(count);
    const ParallelRunner runner = runner_for(state);
    for (auto _ : state) {
        auto v = open_vault_database(p);
        if (!v || !unlock_vault(*v, account().unlock_key)) state.SkipWithError("open failed");
        auto items = list_items(*v, ItemFilter::Live, runner);
        if (!items || items->size() != static_cast<std::size_t>(count)) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(items);
        // Locking (dropping the vault and the listing) is not part of the wait.
        state.PauseTiming();
        items = {};
        // std::expected has no reset, so assigning an error is what destroys the open vault. The
        // listing was dropped just before it.
        v = std::unexpected(VaultError(VaultErrorKind::Locked));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["threads"] = state.range(1) ? kestrava::bench::lent_threads() : 1;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// Listing again with every row cached.
void BM_ListWarm(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const ParallelRunner runner = runner_for(state);
    auto v = open_vault_database(filled_vault(count));
    // The listing here is not timed; it reads every row once, so that the loop starts with a
    // filled cache.
    if (!v || !unlock_vault(*v, account().unlock_key) || !list_items(*v, ItemFilter::Live, runner))
        std::abort();
    for (auto _ : state) {
        auto items = list_items(*v, ItemFilter::Live, runner);
        if (!items || items->size() != static_cast<std::size_t>(count)) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(items);
        // Freeing the listing is kept out of the time, as in the benchmark above.
        state.PauseTiming();
        items = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// The round count is fixed because each round writes a whole vault; left open, the library would
// choose the number itself.
BENCHMARK(BM_SaveEachInItsOwnTransaction)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SaveAllInOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
// Four argument pairs with five repetitions make 20 runs, and each is printed along with the
// aggregates. For kManyItems the file is filled in the first run and reused by the rest.
BENCHMARK(BM_OpenUnlockAndReadAll)
    ->ArgNames({"items", "lent"})
    ->Args({kItems, 0})
    ->Args({kItems, 1})
    ->Args({kManyItems, 0})
    ->Args({kManyItems, 1})
    ->Repetitions(5)
    ->ReportAggregatesOnly(false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListWarm)
    ->ArgNames({"items", "lent"})
    ->Args({kItems, 0})
    ->Args({kItems, 1})
    ->Args({kManyItems, 0})
    ->Args({kManyItems, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
