// From Enter on the lock screen to the session's observers having run with the vault
// installed, on a 10,000-item vault with the default key-derivation costs, against the
// derivation alone with the same costs: the unlock may add at most 100 ms to it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <filesystem>
#include <string>

#include "account/account_state.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "locked/password_unlock.hpp"
#include "locked/read_ahead.hpp"
#include "session/session.hpp"

namespace {

using namespace kestrava;
using namespace kestrava::vault;
using namespace kestrava::vault::db;

constexpr int kItems = 10'000;
constexpr const char* kPassword = "bench password";

QCoreApplication& qt_app() {
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // static like the application itself; locals would dangle after the first call.
    static int argc = 1;
    static char name[] = "bench_desktop_lock_unlock";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

struct Fixture {
    std::filesystem::path dir;
    AccountKey account_key;
    AccountRow row;
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device;
    std::shared_ptr<account::AccountState> state;
};

Fixture& fixture() {
    // Built once, on whichever benchmark asks first, and never deleted, so references to it stay
    // valid until the process ends. The build happens before the measuring loops and is not timed.
    static Fixture* f = [] {
        auto* f = new Fixture;
        f->dir =
            std::filesystem::temp_directory_path() / ("kestrava-bench-lock-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f->dir);
        // A fixed pattern (3, 4, 5 and so on) that differs from byte to byte and is the same in
        // every run.
        for (std::size_t i = 0; i < f->account_key.size(); ++i)
            f->account_key[i] = static_cast<std::uint8_t>(i + 3);
        // A reference, so what is filled in here is what the benchmarks later read from the
        // fixture. The id and salt have to be set before the derivation below, because the key
        // depends on both.
        AccountRow& row = f->row;
        row.email = "bench@example.com";
        row.id.fill(0xa1);
        row.device_id.fill(0xd1);
        row.salt.fill(0x5a);
        // These must equal the costs used for the derivation below. A row with other costs would
        // lead an unlock to a different key, which could not open the sealed keyset.
        row.kdf_memory_kib = kDefaultKdfParams.memory_kib;
        row.kdf_iterations = kDefaultKdfParams.iterations;
        row.kdf_parallelism = kDefaultKdfParams.parallelism;
        row.keyset_version = 1;
        Key unlock =
            unlock_with_master_password(kPassword, f->account_key, row.id, row.salt, kDefaultKdfParams)
                ->account_unlock_key;
        Keyset keyset = *generate_keyset();
        // The keyset is sealed for this account id and for version 1, the same values the row
        // carries. Change the version in one place and it has to change in the other.
        auto sealed = *seal_keyset(keyset, unlock, row.id, 1);
        row.keyset_nonce = sealed.nonce;
        row.keyset_ciphertext = sealed.ciphertext;
        // Both public keys come from the keyset that was just sealed, so the row and the sealed
        // half describe one and the same account.
        row.encryption_public_key = x25519_public_key(keyset.encryption_key);
        row.signing_public_key = keyset.signing_key.public_key();
        const auto path = f->dir / "vault.sqlite";
        if (!create_vault_file(path)) std::abort();
        {
            // The open vault and its items live only inside these braces. The vault is closed
            // before the account state is made and before a benchmark opens the file for itself.
            auto v = create_vault_schema(path, row, keyset);
            if (!v) std::abort();
            std::vector<Item> items;
            for (int n = 0; n < kItems; ++n) {
                Login login;
                login.username = SecretString("user" + std::to_string(n) + "@example.com");
                // Multiplying by 7919 gives every login a different password: item 2 gets 15838,
                // and the largest, 9999, gets 79182081, which still fits an int.
                login.password = SecretString("Correct-Horse-" + std::to_string(n * 7919));
                Item item = vault::new_item(std::move(login), 1700000000000 + n);
                item.title = SecretString("Site " + std::to_string(n));
                items.push_back(std::move(item));
            }
            if (!save_items(*v, items, std::nullopt)) std::abort();
        }
        f->state = std::make_shared<account::AccountState>(f->dir, settings::PasswordEvery::TwoWeeks,
                                                           f->enclave, f->device);
        std::array<std::uint8_t, 32> device_key{};
        // The password unlock is handed only the state and the password, so the account key, the
        // derivation's other secret, has to be found through the state's device secrets.
        if (!account::save_device_secrets(f->state->device_secrets, f->account_key.span(), device_key,
                                          std::nullopt)) {
            std::abort();
        }
        return f;
    }();
    return *f;
}

void BM_DerivationAlone(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto keys =
            unlock_with_master_password(kPassword, f.account_key, f.row.id, f.row.salt, kDefaultKdfParams);
        benchmark::DoNotOptimize(keys);
    }
}

void BM_EnterToSessionObservers(benchmark::State& state) {
    auto& f = fixture();
    auto& app = qt_app();
    // One pool for the whole run, so its threads can be reused between iterations. Its destructor
    // waits for tasks still running.
    QThreadPool pool;
    for (auto _ : state) {
        state.PauseTiming();
        // New globals for every iteration, so the observer starts from a session without a vault
        // and an earlier unlock cannot satisfy it.
        globals::Globals globals;
        session::start_session(globals);
        globals.set(session::LastActivity{});
        globals.set(session::LockPolicy{});
        bool observed = false;
        // The signal carries the name of the global that changed, and the vault is checked as
        // well, so neither another global nor a session published without a vault ends the wait.
        // This flag is the end of the measured time.
        QObject::connect(&globals, &globals::Globals::changed, &globals, [&](const QString& name) {
            if (name == "kestrava::session::Session" && session::current_session(globals).vault)
                observed = true;
        });
        state.ResumeTiming();
        locked::start_password_unlock(pool, f.state, SecretString(kPassword),
                                      [&](locked::UnlockOutcome outcome) {
                                          // A failed unlock publishes no vault, so the flag is set
                                          // by hand here; otherwise the loop below would wait for
                                          // ever.
                                          if (!outcome) {
                                              state.SkipWithError("the unlock failed");
                                              observed = true;
                                              return;
                                          }
                                          session::adopt_account_items(globals, std::move(*outcome));
                                      });
        while (!observed) app.processEvents(QEventLoop::WaitForMoreEvents);
        // From here on the work is cleanup: the session is locked and its pending events are
        // delivered while the globals still exist.
        state.PauseTiming();
        session::lock_session(globals);
        app.processEvents();
        state.ResumeTiming();
    }
}

// Everything of the unlock but the derivation: open, unlock with the derived key, read ahead,
// adopt and publish.
void BM_UnlockWithoutDerivation(benchmark::State& state) {
    auto& f = fixture();
    auto& app = qt_app();
    // Derived once, before the loop, so that none of the iterations pays for it.
    const Key unlock =
        unlock_with_master_password(kPassword, f.account_key, f.row.id, f.row.salt, kDefaultKdfParams)
            ->account_unlock_key;
    for (auto _ : state) {
        state.PauseTiming();
        globals::Globals globals;
        session::start_session(globals);
        globals.set(session::LastActivity{});
        globals.set(session::LockPolicy{});
        state.ResumeTiming();
        auto v = open_vault_database(f.dir / "vault.sqlite");
        if (!v || !unlock_vault(*v, unlock)) state.SkipWithError("the unlock failed");
        // This has to come before the adoption, which moves the vault out of the local variable.
        locked::read_vault_ahead(*v);
        session::adopt_account_items(globals, std::move(*v));
        // Runs what the adoption queued while the clock is still going, so that the publication is
        // part of the result.
        app.processEvents();
        state.PauseTiming();
        session::lock_session(globals);
        app.processEvents();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_UnlockWithoutDerivation)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DerivationAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The main thread mostly sleeps in the event loop while the pool works. By default the library
// reports that thread's CPU time, which would miss the wait, so wall time is used for all three to
// keep them comparable.
BENCHMARK(BM_EnterToSessionObservers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
