// Starting and finishing sync runs.
#include "syncing/sync_run.hpp"

#include <string>
#include <utility>

#include "crash/report_message.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"

namespace kestrava::syncing {

namespace {

std::optional<std::uint64_t> count_pending_for_run(const Syncing& sync) {
    if (!sync.services.pending_change_count) return std::nullopt;
    return sync.services.pending_change_count();
}

// A run brought service changes that no signal announced while the listener was connected.
void report_unsignalled_changes(Syncing& sync, const RunStart& start, const sync::SyncReport& report) {
    if (!start.listening_since || report.applied == 0 || start.expect_changes || sync.unsignalled_reported)
        return;
    if (start.started < *start.listening_since + sync.services.timing.unsignalled_after) return;
    sync.unsignalled_reported = true;
    crash::report_message(kUnsignalledMessage, std::to_string(report.applied) + " changes");
}

void finish_successful_run(Syncing& sync, const RunStart& start, const sync::SyncReport& report) {
    report_unsignalled_changes(sync, start, report);
    const auto pending = count_pending_for_run(sync);
    if (!pending) return;
    if (sync.services.refresh_space_invites)
        sync.services.refresh_space_invites(report.circles_changed || report.invitations_changed);
    if (report.failed != 0) write_error_line(sync, "kestrava: sync: " + sync::debug_text(report));
    const WallTime ended = wall_now(sync);
    advance_sync_status(sync, SyncEvent::Succeeded, [&](SyncView& v) {
        v.pending = *pending;
        v.first_sync = false;
        v.synced_at = ended;
        if (report.recovery)
            v.recovery = PendingRecoveryNotice{report.recovery->created_at, report.recovery->available_at};
        else
            v.recovery.reset();
    });
    if (sync.services.apply_backup_report) sync.services.apply_backup_report(report.backup);
    if (sync.services.refresh_stores)
        sync.services.refresh_stores(report.applied != 0, report.devices_changed, report.account_changed,
                                     report.circles_changed);
}

void finish_failed_run(Syncing& sync, const RunFailure& failure) {
    const auto pending = count_pending_for_run(sync);
    if (!pending) return;
    SyncEvent event = SyncEvent::Failed;
    if (failure.kind == RunFailure::Kind::Offline) {
        event = SyncEvent::Offline;  // the account layer already wrote its line
    } else if (failure.kind == RunFailure::Kind::Server && failure.code == "device_revoked") {
        event = SyncEvent::DeviceRevoked;
    } else {
        write_error_line(sync, "kestrava: sync failed: " + failure.text);
    }
    // No lists come while offline or removed; any other failure may still bring them next time.
    if (event != SyncEvent::Failed && sync.services.settle_spare_keys) sync.services.settle_spare_keys();
    advance_sync_status(sync, event, [&](SyncView& v) {
        v.pending = *pending;
        v.first_sync = false;
    });
}

}  // namespace

void request_sync(Syncing& sync) {
    if (!sync.services.can_start_run || !sync.services.can_start_run()) return;
    if (sync.run != RunState::Idle) {
        sync.run = RunState::Rerun;
        return;
    }
    sync.run = RunState::Running;
    const MonoTime now = mono_now(sync);
    sync.last_attempt = now;
    const RunStart start{now, sync.listening_since, std::exchange(sync.expect_changes, false)};
    advance_sync_status(sync, SyncEvent::Requested);
    const auto cursor = sync.services.sync_cursor ? sync.services.sync_cursor() : std::nullopt;
    SyncView view = syncing_snapshot(&sync);
    view.first_sync = cursor == std::uint64_t{0} && !view.synced_at;
    update_view(sync, std::move(view));
    if (sync.services.start_run) sync.services.start_run(start);
}

void finish_run(Syncing& sync, const RunStart& start, const RunResult& result) {
    if (result.report)
        finish_successful_run(sync, start, *result.report);
    else
        finish_failed_run(sync, result.failure);
    sync.last_attempt = mono_now(sync);
    if (std::exchange(sync.run, RunState::Idle) == RunState::Rerun) request_sync(sync);
}

}  // namespace kestrava::syncing
