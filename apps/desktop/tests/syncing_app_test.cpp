// Syncing in the application against the stand-in: the session observer, the tick and the
// retries wired as at start-up, with short loop periods, on a harness account's vault.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "account_server_fixture.hpp"
#include "command_test_support.hpp"
#include "globals/app_globals.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "session/session.hpp"
#include "startup/sync_start.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::syncing::testing {
namespace {

using namespace std::chrono_literals;
using account::testing::wait_until;

constexpr auto kRetry = 400ms;

class SyncInTheApp : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        globals = std::make_unique<app::Globals>();
        session::start_session(*globals);
        globals->set(session::LastActivity{std::chrono::seconds(1000)});
        globals->set(session::LockPolicy{});
        globals->set(account::Accounts{state});
        startup::start_syncing(*globals, SyncTiming{20ms, kRetry, 10s});
        // Count the runs as they start, then start them as the application does.
        auto& services = globals->get<Syncing>().services;
        // The tick and the retries alone: the listener's own runs (on connecting and on each
        // signal) are followed in syncing_two_devices_test.
        services.start_listener = nullptr;
        services.start_run = [this, real = services.start_run](const RunStart& start) {
            ++runs;
            real(start);
        };
        auto held = vault.take();
        ASSERT_TRUE(held);
        first_vault = std::move(*held);
    }
    void TearDown() override {
        if (globals) session::lock_session(*globals);
        QCoreApplication::processEvents();
        globals.reset();
    }

    void unlock() {
        if (first_vault) {
            session::adopt_account_items(*globals, std::move(*first_vault));
            first_vault.reset();
            return;
        }
        auto again = vault::db::open_vault_database(state->vault_path);
        ASSERT_TRUE(again);
        vault::Keyset keyset = acc.keyset;
        again->state = vault::db::make_unlocked_state(std::move(keyset), acc.id);
        session::adopt_account_items(*globals, std::move(*again));
    }
    SyncView view() const { return syncing_snapshot(*globals); }
    bool idle_with(SyncStatus status) const {
        return view().status == status && globals->get<Syncing>().run == RunState::Idle;
    }
    // Runs the main thread's loops for `period`.
    static void run_for(std::chrono::milliseconds period) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < period.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::unique_ptr<app::Globals> globals;
    std::optional<vault::db::OpenVault> first_vault;
    int runs = 0;
};

TEST_F(SyncInTheApp, UnlockingRunsOnePassAndASavedItemReachesTheServiceByItself) {
    unlock();
    // The run's end comes back through the main thread's events, so the first sync shows until then.
    EXPECT_TRUE(first_sync_showing(view()));
    ASSERT_TRUE(wait_until([&] { return idle_with(SyncStatus::Synced); }));
    EXPECT_FALSE(view().first_sync);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(count("GET", "v1/sync?"), 1u);
    EXPECT_TRUE(view().synced_at);
    run_for(200ms);
    EXPECT_EQ(runs, 1) << "nothing pending, nothing to run";

    const auto item = testing_support::login_item(7, "Mail", "ana");
    auto shared = session::current_session(*globals).vault;
    ASSERT_TRUE(
        shared->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
    ASSERT_TRUE(wait_until([&] { return count("PUT", "v1/items/") == 1u && idle_with(SyncStatus::Synced); }));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(view().pending, 0u);
}

TEST_F(SyncInTheApp, OfflineRetriesOncePerRetryPeriodLockedNoneAndUnlockingRunsOnce) {
    unlock();
    ASSERT_TRUE(wait_until([&] { return idle_with(SyncStatus::Synced); }));
    standin.reset();
    request_sync(*globals);
    ASSERT_TRUE(wait_until([&] { return idle_with(SyncStatus::Offline); }));
    const int before = runs;
    run_for(kRetry * 3 + kRetry / 2);
    EXPECT_GE(runs - before, 2);
    EXPECT_LE(runs - before, 4);
    EXPECT_EQ(view().status, SyncStatus::Offline);

    ASSERT_TRUE(wait_until([&] { return globals->get<Syncing>().run == RunState::Idle; }));
    session::lock_session(*globals);
    EXPECT_EQ(view(), SyncView{});
    const int locked = runs;
    run_for(kRetry * 2);
    request_sync(*globals);
    EXPECT_EQ(runs, locked) << "nothing runs while locked";

    unlock();
    EXPECT_EQ(runs, locked + 1);
    ASSERT_TRUE(wait_until([&] { return idle_with(SyncStatus::Offline); }));
}

}  // namespace
}  // namespace kestrava::syncing::testing
