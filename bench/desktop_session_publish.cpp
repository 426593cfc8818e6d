// Saving 10,000 items in one transaction with no change hook, with the hook counting alone,
// and with the hook feeding the session's capacity-one signal: publication must stay cheap.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <string>

#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "session/session.hpp"

namespace {

using namespace kestrava;
using namespace kestrava::vault;
using namespace kestrava::vault::db;

constexpr int kItems = 10'000;

QCoreApplication& qt_app() {
    // Static because the application refers to these for its whole life.
    static int argc = 1;
    static char name[] = "bench_desktop_session_publish";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Returns the row and fills the caller's keyset with the secret half that belongs to it. The two
// are only usable together.
AccountRow bench_account(Keyset& keyset) {
    AccountRow row;
    row.email = "bench@example.com";
    row.id.fill(0xa1);
    row.device_id.fill(0xd1);
    // The lowest costs, since no derivation is timed in these benchmarks. They have to match the
    // parameters given to the derivation below.
    row.kdf_memory_kib = 8;
    row.kdf_iterations = 1;
    row.kdf_parallelism = 1;
    row.keyset_version = 1;
    AccountKey account_key;
    Key unlock = unlock_with_master_password("bench", account_key, row.id, row.salt, KdfParams{8, 1, 1})
                     ->account_unlock_key;
    keyset = *generate_keyset();
    auto sealed = *seal_keyset(keyset, unlock, row.id, 1);
    row.keyset_nonce = sealed.nonce;
    row.keyset_ciphertext = sealed.ciphertext;
    row.encryption_public_key = x25519_public_key(keyset.encryption_key);
    row.signing_public_key = keyset.signing_key.public_key();
    return row;
}

const std::vector<Item>& bench_items() {
    // Made once, so all iterations and all three hook settings save identical items under
    // identical ids.
    static const std::vector<Item> items = [] {
        std::vector<Item> all;
        for (int n = 0; n < kItems; ++n) {
            Login login;
            login.username = SecretString("user" + std::to_string(n) + "@example.com");
            login.password = SecretString("Correct-Horse-" + std::to_string(n * 7919));
            Item item = vault::new_item(std::move(login), 1700000000000 + n);
            item.title = SecretString("Site " + std::to_string(n));
            all.push_back(std::move(item));
        }
        return all;
    }();
    return items;
}

OpenVault new_vault(const std::filesystem::path& p) {
    (void)remove_vault_file(p);
    static Keyset keyset;
    // The order of these two statics matters: initialising the row fills the keyset, which must
    // already exist. Both happen on the first call only, and later vaults belong to the same
    // account.
    static const AccountRow row = bench_account(keyset);
    if (!create_vault_file(p)) std::abort();
    // Every vault is created from a copy, so the shared keyset stays as it was generated.
    Keyset copy = keyset;
    auto v = create_vault_schema(p, row, copy);
    if (!v) std::abort();
    return std::move(*v);
}

std::filesystem::path bench_path() {
    // The process id in the name keeps two runs at the same time from deleting each other's file.
    return std::filesystem::temp_directory_path() /
           ("kestrava-bench-session-" + std::to_string(::getpid()) + ".sqlite");
}

// None takes the hook off the connection, CounterOnly leaves the connection as the vault's
// creation returned it, and SessionListener hands the vault to a session.
enum class Hook { None, CounterOnly, SessionListener };

void save_all(benchmark::State& state, Hook hook) {
    // The application has to exist before events can be processed below.
    qt_app();
    const auto& items = bench_items();
    const auto path = bench_path();
    for (auto _ : state) {
        state.PauseTiming();
        globals::Globals globals;
        session::start_session(globals);
        globals.set(session::LastActivity{});
        globals.set(session::LockPolicy{});
        // A new, empty vault each time. Saving the same ids into the previous one would measure
        // updates from the second iteration on, not inserts.
        OpenVault v = new_vault(path);
        // SQLite keeps one update hook per connection, and a null callback removes it.
        if (hook == Hook::None) sqlite3_update_hook(v.connection.handle(), nullptr, nullptr);
        std::shared_ptr<SharedVault> shared;
        if (hook == Hook::SessionListener) {
            // The vault moves into the session, and the shared handle is then read back from
            // there. The other settings install it in a handle that no session knows. The save
            // itself goes through the same call in either case, so the difference in time is the
            // listener's.
            session::adopt_account_items(globals, std::move(v));
            shared = session::current_session(globals).vault;
        } else {
            shared = std::make_shared<SharedVault>();
            shared->install(std::move(v));
        }
        state.ResumeTiming();
        // The only timed step.
        auto saved =
            shared->with_unlocked([&](OpenVault& open) { return save_items(open, items, std::nullopt); });
        if (!saved) state.SkipWithError("save failed");
        state.PauseTiming();
        QCoreApplication::processEvents();  // the one waiting publication
        // Without the session this is the last reference, so the vault closes here, before the
        // next iteration removes its file.
        shared.reset();
        session::lock_session(globals);
        state.ResumeTiming();
    }
    (void)remove_vault_file(path);
    // Turns the time into items per second: 8 iterations count as 80,000 items.
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_SaveAllNoHook(benchmark::State& state) {
    save_all(state, Hook::None);
}
void BM_SaveAllHookCounting(benchmark::State& state) {
    save_all(state, Hook::CounterOnly);
}
void BM_SaveAllHookAndSessionListener(benchmark::State& state) {
    save_all(state, Hook::SessionListener);
}

// The hook's own cost per changed row, counter alone and with the session's listener (one
// atomic exchange once a wake-up waits); a save changes a few rows.
void row_changes(benchmark::State& state, bool listener) {
    qt_app();
    globals::Globals globals;
    session::start_session(globals);
    ChangeNotifier notifier;
    if (listener) {
        // The session's signal is looked up once and captured, so a row change costs the call to
        // it and no search through the globals.
        notifier.set_listener([changes = session::current_session(globals).changes] { changes->send(); });
    }
    // An item's row with its id, as the change hook reports it.
    const vault::ItemId id = vault::new_item_id();
    // No events are processed inside the loop, so the first wake-up stays pending and almost every
    // call measures the case where one is already waiting.
    for (auto _ : state) notifier.row_changed("items", id.bytes);
    // Reading the count keeps the compiler from dropping the counting as unused.
    benchmark::DoNotOptimize(notifier.count());
    // Delivers the pending wake-up while the globals are still alive.
    QCoreApplication::processEvents();
}
void BM_RowChangedCounterOnly(benchmark::State& state) {
    row_changes(state, false);
}
void BM_RowChangedWithSessionListener(benchmark::State& state) {
    row_changes(state, true);
}

BENCHMARK(BM_RowChangedCounterOnly);
BENCHMARK(BM_RowChangedWithSessionListener);
// Each iteration writes a whole vault, so the count is fixed at 8 and not left to the library. The
// three repetitions show how far the disk makes the results vary.
BENCHMARK(BM_SaveAllNoHook)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3);
BENCHMARK(BM_SaveAllHookCounting)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3);
BENCHMARK(BM_SaveAllHookAndSessionListener)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
