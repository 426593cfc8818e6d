// The session observer, the tick and the listener's events.
#include "syncing/sync_scheduler.hpp"

#include "crash/report_message.hpp"
#include "syncing/sync_run.hpp"

namespace kestrava::syncing {

namespace {

void request_expecting_changes(Syncing& sync) {
    sync.expect_changes = true;
    request_sync(sync);
}

}  // namespace

void restart_sync_status(Syncing& sync, bool vault_open) {
    if (vault_open) {
        // Signed out: neither a run nor the listener, whatever an earlier start left.
        if (hold_signed_out(sync)) return;
        if (syncing_snapshot(&sync).status != SyncStatus::Idle) return;
        request_expecting_changes(sync);
        if (!sync.listener && sync.services.start_listener) sync.listener = sync.services.start_listener();
        return;
    }
    stop_sync_task(sync);
    if (advance_sync_status(sync, SyncEvent::Restart, [](SyncView& v) { v = SyncView{}; }))
        sync.last_attempt.reset();
}

void tick_sync_scheduler(Syncing& sync, TickMemory& memory) {
    const auto count =
        sync.services.pending_change_count ? sync.services.pending_change_count() : std::nullopt;
    if (!count) return;
    const SyncStatus status = sync.view.status;
    if (status == SyncStatus::Revoked || sync.run != RunState::Idle) return;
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
    if (*count != 0 && *count != reference) {
        if (!retrying)
            request_sync(sync);
        else if (retry_due)
            request_expecting_changes(sync);
        return;
    }
    if (retry_due) request_expecting_changes(sync);
}

void handle_listener_event(Syncing& sync, const ListenerEvent& event) {
    if (!sync.listener) return;
    switch (event.kind) {
        case ListenerEvent::Kind::Connected:
            sync.listening_since = mono_now(sync);
            request_expecting_changes(sync);
            return;
        case ListenerEvent::Kind::Signal:
            request_signalled_sync(sync);
            return;
        case ListenerEvent::Kind::Lost:
            sync.listening_since.reset();
            if (event.failures > kLostReportThreshold && !sync.signals_lost_reported) {
                sync.signals_lost_reported = true;
                crash::report_message(kSignalsLostMessage, event.message);
            }
            return;
    }
}

}  // namespace kestrava::syncing
