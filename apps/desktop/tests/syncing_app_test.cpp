// Syncing in the application against the stand-in: the session observer, the tick and the
// retries wired as at start-up, with short loop periods, on a harness account's vault.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <thread>

#include "account_server_fixture.hpp"
#include "command_test_support.hpp"
#include "command_view/command_window.hpp"
#include "command_view/result_view.hpp"
#include "globals/app_globals.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "row_reads.hpp"
#include "session/session.hpp"
#include "shell/shell_state.hpp"
#include "startup/sync_start.hpp"
#include "syncing/syncing.hpp"
#include "syncing_globals.hpp"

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
        // The tick and the retries alone: the listener's own runs (on connecting and on each
        // signal) are followed in syncing_two_devices_test.
        globals = syncing_globals(state, SyncTiming{20ms, kRetry, 10s});
        // Count the runs as they start, then start them as the application does.
        auto& services = globals->get<Syncing>().services;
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
    // This computer starts again from an empty vault of the account, as after a first sign-in.
    void start_from_an_empty_vault() {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(state->vault_path.string() + suffix);
        ASSERT_TRUE(vault::db::create_vault_file(state->vault_path));
        vault::Keyset keyset = acc.keyset;
        auto open = vault::db::create_vault_schema(state->vault_path, row_of(acc), keyset);
        ASSERT_TRUE(open) << open.error().message();
        first_vault = std::move(*open);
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

    std::unique_ptr<globals::Globals> globals;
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

// A run's start and end on the main thread read nothing of the vault there: the pending count
// and the spare-key lists are read on the run's thread, no cursor is read once a run has ended
// well, and the tick counts nothing while a run goes. (The main thread waited for the vault
// behind a sync's pages and the window's reads at each run's end.) The count it shows is the vault's all the
// same, after a run that sent the change and after one that could not.
TEST_F(SyncInTheApp, ARunsEndReadsNothingOfTheVaultOnTheMainThread) {
    unlock();
    ASSERT_TRUE(wait_until([&] { return idle_with(SyncStatus::Synced); }));
    auto shared = session::current_session(*globals).vault;
    struct Case {
        const char* name;
        bool offline;
        SyncStatus ends;
        std::uint64_t pending;
    };
    const Case cases[] = {
        {"the change sent", false, SyncStatus::Synced, 0},
        {"the service gone", true, SyncStatus::Offline, 1},
    };
    int title = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = testing_support::login_item(60 + title++, c.name, "ana");
        ASSERT_TRUE(
            shared->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
        if (c.offline) standin.reset();
        const testing_support::RowReads reads(*shared);
        // The rows the main thread read by the time the run's end shows: the idle tick's own
        // count after it is not the run's.
        std::optional<int> landed;
        QObject context;
        QObject::connect(globals.get(), &globals::Globals::changed, &context, [&](const QString& name) {
            if (name == QLatin1String(Syncing::kGlobalName.data(), qsizetype(Syncing::kGlobalName.size())) &&
                !landed && view().status == c.ends)
                landed = reads.rows_here();
        });
        const int before = runs;
        request_sync(*globals);
        ASSERT_TRUE(wait_until([&] { return runs > before && idle_with(c.ends); }));
        ASSERT_TRUE(landed.has_value());
        EXPECT_EQ(*landed, 0) << "the main thread read the vault";
        EXPECT_GT(reads.rows(), 0) << "the run read it";
        EXPECT_EQ(view().pending, c.pending);
    }
}

// The idle tick counts the pending changes on another thread: the main thread read the vault at
// every tick, and waited there behind whoever held it (the window's reads after a first sync).
// A change saved while another thread holds the vault still reaches the service once it is let
// go, and the main thread keeps turning meanwhile.
TEST_F(SyncInTheApp, TheIdleTickCountsAwayFromTheMainThreadAndWaitsForNoHolder) {
    unlock();
    ASSERT_TRUE(wait_until([&] { return idle_with(SyncStatus::Synced); }));
    auto shared = session::current_session(*globals).vault;
    {
        const testing_support::RowReads reads(*shared);
        ASSERT_TRUE(wait_until([&] { return reads.rows() >= 3; })) << "the ticks counted nothing";
        EXPECT_EQ(reads.rows_here(), 0) << "the tick read the vault on the main thread";
    }
    // Another thread holds the vault, saves an item and lets go once the main thread has
    // turned through several ticks (or it gives up).
    std::atomic<int> turns{0};
    std::atomic<bool> let_go{false};
    bool main_turned = false;
    std::thread holder([&] {
        const auto saved = shared->with_unlocked([&](vault::db::OpenVault& v) {
            auto written = vault::db::save_item(v, testing_support::login_item(80, "Held", "ana"));
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (turns.load() < 20 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            main_turned = turns.load() >= 20;
            return written;
        });
        EXPECT_TRUE(saved);
        let_go = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!let_go) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Turns of the main thread's loop a tick apart or more, so ticks came while held.
        if (timer.elapsed() >= 20) {
            ++turns;
            timer.restart();
        }
    }
    holder.join();
    EXPECT_TRUE(main_turned) << "the main thread waited for the vault";
    ASSERT_TRUE(wait_until([&] { return count("PUT", "v1/items/") == 1u && idle_with(SyncStatus::Synced); }))
        << "the change saved meanwhile was not sent";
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

TEST_F(SyncInTheApp, AFirstSyncAgainstASlowServiceShowsTheBlockUntilTheRunEndsThenTheItems) {
    // The account's item, put on the service from this vault before it starts again empty.
    unlock();
    ASSERT_TRUE(wait_until([&] { return idle_with(SyncStatus::Synced); }));
    auto shared = session::current_session(*globals).vault;
    ASSERT_TRUE(shared->with_unlocked([&](vault::db::OpenVault& v) {
        return vault::db::save_item(v, testing_support::login_item(7, "Mail", "ana"));
    }));
    ASSERT_TRUE(wait_until([&] { return count("PUT", "v1/items/") == 1u && idle_with(SyncStatus::Synced); }));
    session::lock_session(*globals);
    shared.reset();
    start_from_an_empty_vault();

    // The pull's answer waits at the service until the test lets it go: a delay of fixed length
    // ran out before the window was up on a loaded machine.
    standin::ScriptedAnswer slow;
    slow.method = "GET";
    slow.path = "v1/sync";
    slow.hold = "first-pull";
    standin->script(slow);
    const std::size_t pulls_before = count("GET", "v1/sync");
    i18n::set_current_locale("en");
    globals->set(shell::Pinned{false});
    unlock();
    command_view::CommandWindow window(*globals);
    window.resize(800, 540);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto titles = [&] {
        std::vector<std::string> out;
        auto* model = window.list()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (auto t = model->index(row, 0).data().toString(); !t.isEmpty()) out.push_back(t.toStdString());
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return count("GET", "v1/sync") > pulls_before; },
                           {"the pull to reach the service"}));
    run_for(1000ms);
    EXPECT_EQ(view().status, SyncStatus::Syncing);
    EXPECT_TRUE(window.state().list.first_sync);
    EXPECT_TRUE(window.list()->first_sync_shown());
    EXPECT_TRUE(titles().empty());

    standin->release("first-pull");
    ASSERT_TRUE(wait_until([&] { return idle_with(SyncStatus::Synced); }));
    ASSERT_TRUE(wait_until([&] { return !window.list()->first_sync_shown(); }));
    EXPECT_FALSE(window.state().list.first_sync);
    // The pulled item reaches the list by the window's own read of it, which may land a turn
    // after the run's end.
    const auto listed = [&] {
        const auto shown = titles();
        return std::find(shown.begin(), shown.end(), "Mail") != shown.end();
    };
    EXPECT_TRUE(wait_until(listed)) << titles().size() << " titles";
}

// One change of five that the service refuses for good, in two ways: the other four go out,
// every run still pulls, and from the tenth run on the status says that changes could not be
// sent and standard error names the one left, once; the vault keeps it, still queued.
TEST_F(SyncInTheApp, AChangeTheServiceRefusesForGoodStaysQueuedAndIsNamedWhileTheRestGoesOut) {
    unlock();
    ASSERT_TRUE(wait_until([&] { return idle_with(SyncStatus::Synced); }));
    std::vector<std::string> lines;
    globals->get<Syncing>().services.error_line = [&](std::string_view line) { lines.emplace_back(line); };
    struct Case {
        const char* name;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"refused with 403", 403, R"({"error":"forbidden"})"},
        {"an answer that does not check", 200, R"({"item":{"id":"not an item"}})"},
    };
    int title = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        auto shared = session::current_session(*globals).vault;
        std::vector<vault::Item> five;
        for (int i = 0; i < 5; ++i) five.push_back(testing_support::login_item(40 + title++, c.name, "ana"));
        standin->script(account::testing::scripted("PUT", "v1/items/" + vault::item_id_text(five[2].id),
                                                   c.status, c.body, 1000));
        ASSERT_TRUE(shared->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            for (const auto& item : five)
                if (auto saved = vault::db::save_item(v, item); !saved) return saved;
            return {};
        }));
        const auto pulls_before = count("GET", "v1/sync?");
        for (std::uint32_t n = 1; n <= kStuckRuns; ++n) {
            const int before = runs;
            request_sync(*globals);
            ASSERT_TRUE(wait_until([&] { return runs > before && idle_with(SyncStatus::Synced); }));
        }
        EXPECT_GE(count("GET", "v1/sync?") - pulls_before, std::size_t{kStuckRuns}) << "every run pulled";
        for (std::size_t i = 0; i < five.size(); ++i)
            EXPECT_EQ(standin->get("v1/items/" + vault::item_id_text(five[i].id), acc.device.token).status,
                      i == 2 ? 404 : 200)
                << i;
        EXPECT_EQ(view().unsent, 1u);
        std::vector<std::string> named;
        for (const auto& line : lines)
            if (line.starts_with("kestrava: sync: a change could not be sent: ")) named.push_back(line);
        ASSERT_EQ(named.size(), 1u);
        EXPECT_NE(named[0].find(vault::item_id_text(five[2].id)), std::string::npos) << named[0];
        EXPECT_TRUE(shared
                        ->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<bool> {
                            auto kept = vault::db::read_item(v, five[2].id);
                            if (!kept) return std::unexpected(kept.error());
                            return vault::db::has_pending(v, vault::db::PendingTarget::content(five[2].id));
                        })
                        .value_or(false));
        EXPECT_EQ(view().pending, 1u);
        // The next case's runs leave this one out.
        ASSERT_TRUE(shared->with_unlocked([&](vault::db::OpenVault& v) {
            return vault::db::remove_pending(v, vault::db::PendingTarget::content(five[2].id));
        }));
    }
}

}  // namespace
}  // namespace kestrava::syncing::testing
