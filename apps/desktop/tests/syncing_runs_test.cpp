// Sync runs with a fake run body and clock: one at a time, the queued rerun, the report and
// failure handling, the first-sync mark.
#include <gtest/gtest.h>

#include "syncing_fixture.hpp"

namespace kestrava::syncing::testing {
namespace {

TEST_F(SyncRecordTest, RequestsDuringARunQueueExactlyOneMore) {
    request_sync(sync);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(sync.run, RunState::Running);
    EXPECT_EQ(sync.view.status, SyncStatus::Syncing);
    for (int i = 0; i < 3; ++i) request_sync(sync);
    EXPECT_EQ(runs.size(), 1u) << "never two at once";
    EXPECT_EQ(sync.run, RunState::Rerun);

    clock += 2s;
    end_run(success());
    ASSERT_EQ(runs.size(), 2u) << "one more run, not three";
    EXPECT_EQ(runs[1].started, clock);
    EXPECT_EQ(sync.run, RunState::Running);
    end_run(success());
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(sync.run, RunState::Idle);
    EXPECT_EQ(sync.view.status, SyncStatus::Synced);
    EXPECT_EQ(sync.last_attempt, clock);
}

TEST_F(SyncRecordTest, ALockedVaultStartsAndQueuesNothing) {
    vault_open = false;
    request_sync(sync);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(sync.run, RunState::Idle);
    EXPECT_FALSE(sync.last_attempt);
    EXPECT_EQ(sync.view, SyncView{});
    EXPECT_EQ(view_notices, 0);
}

TEST_F(SyncRecordTest, ARunEndingAfterALockIsDroppedButTheQueuedRequestIsServedWhenOpen) {
    request_sync(sync);
    request_sync(sync);
    vault_open = false;
    restart_sync_status(sync, false);
    ASSERT_EQ(sync.view.status, SyncStatus::Idle);
    end_run(success());
    EXPECT_EQ(sync.view.status, SyncStatus::Idle) << "the lock already moved the status";
    EXPECT_EQ(runs.size(), 1u) << "the queued request finds the vault locked";
    EXPECT_EQ(sync.run, RunState::Idle);
}

TEST_F(SyncRecordTest, ChangesWithoutASignalAreReportedOnceFromTenSecondsAfterConnecting) {
    sync::SyncReport applied;
    applied.applied = 3;
    struct Case {
        const char* name;
        std::chrono::seconds after_connect;
        bool expected;
        bool connected = true;
        bool expect_changes = false;
    };
    const Case cases[] = {
        {"9 s after connecting", 9s, false},     {"asked for by a signal", 15s, false, true, true},
        {"not connected", 15s, false, false},    {"10 s after connecting", 10s, true},
        {"again, already reported", 20s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        sync.listening_since.reset();
        if (c.connected) sync.listening_since = clock - c.after_connect;
        sync.expect_changes = c.expect_changes;
        request_sync(sync);
        end_run(success(applied));
        if (c.expected)
            EXPECT_EQ(reports,
                      (std::vector<Report>{{"sync: changes arrived without a signal", "3 changes"}}));
        else
            EXPECT_TRUE(reports.empty());
    }
}

TEST_F(SyncRecordTest, FailuresBecomeStatusesAndOnlyTheUnexpectedOnesAreLogged) {
    struct Case {
        const char* name;
        RunResult result;
        SyncStatus status;
        std::vector<std::string> lines;
        int settles;  // every failed run stops the spare keys waiting: it brought no lists
    };
    const Case cases[] = {
        {"device revoked", server("device_revoked"), SyncStatus::Revoked, {}, 1},
        {"offline", offline(), SyncStatus::Offline, {}, 1},
        {"another code",
         server("forbidden"),
         SyncStatus::Failed,
         {"kestrava: sync failed: Server(\"forbidden\")"},
         1},
        {"device keys",
         failure(RunFailure::Kind::Other, "", "DeviceKeys(Unavailable)"),
         SyncStatus::Failed,
         {"kestrava: sync failed: DeviceKeys(Unavailable)"},
         1},
        {"a faulting run",
         RunResult{std::nullopt, RunFailure::internal()},
         SyncStatus::Failed,
         {"kestrava: sync failed: Internal"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        spare_key_settles = 0;
        pending = 4;
        request_sync(sync);
        end_run(c.result);
        EXPECT_EQ(sync.view.status, c.status);
        EXPECT_EQ(sync.view.pending, 4u);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(spare_key_settles, c.settles);
    }
}

TEST_F(SyncRecordTest, OnlyARunWithFailedItemsWritesItsReport) {
    sync::SyncReport report;
    request_sync(sync);
    end_run(success(report));
    EXPECT_TRUE(lines.empty());

    report.pushed = 1;
    report.failed = 2;
    report.backup = sync::BackupJson{{}, {sync::KeepingJson{}}};
    request_sync(sync);
    end_run(success(report));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "kestrava: sync: SyncReport { pushed: 1, applied: 0, conflicts: 0, failed: 2, pending: 0, "
              "locked: false, "
              "recovery: None, backup: Some(Backup { invitations: 0, keeping: 1 }), circles_changed: false, "
              "devices_changed: false, account_changed: false, people_changed: false, invitations_changed: "
              "false }");
}

TEST_F(SyncRecordTest, TheViewFollowsEachSuccessfulReport) {
    sync::SyncReport report;
    report.recovery = sync::PendingRecovery{{}, "2026-12-01T00:00:00Z", "2026-12-08T00:00:00Z"};
    pending = 2;
    request_sync(sync);
    wall += 5s;
    end_run(success(report));
    EXPECT_EQ(sync.view.recovery, (PendingRecoveryNotice{"2026-12-01T00:00:00Z", "2026-12-08T00:00:00Z"}));
    EXPECT_EQ(sync.view.synced_at, wall);
    EXPECT_EQ(sync.view.pending, 2u);
    EXPECT_EQ(store_refreshes, 1);

    // The recovery ended elsewhere: the next report has none, and neither has the view.
    report.recovery.reset();
    request_sync(sync);
    end_run(success(report));
    EXPECT_FALSE(sync.view.recovery);
}

// A change the service keeps refusing, or an item this computer keeps failing to take: after
// ten successful runs in a row that held it back, the view counts it and standard error names it
// once; a run without it starts the count again.
TEST_F(SyncRecordTest, WhatTenRunsInARowHeldBackIsNamedOnceAndCounted) {
    struct Case {
        const char* name;
        bool change;  // a queued change, else an item of the service
        const char* line;
    };
    const Case cases[] = {
        {"a change not sent", true,
         "kestrava: sync: a change could not be sent: 0a0b0c0d-0000-4000-8000-000000000001: the server "
         "answered "
         "403: forbidden"},
        {"an item not received", false,
         "kestrava: sync: an item could not be received: 0a0b0c0d-0000-4000-8000-000000000001: the server "
         "answered "
         "403: forbidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_sync_record(sync);
        lines.clear();
        sync::SyncReport held, clear;
        auto& list = c.change ? held.unsent : held.untaken;
        list = {{"0a0b0c0d-0000-4000-8000-000000000001", "the server answered 403: forbidden"}};
        const auto counted = [&] { return c.change ? sync.view.unsent : sync.view.untaken; };
        const auto run = [&](const sync::SyncReport& report) {
            request_sync(sync);
            end_run(success(report));
        };
        for (std::uint32_t n = 1; n < kStuckRuns; ++n) run(held);
        EXPECT_EQ(counted(), 0u);
        EXPECT_TRUE(lines.empty());
        run(held);
        EXPECT_EQ(counted(), 1u);
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        run(held);
        EXPECT_EQ(lines.size(), 1u) << "named once";
        EXPECT_EQ(c.change ? sync.view.untaken : sync.view.unsent, 0u);
        // A failed run changes nothing of it; a successful one without it starts over.
        request_sync(sync);
        end_run(offline());
        EXPECT_EQ(counted(), 1u);
        run(clear);
        EXPECT_EQ(counted(), 0u);
        for (std::uint32_t n = 1; n < kStuckRuns; ++n) run(held);
        EXPECT_EQ(counted(), 0u);
        run(held);
        EXPECT_EQ(counted(), 1u);
        EXPECT_EQ(lines.size(), 2u) << "a new stretch is named again";
    }
}

// A run still going when another account signs in belongs to the account before: its end is
// dropped whole, and the new account's first run does not wait for it.
TEST_F(SyncRecordTest, ARunOfTheAccountSignedInBeforeIsDroppedWhole) {
    struct Case {
        const char* name;
        RunResult old_end;
    };
    sync::SyncReport busy;
    busy.applied = 3;
    busy.devices_changed = true;
    busy.backup = sync::BackupJson{};
    busy.unsent = {{"0a0b0c0d-0000-4000-8000-000000000001", "why"}};
    const Case cases[] = {{"a report", success(busy)}, {"a failure", server("forbidden")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        request_sync(sync);
        reset_sync_record(sync);
        store_refreshes = spare_key_settles = 0;
        lines.clear();
        request_sync(sync);
        ASSERT_EQ(runs.size() - ended, 2u) << "the new account's run starts at once";
        end_run(c.old_end);
        EXPECT_EQ(sync.view.status, SyncStatus::Syncing);
        EXPECT_EQ(sync.run, RunState::Running);
        EXPECT_FALSE(sync.view.synced_at);
        EXPECT_EQ(store_refreshes + spare_key_settles, 0);
        EXPECT_TRUE(lines.empty());
        EXPECT_TRUE(sync.unsent_runs.empty());
        end_run(success());
        EXPECT_EQ(sync.view.status, SyncStatus::Synced);
        EXPECT_EQ(sync.run, RunState::Idle);
        EXPECT_EQ(store_refreshes, 1);
    }
}

// Signals coalesce: after a run that only signals asked for and that changed nothing, the next
// signals wait for the quiet gap, all of them one run; a run that changed something, or a
// request of another kind, is never held back.
TEST_F(SyncRecordTest, SignalsAfterARunThatChangedNothingWaitForTheQuietGap) {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void(Syncing&)>>> wakes;
    sync.services.call_later = [&](std::chrono::milliseconds delay, std::function<void(Syncing&)> then) {
        wakes.emplace_back(delay, std::move(then));
    };
    sync.listener = ListenerHandle{[] {}};
    const auto signal = [&] { handle_listener_event(sync, {ListenerEvent::Kind::Signal, "", 0}); };
    sync::SyncReport moved;
    moved.applied = 1;

    signal();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].signalled);
    for (int i = 0; i < 5; ++i) signal();
    clock += 100ms;
    end_run(success());
    EXPECT_EQ(runs.size(), 1u) << "the rerun the signals asked for waits";
    ASSERT_EQ(wakes.size(), 1u);
    EXPECT_EQ(wakes[0].first, sync.services.timing.quiet_gap);
    EXPECT_EQ(sync.run, RunState::Idle);
    for (int i = 0; i < 50; ++i) signal();
    EXPECT_EQ(runs.size(), 1u);
    EXPECT_EQ(wakes.size(), 1u) << "one wake-up for all of them";
    clock += sync.services.timing.quiet_gap;
    wakes[0].second(sync);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[1].signalled);
    EXPECT_TRUE(runs[1].expect_changes);

    // That run brought a change: the next signal runs at once.
    end_run(success(moved));
    signal();
    EXPECT_EQ(runs.size(), 3u);

    // A local change during a wait runs at once, and the wake-up then finds nothing to do.
    end_run(success());
    signal();
    ASSERT_EQ(wakes.size(), 2u);
    request_sync(sync);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_FALSE(runs[3].signalled);
    end_run(success());
    clock += sync.services.timing.quiet_gap;
    wakes[1].second(sync);
    EXPECT_EQ(runs.size(), 4u);

    // Past the gap a signal runs at once again.
    signal();
    end_run(success());
    clock += sync.services.timing.quiet_gap;
    signal();
    EXPECT_EQ(runs.size(), 6u);
}

// Items refused by the service are asked for again on their own back-off: a successful run
// that says when the first is due sets one wake-up for then (never sooner than the floor), which
// runs a pass expecting changes; a later run's wake-up replaces it, a run with nothing refused
// sets none, and a sign-in since drops it.
TEST_F(SyncRecordTest, RefusedItemsWakeARunWhenTheFirstIsDue) {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void(Syncing&)>>> wakes;
    sync.services.call_later = [&](std::chrono::milliseconds delay, std::function<void(Syncing&)> then) {
        wakes.emplace_back(delay, std::move(then));
    };
    const auto refused = [](std::optional<std::int64_t> retry_ms) {
        sync::SyncReport r;
        r.refused_retry_ms = retry_ms;
        return success(r);
    };
    struct Case {
        const char* name;
        std::optional<std::int64_t> retry_ms;
        std::optional<std::chrono::milliseconds> wake;
    };
    const Case cases[] = {
        {"nothing refused: no wake-up", std::nullopt, std::nullopt},
        {"due in 8 s", 8000, 8000ms},
        {"due now: after the floor", 0, sync.services.timing.refused_floor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wakes.clear();
        request_sync(sync);
        const auto before = runs.size();
        end_run(refused(c.retry_ms));
        ASSERT_EQ(wakes.size(), c.wake ? 1u : 0u);
        if (!c.wake) continue;
        EXPECT_EQ(wakes[0].first, *c.wake);
        wakes[0].second(sync);
        ASSERT_EQ(runs.size(), before + 1);
        EXPECT_TRUE(runs.back().expect_changes);
        EXPECT_FALSE(runs.back().signalled);
        end_run(success());
    }

    // A later run replaces the wake-up; so does one with nothing refused.
    wakes.clear();
    request_sync(sync);
    end_run(refused(30000));
    request_sync(sync);
    end_run(refused(2000));
    request_sync(sync);
    end_run(success());
    ASSERT_EQ(wakes.size(), 2u);
    const auto count = runs.size();
    for (auto& wake : wakes) wake.second(sync);
    EXPECT_EQ(runs.size(), count);

    // A sign-in since the run drops its wake-up.
    wakes.clear();
    request_sync(sync);
    end_run(refused(2000));
    reset_sync_record(sync);
    ASSERT_EQ(wakes.size(), 1u);
    wakes[0].second(sync);
    EXPECT_EQ(runs.size(), count + 1);
}

TEST_F(SyncRecordTest, TheFirstSyncMarkLastsFromAZeroCursorToTheEndOfTheRun) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> cursor;
        bool synced_before;
        bool first;
        RunResult end;
    };
    const Case cases[] = {
        {"cursor 0, success", 0, false, true, success()},
        {"cursor 0, offline", 0, false, true, offline()},
        {"cursor 0, failed", 0, false, true, server("forbidden")},
        {"cursor 0 after a synced run", 0, true, false, success()},
        {"cursor moved", 7, false, false, success()},
        {"cursor unreadable", std::nullopt, false, false, success()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sync.view.synced_at.reset();
        if (c.synced_before) sync.view.synced_at = wall;
        cursor = c.cursor;
        request_sync(sync);
        EXPECT_EQ(sync.view.first_sync, c.first);
        end_run(c.end);
        EXPECT_FALSE(sync.view.first_sync);
    }
}

}  // namespace
}  // namespace kestrava::syncing::testing
