// Two devices of one account, each with its own data folder, against the stand-in: a change
// saved on one reaches the other's vault through the signals socket, with nothing done there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "account/device_secrets.hpp"
#include "account_server_fixture.hpp"
#include "command_test_support.hpp"
#include "crash/report_message.hpp"
#include "globals/app_globals.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "session/session.hpp"
#include "startup/sync_start.hpp"
#include "syncing/sync_run.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::syncing::testing {
namespace {

using namespace std::chrono_literals;
using account::testing::wait_until;

// A signed-in copy of the application: its globals with syncing wired as at start-up.
std::unique_ptr<app::Globals> signed_in_application(std::shared_ptr<account::AccountState> state) {
    auto globals = std::make_unique<app::Globals>();
    session::start_session(*globals);
    globals->set(session::LastActivity{std::chrono::seconds(1000)});
    globals->set(session::LockPolicy{});
    globals->set(account::Accounts{std::move(state)});
    // Any run that applies changes counts as unsignalled unless a signal or connection asked for it.
    startup::start_syncing(*globals, SyncTiming{20ms, 400ms, 0s});
    return globals;
}

class TwoDevices : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        crash::set_message_sink([this](std::string_view message, std::string_view) {
            std::lock_guard lock(reports_mutex);
            reports.emplace_back(message);
        });
        // Device B: a second device of the account in a data folder of its own.
        set_up_computer(device_b, "desk");
        if (HasFatalFailure()) return;
        state_b = device_b.state;
        a = signed_in_application(state);
        b = signed_in_application(state_b);
        auto held = vault.take();
        auto open_b = device_b.vault.take();
        ASSERT_TRUE(held && open_b);
        session::adopt_account_items(*b, std::move(*open_b));
        session::adopt_account_items(*a, std::move(*held));
    }
    void TearDown() override {
        for (auto* g : {a.get(), b.get()})
            if (g) session::lock_session(*g);
        QCoreApplication::processEvents();
        a.reset();
        b.reset();
        crash::set_message_sink({});
    }
    static bool idle_synced(const app::Globals& g) {
        return syncing_snapshot(g).status == SyncStatus::Synced && g.get<Syncing>().run == RunState::Idle;
    }

    account::testing::Computer device_b;
    std::shared_ptr<account::AccountState> state_b;
    std::unique_ptr<app::Globals> a, b;
    std::mutex reports_mutex;
    std::vector<std::string> reports;
};

TEST_F(TwoDevices, AnItemSavedOnOneShowsOnTheOtherWithinMoments) {
    ASSERT_TRUE(wait_until([&] { return idle_synced(*a) && idle_synced(*b); }));
    ASSERT_TRUE(wait_until([&] { return standin->signal_sockets().size() == 2u; }));

    const auto item = testing_support::login_item(9, "Mail", "ana");
    auto on_a = session::current_session(*a).vault;
    ASSERT_TRUE(on_a->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
    const auto saved = std::chrono::steady_clock::now();
    const auto on_b = session::current_session(*b).vault;
    const auto arrived = [&] {
        return on_b
            ->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_live_item(v, item.id); })
            .has_value();
    };
    ASSERT_TRUE(wait_until(arrived));
    EXPECT_LT(std::chrono::steady_clock::now() - saved, 5s);
    ASSERT_TRUE(wait_until([&] { return idle_synced(*b); }));
    std::lock_guard lock(reports_mutex);
    for (const auto& r : reports) EXPECT_NE(r, kUnsignalledMessage);
}

// Something on the signals socket sends "sync" without pause (here 200 frames a second for two
// seconds): the runs it asks for coalesce, at most one after each quiet gap, and the device
// still follows a change made meanwhile.
TEST_F(TwoDevices, AFloodOfSignalsRunsAtMostOnePassPerQuietGap) {
    ASSERT_TRUE(wait_until([&] { return idle_synced(*a) && idle_synced(*b); }));
    ASSERT_TRUE(wait_until([&] { return standin->signal_sockets().size() == 2u; }));
    constexpr auto kGap = 250ms;
    constexpr auto kFlood = 2000ms;
    auto& services = b->get<Syncing>().services;
    services.timing.quiet_gap = kGap;
    int runs = 0;
    services.start_run = [&runs, real = services.start_run](const RunStart& start) {
        ++runs;
        real(start);
    };
    const auto item = testing_support::login_item(11, "Mail", "ana");
    QElapsedTimer flood;
    flood.start();
    bool saved = false;
    while (flood.elapsed() < kFlood.count()) {
        standin->send_signal_frames(2);
        if (!saved && flood.elapsed() > kFlood.count() / 2) {
            auto on_a = session::current_session(*a).vault;
            ASSERT_TRUE(on_a->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); }));
            saved = true;
        }
        // Ten milliseconds between two sends: the flood's own pace, not a wait for anything.
        QElapsedTimer step;
        step.start();
        while (step.elapsed() < 10) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const int flooded = runs;
    EXPECT_LE(flooded, int(kFlood / kGap) + 2);
    EXPECT_GE(flooded, 2) << "the signals still ask for runs";
    const auto on_b = session::current_session(*b).vault;
    ASSERT_TRUE(wait_until([&] {
        return on_b->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_live_item(v, item.id); })
            .has_value();
    }));
}

}  // namespace
}  // namespace kestrava::syncing::testing
