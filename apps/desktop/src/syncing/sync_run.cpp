// Starting and finishing sync runs.
#include "syncing/sync_run.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "crash/report_message.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"

namespace kestrava::syncing {

namespace {

std::optional<std::uint64_t> count_pending_for_run(const Syncing& sync, const RunResult& result) {
    if (result.read_after) return result.read_after->pending;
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

// Counts the runs in a row that held each change or item back (one left out starts again), names
// each on standard error once it reaches kStuckRuns, and gives how many have reached it.
std::uint32_t count_held_back(Syncing& sync, std::map<std::string, Syncing::HeldBackRuns>& runs,
                              const std::vector<sync::HeldBack>& now, std::string_view what) {
    std::map<std::string, Syncing::HeldBackRuns> next;
    std::uint32_t stuck = 0;
    for (const auto& held : now) {
        if (next.contains(held.id)) continue;
        auto counted = runs.contains(held.id) ? runs.at(held.id) : Syncing::HeldBackRuns{};
        ++counted.runs;
        if (counted.runs >= kStuckRuns) {
            ++stuck;
            if (!counted.named) {
                counted.named = true;
                write_error_line(sync, "kestrava: sync: " + std::string(what) + held.id + ": " + held.reason);
            }
        }
        next.emplace(held.id, counted);
    }
    runs = std::move(next);
    return stuck;
}

// Nothing moved either way: no row sent, applied or merged, no flag raised.
bool changed_nothing(const sync::SyncReport& r) {
    return r.pushed == 0 && r.applied == 0 && r.conflicts == 0 && !r.circles_changed && !r.devices_changed &&
           !r.account_changed && !r.people_changed && !r.invitations_changed && !r.members_changed;
}

void request_run(Syncing& sync, bool signalled);

// Items of the service this device refused are asked for again on their own back-off: with
// nothing else to run a pass (an idle device), a wake-up runs one when the first is due. Only
// the last successful run's wake-up counts.
void wake_for_refused_items(Syncing& sync, const sync::SyncReport& report) {
    const auto token = ++sync.refused_retry;
    if (!report.refused_retry_ms || !sync.services.call_later) return;
    const auto delay =
        std::max(std::chrono::milliseconds(*report.refused_retry_ms), sync.services.timing.refused_floor);
    const auto generation = sync.generation;
    sync.services.call_later(delay, [generation, token](Syncing& later) {
        if (later.generation != generation || later.refused_retry != token) return;
        // What the tries take the service did serve: no signal is missing for it.
        later.expect_changes = true;
        request_run(later, false);
    });
}

void finish_successful_run(Syncing& sync, const RunStart& start, const RunResult& result) {
    const sync::SyncReport& report = *result.report;
    report_unsignalled_changes(sync, start, report);
    const auto pending = count_pending_for_run(sync, result);
    if (!pending) return;
    const auto unsent =
        count_held_back(sync, sync.unsent_runs, report.unsent, "a change could not be sent: ");
    const auto untaken =
        count_held_back(sync, sync.untaken_runs, report.untaken, "an item could not be received: ");
    if (sync.services.refresh_space_invites)
        sync.services.refresh_space_invites(report.circles_changed || report.invitations_changed);
    if (report.failed != 0) write_error_line(sync, "kestrava: sync: " + sync::debug_text(report));
    const WallTime ended = wall_now(sync);
    advance_sync_status(sync, SyncEvent::Succeeded, [&](SyncView& v) {
        v.pending = *pending;
        v.first_sync = false;
        v.unwritable_file.reset();
        v.synced_at = ended;
        if (report.recovery)
            v.recovery = PendingRecoveryNotice{report.recovery->created_at, report.recovery->available_at};
        else
            v.recovery.reset();
        v.unsent = unsent;
        v.untaken = untaken;
        v.waiting_on_trust = report.waiting_on_trust;
    });
    wake_for_refused_items(sync, report);
    if (result.read_after && sync.services.apply_checked_backup)
        sync.services.apply_checked_backup(result.read_after->backup);
    else if (sync.services.apply_backup_report)
        sync.services.apply_backup_report(report.backup);
    // The space views follow what the other people of a space did too: who joined or left and
    // the invitations, not only the circles this account holds keys for.
    if (sync.services.refresh_stores)
        sync.services.refresh_stores(
            report.applied != 0, report.devices_changed, report.account_changed,
            report.circles_changed || report.members_changed || report.invitations_changed);
}

void finish_failed_run(Syncing& sync, const RunResult& result) {
    const RunFailure& failure = result.failure;
    const auto pending = count_pending_for_run(sync, result);
    if (!pending) return;
    SyncEvent event = SyncEvent::Failed;
    if (failure.kind == RunFailure::Kind::Offline) {
        event = SyncEvent::Offline;  // the account layer already wrote its line
    } else if (failure.kind == RunFailure::Kind::Server && failure.code == "device_revoked") {
        event = SyncEvent::DeviceRevoked;
        if (sync.services.keep_signed_out) sync.services.keep_signed_out();
        // This answer is this hour's: the next start, or the hour after, asks again.
        sync.registered_asked = mono_now(sync);
        // The service's signals are no longer this computer's either.
        stop_sync_task(sync);
    } else if (failure.kind == RunFailure::Kind::Unwritable) {
        write_error_line(sync, "kestrava: sync failed: this computer cannot write " + failure.code);
    } else {
        write_error_line(sync, "kestrava: sync failed: " + failure.text);
    }
    // The spare-key views stop waiting for a run that brought no lists, whatever the failure.
    if (sync.services.settle_spare_keys) sync.services.settle_spare_keys();
    advance_sync_status(sync, event, [&](SyncView& v) {
        v.pending = *pending;
        v.first_sync = false;
        if (failure.kind == RunFailure::Kind::Unwritable)
            v.unwritable_file = failure.code;
        else
            v.unwritable_file.reset();
        // A recovery can no longer be cancelled from here, and one that signed this computer
        // out has finished.
        if (event == SyncEvent::DeviceRevoked) v.recovery.reset();
    });
}

// Starts a run now, or marks one more after the running one.
void request_run(Syncing& sync, bool signalled) {
    if (!sync.services.can_start_run || !sync.services.can_start_run()) return;
    if (hold_signed_out(sync)) return;
    // A run now serves a signal held for the quiet gap too.
    if (!signalled) sync.signal_held = false;
    if (sync.run != RunState::Idle) {
        sync.run = RunState::Rerun;
        if (!signalled) sync.rerun_unsignalled = true;
        return;
    }
    sync.run = RunState::Running;
    const MonoTime now = mono_now(sync);
    sync.last_attempt = now;
    const RunStart start{now, sync.listening_since, std::exchange(sync.expect_changes, false),
                         sync.generation, signalled};
    advance_sync_status(sync, SyncEvent::Requested);
    SyncView view = syncing_snapshot(&sync);
    // Once a run has ended well the cursor cannot make this a first sync: it is not read then,
    // as the main thread would wait for the vault while a reader or a writer holds it.
    const auto cursor =
        !view.synced_at && sync.services.sync_cursor ? sync.services.sync_cursor() : std::nullopt;
    view.first_sync = cursor == std::uint64_t{0} && !view.synced_at;
    update_view(sync, std::move(view));
    if (sync.services.start_run) sync.services.start_run(start);
}

}  // namespace

void request_sync(Syncing& sync) {
    request_run(sync, false);
}

void request_signalled_sync(Syncing& sync) {
    // Without a way to wake up later, nothing can wait for the gap.
    if (sync.run == RunState::Idle && sync.quiet_since && sync.services.call_later) {
        const MonoTime now = mono_now(sync);
        const MonoTime open_again = *sync.quiet_since + sync.services.timing.quiet_gap;
        if (now >= *sync.quiet_since && now < open_again) {
            if (sync.signal_held) return;
            sync.signal_held = true;
            const auto generation = sync.generation;
            sync.services.call_later(std::chrono::ceil<std::chrono::milliseconds>(open_again - now),
                                     [generation](Syncing& later) {
                                         if (!later.signal_held || later.generation != generation) return;
                                         later.signal_held = false;
                                         later.quiet_since.reset();
                                         later.expect_changes = true;
                                         request_run(later, true);
                                     });
            return;
        }
    }
    sync.expect_changes = true;
    request_run(sync, true);
}

// `drive_sync_run`'s landing on the main thread; its start is the scheduler's `start_run`.
void finish_run(Syncing& sync, const RunStart& start, const RunResult& result) {
    if (start.generation != sync.generation) return;
    if (result.report)
        finish_successful_run(sync, start, result);
    else
        finish_failed_run(sync, result);
    const MonoTime ended = mono_now(sync);
    sync.last_attempt = ended;
    if (start.signalled && result.report && changed_nothing(*result.report))
        sync.quiet_since = ended;
    else
        sync.quiet_since.reset();
    if (std::exchange(sync.run, RunState::Idle) != RunState::Rerun) return;
    if (std::exchange(sync.rerun_unsignalled, false))
        request_sync(sync);
    else
        request_signalled_sync(sync);
}

}  // namespace kestrava::syncing
