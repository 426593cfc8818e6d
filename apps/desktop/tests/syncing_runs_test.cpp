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
        int settles;  // only runs that can bring no lists stop the spare keys waiting
    };
    const Case cases[] = {
        {"device revoked", server("device_revoked"), SyncStatus::Revoked, {}, 1},
        {"offline", offline(), SyncStatus::Offline, {}, 1},
        {"another code",
         server("forbidden"),
         SyncStatus::Failed,
         {"kestrava: sync failed: Server(\"forbidden\")"},
         0},
        {"device keys",
         failure(RunFailure::Kind::Other, "", "DeviceKeys(Unavailable)"),
         SyncStatus::Failed,
         {"kestrava: sync failed: DeviceKeys(Unavailable)"},
         0},
        {"a faulting run",
         RunResult{std::nullopt, RunFailure::internal()},
         SyncStatus::Failed,
         {"kestrava: sync failed: Internal"},
         0},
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
