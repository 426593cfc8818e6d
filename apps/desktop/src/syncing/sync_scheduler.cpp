// The session observer, the tick and the listener's events.
#include "syncing/sync_scheduler.hpp"

#include "crash/report_message.hpp"
#include "syncing/sync_run.hpp"

namespace kestrava::syncing {

namespace {

// The flag is set before the request because a starting run takes it into its `RunStart`. If a run
// is already going, the flag waits for the queued one.
void request_expecting_changes(Syncing& sync) {
    sync.expect_changes = true;
    request_sync(sync);
}

}  // namespace

void ask_registered_again(Syncing& sync) {
    if (!sync.services.signed_out || !sync.services.signed_out()) return;
    if (sync.services.signed_out_confirmed && sync.services.signed_out_confirmed()) return;
    if (!sync.services.ask_registered || sync.asking_registered) return;
    // With an hour between asks, a tick 59 minutes after the last one returns here and a tick at
    // 60 minutes asks. With no ask recorded yet, it is due at once.
    const MonoTime now = mono_now(sync);
    const auto every = sync.services.timing.ask_registered_again;
    // A clock that went backwards means not due.
    if (sync.registered_asked && (now < *sync.registered_asked || now - *sync.registered_asked < every))
        return;
    // Both are set before the call, so an answer that arrives within it clears the mark instead of
    // having it set again afterwards.
    sync.asking_registered = true;
    sync.registered_asked = now;
    const auto generation = sync.generation;
    sync.services.ask_registered([generation](Syncing& later, std::optional<bool> registered) {
        // Cleared ahead of the generation test: an answer for an earlier account is dropped, but
        // must not block the next account's asks.
        later.asking_registered = false;
        if (later.generation != generation) return;
        // Nothing told: the tick asks again once the hour is over.
        if (!registered) return;
        if (!*registered) {
            if (later.services.confirm_signed_out) later.services.confirm_signed_out();
            return;
        }
        // Lifted before the restart below, where `hold_signed_out` would otherwise put the status
        // back to revoked.
        if (later.services.lift_signed_out) later.services.lift_signed_out();
        write_error_line(later, "kestrava: sync: the service still knows this device: signed in again");
        // The Restart event leaves a revoked status alone and `restart_sync_status` starts only
        // from an idle view, so the status is set by hand in both the record and the view.
        later.status = SyncStatus::Idle;
        SyncView next = syncing_snapshot(&later);
        next.status = SyncStatus::Idle;
        next.signed_in_again = true;
        update_view(later, std::move(next));
        restart_sync_status(later, later.services.can_start_run && later.services.can_start_run());
    });
}

void restart_sync_status(Syncing& sync, bool vault_open) {
    if (vault_open) {
        // Signed out: neither a run nor the listener, whatever an earlier start left.
        if (hold_signed_out(sync)) {
            ask_registered_again(sync);
            return;
        }
        // A repeated session change with the vault open finds a status other than idle and starts
        // nothing twice.
        if (syncing_snapshot(&sync).status != SyncStatus::Idle) return;
        request_expecting_changes(sync);
        if (!sync.listener && sync.services.start_listener) sync.listener = sync.services.start_listener();
        return;
    }
    stop_sync_task(sync);
    // The view and the last attempt are wiped only if the status moved; from idle or revoked both
    // stay.
    if (advance_sync_status(sync, SyncEvent::Restart, [](SyncView& v) { v = SyncView{}; }))
        sync.last_attempt.reset();
}

// Revoked passes even during a run, because the tick is what leads to asking the service again.
bool tick_wants_count(const Syncing& sync) {
    // While a run goes the tick has nothing to start, and its count would wait on the main
    // thread for the vault behind the run's pages: the run's end counts the changes.
    return sync.run == RunState::Idle || sync.view.status == SyncStatus::Revoked;
}

void tick_sync_scheduler(Syncing& sync, TickMemory& memory) {
    if (!tick_wants_count(sync)) return;
    tick_sync_scheduler(
        sync, memory,
        sync.services.pending_change_count ? sync.services.pending_change_count() : std::nullopt);
}

void tick_sync_scheduler(Syncing& sync, TickMemory& memory, std::optional<std::uint64_t> count) {
    // Tested again, since a run may have started between the taking of the count and this call.
    if (!tick_wants_count(sync) || !count) return;
    const SyncStatus status = sync.view.status;
    if (status == SyncStatus::Revoked) ask_registered_again(sync);
    if (status == SyncStatus::Revoked || sync.run != RunState::Idle) return;
    // The status can still be Syncing with no run going, when a run ended without a pending count.
    // The view's number is then not a finished run's, so the count remembered by an earlier tick
    // serves.
    std::uint64_t reference = memory.remembered;
    if (status != SyncStatus::Syncing) {
        reference = sync.view.pending;
        memory.remembered = reference;
    }
    const bool retrying = status == SyncStatus::Offline || status == SyncStatus::Failed;
    bool retry_due = false;
    if (retrying) {
        if (!sync.last_attempt) {
            request_expecting_changes(sync);
            return;
        }
        const MonoTime now = mono_now(sync);
        // A clock that went backwards means not due.
        retry_due = now >= *sync.last_attempt && now - *sync.last_attempt >= sync.services.timing.retry;
    }
    // With 3 pending after the last run, a count of 3 starts nothing, 4 starts a run, and 0 has
    // nothing to send. After a failure a moved count still waits for the retry delay, so new edits
    // don't hasten the retries.
    if (*count != 0 && *count != reference) {
        if (!retrying)
            request_sync(sync);
        else if (retry_due)
            request_expecting_changes(sync);
        return;
    }
    // Reached with an unmoved or zero count: a failed run is retried even with nothing to send, as
    // a run also receives.
    if (retry_due) request_expecting_changes(sync);
}

void handle_listener_event(Syncing& sync, const ListenerEvent& event) {
    if (!sync.listener) return;
    switch (event.kind) {
        case ListenerEvent::Kind::Connected:
            sync.listening_since = mono_now(sync);
            // Changes made while the listener was away had no signal to announce them, so
            // connecting runs once and expects them.
            request_expecting_changes(sync);
            return;
        case ListenerEvent::Kind::Signal:
            request_signalled_sync(sync);
            return;
        case ListenerEvent::Kind::Lost:
            // Without a start of listening, `report_unsignalled_changes` stays silent while no
            // signal could have come.
            sync.listening_since.reset();
            // The threshold is exclusive: with 4, the fifth failure in a row is the first
            // reported.
            if (event.failures > kLostReportThreshold && !sync.signals_lost_reported) {
                sync.signals_lost_reported = true;
                crash::report_message(kSignalsLostMessage, event.message);
            }
            return;
    }
}

}  // namespace kestrava::syncing
