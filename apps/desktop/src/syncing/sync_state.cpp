// The sync status machine and the view update rule.
#include "syncing/sync_state.hpp"

#include <cstdio>
#include <utility>

namespace kestrava::syncing {

void ListenerChannel::post(ListenerEvent event) {
    // The callback is copied under the lock and called after its release, so it may call `drain`
    // or `set_wake` itself without deadlocking on the mutex.
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(event));
        wake = wake_;
    }
    if (wake) wake();
}

// Hands over the whole queue in posting order. One drain can serve several posts, so a later
// wake-up may find nothing.
std::vector<ListenerEvent> ListenerChannel::drain() {
    std::lock_guard lock(mutex_);
    std::vector<ListenerEvent> out(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
}

void ListenerChannel::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

// Gives the status an event leads to, or nothing when the event doesn't count from `from`. An end
// that arrives after a lock, for example, finds Idle and changes nothing.
std::optional<SyncStatus> next_status(SyncStatus from, SyncEvent event) {
    using S = SyncStatus;
    using E = SyncEvent;
    switch (event) {
        case E::Requested:
            if (from == S::Syncing) return std::nullopt;
            return S::Syncing;
        case E::Succeeded:
        case E::Offline:
        case E::Failed:
        case E::DeviceRevoked:
            // An outcome counts only for the run the status is waiting for.
            if (from != S::Syncing) return std::nullopt;
            if (event == E::Succeeded) return S::Synced;
            if (event == E::Offline) return S::Offline;
            if (event == E::Failed) return S::Failed;
            return S::Revoked;
        case E::Restart:
            // A lock leaves a revoked device showing revoked.
            if (from == S::Idle || from == S::Revoked) return std::nullopt;
            return S::Idle;
        // Unlike Restart, this also leaves Revoked: the next account must not inherit it.
        case E::Reset:
            if (from == S::Idle) return std::nullopt;
            return S::Idle;
    }
    return std::nullopt;
}

SyncView syncing_snapshot(const Syncing* sync) {
    return sync ? sync->view : SyncView{};
}

// An equal view is dropped without a notification, so callers may build and pass one freely; the
// result tells whether it changed.
bool update_view(Syncing& sync, SyncView next) {
    if (next == sync.view) return false;
    sync.view = std::move(next);
    if (sync.services.view_changed) sync.services.view_changed();
    return true;
}

// Nothing happens, `edit` included, when the event doesn't count. Otherwise the record's status
// moves before the view is published, so a `view_changed` handler sees both agree, and `edit` runs
// last and may overwrite the whole view.
bool advance_sync_status(Syncing& sync, SyncEvent event, const std::function<void(SyncView&)>& edit) {
    const auto to = next_status(sync.status, event);
    if (!to) return false;
    sync.status = *to;
    SyncView next = syncing_snapshot(&sync);
    next.status = *to;
    if (edit) edit(next);
    update_view(sync, std::move(next));
    return true;
}

// True means that the caller must start nothing. The status is set directly because DeviceRevoked
// counts only from Syncing, while this hold applies from any status.
bool hold_signed_out(Syncing& sync) {
    if (!sync.services.signed_out || !sync.services.signed_out()) return false;
    stop_sync_task(sync);
    sync.status = SyncStatus::Revoked;
    SyncView next = syncing_snapshot(&sync);
    next.status = SyncStatus::Revoked;
    next.recovery.reset();
    next.first_sync = false;
    update_view(sync, std::move(next));
    return true;
}

void stop_sync_task(Syncing& sync) {
    // The handle is taken out of the record before the abort, so a second stop does nothing and
    // `handle_listener_event` drops events that still arrive.
    if (auto handle = std::exchange(sync.listener, std::nullopt); handle && handle->abort) handle->abort();
    sync.listening_since.reset();
}

void reset_sync_record(Syncing& sync) {
    stop_sync_task(sync);
    advance_sync_status(sync, SyncEvent::Reset);
    // Needed besides the Reset event, which does nothing from Idle and otherwise changes only the
    // status, leaving the old account's counts and notices in the view.
    update_view(sync, SyncView{});
    sync.last_attempt.reset();
    // A run still going belongs to the account signed in before: its end is dropped, and the
    // new account's first run need not wait for it.
    ++sync.generation;
    // Set here because `finish_run` returns at once for an older generation and would never free
    // the slot.
    sync.run = RunState::Idle;
    sync.rerun_unsignalled = false;
    sync.quiet_since.reset();
    sync.signal_held = false;
    sync.unsent_runs.clear();
    sync.untaken_runs.clear();
}

// Delays and gaps are measured on this steady clock; `wall_now` gives the time of day kept in the
// view.
MonoTime mono_now(const Syncing& sync) {
    return sync.services.now ? sync.services.now() : std::chrono::steady_clock::now();
}

WallTime wall_now(const Syncing& sync) {
    return sync.services.wall_now ? sync.services.wall_now() : std::chrono::system_clock::now();
}

void write_error_line(const Syncing& sync, std::string_view line) {
    if (sync.services.error_line) {
        sync.services.error_line(line);
        return;
    }
    // A string view need not end in a null character, so its length is passed along.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace kestrava::syncing
