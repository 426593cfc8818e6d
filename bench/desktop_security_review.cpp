// The security review over a generated vault: every live item read, every password
// fingerprinted and checked, the findings filtered by the window's entries and grouped.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_vault.hpp"
#include "command/security_list/security_list.hpp"
#include "command/vault_snapshot.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/phone/dates.hpp"

namespace kestrava::command::security_list {
namespace {

// Logins (one in eight reusing a shared password, one in ten weak) and cards expiring around now.
vault::Item generated_item(std::uint32_t i, std::mt19937& rng) {
    // Items 19, 39, 59 and so on are cards: 500 of 10,000.
    if (i % 20 == 19) {
        vault::CreditCard card;
        card.number = vault::SecretString("4111111111111111");
        // Months 1 to 12 and years 2026 to 2028. Braced initialisers are evaluated left to right,
        // so the month always takes the first draw and the year the second.
        card.expiry = vault::CardExpiry{std::uint8_t(1 + rng() % 12), std::uint16_t(2026 + rng() % 3)};
        vault::Item item = vault::new_item(std::move(card), 1'700'000'000'000 + i);
        item.title = vault::SecretString("Card " + std::to_string(i));
        return item;
    }
    vault::Login login;
    login.username = vault::SecretString("user" + std::to_string(i) + "@example.com");
    std::string password;
    if (i % 8 == 0) {
        // Of 10,000 items 1,250 come here and share 50 passwords, about 25 logins each, which
        // gives the review real groups of reuse.
        password = "shared-password-" + std::to_string(rng() % 50) + "-Xy!z";
    } else if (i % 10 == 1) {
        // No multiple of 8 ends in 1, so this case never competes with the one above. With 100
        // possible values for 1,000 logins, the weak passwords repeat too.
        password = "pass" + std::to_string(rng() % 100);
    } else {
        // Twenty characters from '!' (33) to 'z' (122), so never a space or a control character.
        for (int k = 0; k < 20; ++k) password.push_back(static_cast<char>('!' + rng() % 90));
    }
    login.password = vault::SecretString(password);
    vault::Item item = vault::new_item(std::move(login), 1'700'000'000'000 + i);
    item.title = vault::SecretString("Site " + std::to_string(rng() % 100000));
    return item;
}

struct BenchVault {
    std::filesystem::path dir;
    std::shared_ptr<vault::db::SharedVault> shared = std::make_shared<vault::db::SharedVault>();
    vault::Keyset keyset;
    EntryMap entries;
};

BenchVault& bench_vault(std::uint32_t n) {
    // One vault per size, kept until the process ends. Both benchmarks ask for 10,000 and so share
    // one, and references to it stay valid.
    static std::map<std::uint32_t, std::unique_ptr<BenchVault>> vaults;
    auto& slot = vaults[n];
    if (slot) return *slot;
    slot = std::make_unique<BenchVault>();
    // A fixed seed gives the same passwords, titles and expiry dates in every run. Adding or
    // reordering a draw in the generator changes all items after it.
    std::mt19937 rng(7);
    std::vector<vault::Item> items;
    for (std::uint32_t i = 0; i < n; ++i) items.push_back(generated_item(i, rng));
    auto made = bench::make_bench_vault(items);
    for (const auto& item : items) {
        VaultEntry e = entry_from_item(item);
        e.can_edit = true;
        // Keyed by the ids of the very items that were stored, so no finding is dropped for want
        // of an entry.
        slot->entries[item.id] = std::move(e);
    }
    slot->dir = made.dir;
    // Kept because the benchmark after unlocking builds a new unlocked state from it in every
    // iteration.
    slot->keyset = made.keyset;
    slot->shared->install(std::move(made.vault));
    return *slot;
}

SecurityListDeps deps_for(BenchVault& bv) {
    SecurityListDeps deps;
    deps.vault = [&bv] { return bv.shared; };
    // Midnight on 21 December 2026 in milliseconds: day 20808 times 86,400,000 is
    // 1,797,811,200,000. With a fixed clock the number of expired and soon expiring cards does not
    // depend on the day of the run.
    const std::int64_t now = vault::days_from_civil(2026, 12, 21) * 86'400'000;
    deps.now = [now] { return now; };
    return deps;
}

// A review read again over an open vault (the window reloaded before).
void BM_LoadSecurityReview(benchmark::State& s) {
    BenchVault& bv = bench_vault(static_cast<std::uint32_t>(s.range(0)));
    SecurityList list(bv.entries, deps_for(bv));
    for (auto _ : s) {
        list.load();
        benchmark::DoNotOptimize(list.findings().data());
        // Each iteration overwrites the counters, so the last load is what gets reported. A
        // changed count means that the timing compares different work.
        s.counters["findings"] = static_cast<double>(list.findings().size());
        s.counters["rows"] = static_cast<double>(list.rows().size());
    }
}
BENCHMARK(BM_LoadSecurityReview)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The first review after unlocking: no item opened yet.
void BM_LoadSecurityReviewAfterUnlock(benchmark::State& s) {
    BenchVault& bv = bench_vault(static_cast<std::uint32_t>(s.range(0)));
    SecurityList list(bv.entries, deps_for(bv));
    for (auto _ : s) {
        s.PauseTiming();
        // Replaces the unlocked state with a new one, dropping whatever earlier loads had opened;
        // without it only the first iteration would be a first review. The keyset is copied
        // because making the state consumes it, and the original is needed again next time.
        bv.shared->with_slot([&](std::optional<vault::db::OpenVault>& v) {
            vault::Keyset copy = bv.keyset;
            v->state = vault::db::make_unlocked_state(std::move(copy), v->account.id);
        });
        s.ResumeTiming();
        list.load();
        benchmark::DoNotOptimize(list.findings().data());
    }
}
BENCHMARK(BM_LoadSecurityReviewAfterUnlock)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kestrava::command::security_list

BENCHMARK_MAIN();
