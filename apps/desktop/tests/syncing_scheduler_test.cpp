// The tick, the session observer and the signals listener's events, with a fake clock and a
// fake listener; the tick is called directly, never waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "syncing_fixture.hpp"

namespace kestrava::syncing::testing {
namespace {

class SchedulerTest : public SyncRecordTest {
  protected:
    void tick() { tick_sync_scheduler(sync, memory); }
    TickMemory memory;
};

TEST_F(SchedulerTest, RefusedChangesLeftByARunStartNothingUntilAnotherChange) {
    pending = 2;
    request_sync(sync);
    end_run(success());
    ASSERT_EQ(sync.view.pending, 2u);
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(runs.size(), 1u);
    pending = 3;
    tick();
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_FALSE(runs[1].expect_changes);
}

TEST_F(SchedulerTest, AnOfflineRunIsRetriedThirtySecondsAfterTheLastAttempt) {
    request_sync(sync);
    end_run(offline());
    const MonoTime attempt = clock;
    pending = 1;  // a change 10 s later waits for the retry
    clock = attempt + 10s;
    tick();
    clock = attempt + 29s;
    tick();
    EXPECT_EQ(runs.size(), 1u);
    clock = attempt + 30s;
    tick();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[1].expect_changes);

    // Without any change the retries go on every 30 s.
    pending = 0;
    end_run(offline());
    clock += 30s;
    tick();
    EXPECT_EQ(runs.size(), 3u);
}

TEST_F(SchedulerTest, AClockGoingBackwardsIsNoRetry) {
    request_sync(sync);
    end_run(server("forbidden"));
    clock -= 60s;
    tick();
    EXPECT_EQ(runs.size(), 1u);
}

TEST_F(SchedulerTest, FailedWithoutALastAttemptRunsAtTheNextTick) {
    sync.status = SyncStatus::Failed;
    sync.view.status = SyncStatus::Failed;
    tick();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].expect_changes);
}

TEST_F(SchedulerTest, ARevokedDeviceNeverRunsAndStaysRevokedThroughALock) {
    request_sync(sync);
    end_run(server("device_revoked"));
    const SyncView revoked = sync.view;
    pending = 4;
    clock += 120s;
    tick();
    EXPECT_EQ(runs.size(), 1u);

    sync.listener = ListenerHandle{[this] { ++listener_aborts; }};
    vault_open = false;
    restart_sync_status(sync, false);
    EXPECT_EQ(sync.view, revoked);
    EXPECT_EQ(sync.status, SyncStatus::Revoked);
    EXPECT_EQ(listener_aborts, 1);
    vault_open = true;
    restart_sync_status(sync, true);
    EXPECT_EQ(runs.size(), 1u) << "the opening does not run over a revoked status";
}

// What the start-up keeps of a sign-out the service made: the first run told so keeps it, and
// from then on nothing runs, in this record and in a fresh one (the next start): a save, a
// lock and unlock, the tick, the listener's signals. The started recovery's notice goes with it.
TEST_F(SchedulerTest, ASignedOutComputerStaysRevokedAndRunsNothingAcrossSavesLocksAndStarts) {
    bool kept = false;
    int keeps = 0;
    const auto wire = [&](Syncing& record) {
        record.services.signed_out = [&] { return kept; };
        record.services.keep_signed_out = [&] {
            kept = true;
            ++keeps;
        };
    };
    wire(sync);
    restart_sync_status(sync, true);
    sync::SyncReport started;
    started.recovery = sync::PendingRecovery{{}, "2026-12-01T10:00:00Z", "2026-12-02T10:00:00Z"};
    end_run(success(started));
    ASSERT_TRUE(sync.view.recovery.has_value());
    request_sync(sync);
    end_run(server("device_revoked"));
    EXPECT_EQ(keeps, 1);
    EXPECT_EQ(sync.view.status, SyncStatus::Revoked);
    EXPECT_FALSE(sync.view.recovery.has_value()) << "the recovery can no longer be cancelled from here";

    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {"a save", [&] { request_sync(sync); }},
        {"the tick after a change",
         [&] {
             pending = 3;
             clock += 60s;
             tick();
         }},
        {"a signal",
         [&] {
             handle_listener_event(sync, {ListenerEvent::Kind::Signal, "", 0});
         }},
        {"a lock and an unlock",
         [&] {
             vault_open = false;
             restart_sync_status(sync, false);
             vault_open = true;
             restart_sync_status(sync, true);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto before = runs.size();
        step.run();
        EXPECT_EQ(runs.size(), before);
        EXPECT_EQ(sync.status, SyncStatus::Revoked);
        EXPECT_EQ(sync.view.status, SyncStatus::Revoked);
        EXPECT_FALSE(sync.view.recovery.has_value());
    }

    // The next start: a fresh record over the same kept mark.
    Syncing next;
    next.services = sync.services;
    wire(next);
    const auto before = runs.size();
    const int listeners = listener_starts;
    restart_sync_status(next, true);
    request_sync(next);
    EXPECT_EQ(runs.size(), before);
    EXPECT_EQ(listener_starts, listeners);
    EXPECT_EQ(next.view.status, SyncStatus::Revoked);
    EXPECT_EQ(keeps, 1);

    // Signing in again forgets it: the new account runs.
    kept = false;
    reset_sync_record(next);
    restart_sync_status(next, true);
    EXPECT_EQ(runs.size(), before + 1);
    EXPECT_EQ(next.view.status, SyncStatus::Syncing);
}

// One "device_revoked" is not taken for good: the service is asked again (a signed request, no
// sync) at the next start and once an hour; meanwhile nothing runs. A second "device_revoked"
// keeps it for good and nothing is asked again; an answer that knows the device lifts the mark,
// says so in the view and syncs; an answer that tells nothing waits for the next hour.
TEST_F(SchedulerTest, OneRevokedAnswerIsAskedAgainAtTheNextStartAndEveryHour) {
    enum class Says { Registered, Revoked, Nothing };
    for (const Says says : {Says::Registered, Says::Revoked, Says::Nothing}) {
        SCOPED_TRACE(says == Says::Registered ? "registered" : says == Says::Revoked ? "revoked" : "nothing");
        bool kept = false, confirmed = false;
        int asks = 0, lifts = 0;
        std::vector<std::function<void(Syncing&, std::optional<bool>)>> waiting;
        const auto wire = [&](Syncing& record) {
            record.services.signed_out = [&] { return kept; };
            record.services.keep_signed_out = [&] { kept = true; };
            record.services.signed_out_confirmed = [&] { return confirmed; };
            record.services.confirm_signed_out = [&] { confirmed = true; };
            record.services.lift_signed_out = [&] {
                kept = false;
                ++lifts;
            };
            record.services.ask_registered = [&](std::function<void(Syncing&, std::optional<bool>)> then) {
                ++asks;
                waiting.push_back(std::move(then));
            };
        };
        Syncing first;
        first.services = sync.services;
        wire(first);
        restart_sync_status(first, true);
        const auto run_of = [&](Syncing& record, const RunResult& result) {
            ASSERT_LT(ended, runs.size());
            finish_run(record, runs[ended++], result);
        };
        run_of(first, server("device_revoked"));
        ASSERT_TRUE(kept);
        // The answer itself is this hour's: saves, ticks and an unlock within it ask nothing.
        request_sync(first);
        clock += 59min;
        pending = 1;
        tick_sync_scheduler(first, memory);
        restart_sync_status(first, true);
        EXPECT_EQ(asks, 0);
        clock += 1min;
        tick_sync_scheduler(first, memory);
        ASSERT_EQ(asks, 1) << "an hour after the answer";
        tick_sync_scheduler(first, memory);
        EXPECT_EQ(asks, 1) << "one question at a time";
        waiting.back()(first, std::nullopt);  // nothing told in this run

        // The next start asks at once, and nothing runs before the answer.
        const auto before = runs.size();
        Syncing next;
        next.services = sync.services;
        wire(next);
        restart_sync_status(next, true);
        ASSERT_EQ(asks, 2);
        request_sync(next);
        EXPECT_EQ(runs.size(), before) << "nothing syncs while it waits";
        EXPECT_EQ(next.view.status, SyncStatus::Revoked);
        const std::optional<bool> answer = says == Says::Registered ? std::optional(true)
                                           : says == Says::Revoked  ? std::optional(false)
                                                                    : std::nullopt;
        waiting.back()(next, answer);
        switch (says) {
            case Says::Registered:
                EXPECT_EQ(lifts, 1);
                EXPECT_FALSE(kept);
                EXPECT_TRUE(next.view.signed_in_again);
                ASSERT_EQ(runs.size(), before + 1) << "it syncs again at once";
                EXPECT_EQ(next.view.status, SyncStatus::Syncing);
                break;
            case Says::Revoked:
                EXPECT_TRUE(confirmed);
                EXPECT_EQ(next.view.status, SyncStatus::Revoked);
                EXPECT_EQ(runs.size(), before);
                break;
            case Says::Nothing:
                EXPECT_FALSE(confirmed);
                EXPECT_EQ(lifts, 0);
                EXPECT_EQ(runs.size(), before);
                break;
        }
        // An hour on: only a mark that still waits for a second answer asks again.
        clock += 60min;
        pending = 2;
        tick_sync_scheduler(next, memory);
        EXPECT_EQ(asks, says == Says::Nothing ? 3 : 2);
        // A confirmed mark at a later start asks nothing either.
        Syncing later;
        later.services = sync.services;
        wire(later);
        restart_sync_status(later, true);
        EXPECT_EQ(asks, says == Says::Nothing ? 4 : 2);
        ended = runs.size();
    }
}

TEST_F(SchedulerTest, LockStopsEverythingAndUnlockStartsOneRunAndANewListener) {
    restart_sync_status(sync, true);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].expect_changes);
    EXPECT_EQ(listener_starts, 1);
    restart_sync_status(sync, true);  // another change of the session while open
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(listener_starts, 1);
    end_run(offline());

    vault_open = false;
    restart_sync_status(sync, false);
    EXPECT_EQ(listener_aborts, 1);
    EXPECT_EQ(sync.view, SyncView{});
    EXPECT_FALSE(sync.last_attempt);
    clock += 60s;
    tick();
    request_sync(sync);
    EXPECT_EQ(runs.size(), 1u) << "nothing runs while locked";

    vault_open = true;
    restart_sync_status(sync, true);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[1].expect_changes);
    EXPECT_EQ(listener_starts, 2);
}

TEST_F(SchedulerTest, ListenerEventsRequestRunsAndALongLossIsReportedOnce) {
    restart_sync_status(sync, true);
    end_run(success());
    ASSERT_EQ(runs.size(), 1u);

    handle_listener_event(sync, {ListenerEvent::Kind::Connected, "", 0});
    EXPECT_EQ(sync.listening_since, clock);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[1].expect_changes);
    end_run(success());
    handle_listener_event(sync, {ListenerEvent::Kind::Signal, "", 0});
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[2].expect_changes);
    end_run(success());

    handle_listener_event(sync, {ListenerEvent::Kind::Lost, "closed", 4});
    EXPECT_FALSE(sync.listening_since);
    EXPECT_TRUE(reports.empty());
    handle_listener_event(sync, {ListenerEvent::Kind::Lost, "refused", 5});
    handle_listener_event(sync, {ListenerEvent::Kind::Lost, "refused again", 9});
    EXPECT_EQ(reports, (std::vector<Report>{{"sync: the server's signals can't be reached", "refused"}}));
    EXPECT_EQ(runs.size(), 3u) << "a loss starts no run";
    EXPECT_EQ(sync.view.status, SyncStatus::Synced) << "and never changes the status";
}

TEST_F(SchedulerTest, AnEventAfterTheListenerStoppedStartsNoRun) {
    restart_sync_status(sync, true);
    end_run(success());
    stop_sync_task(sync);
    handle_listener_event(sync, {ListenerEvent::Kind::Signal, "", 0});
    handle_listener_event(sync, {ListenerEvent::Kind::Connected, "", 0});
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_FALSE(sync.listening_since);
}

TEST(ListenerChannelTest, EventsPostedFromAnotherThreadArriveInOrderAndWakeTheReader) {
    ListenerChannel channel;
    std::atomic<int> wakes = 0;
    channel.set_wake([&] { ++wakes; });
    std::thread poster([&] {
        channel.post({ListenerEvent::Kind::Connected, "", 0});
        channel.post({ListenerEvent::Kind::Lost, "gone", 1});
    });
    poster.join();
    const auto events = channel.drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, ListenerEvent::Kind::Connected);
    EXPECT_EQ(events[1].message, "gone");
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(channel.drain().empty());
}

}  // namespace
}  // namespace kestrava::syncing::testing
