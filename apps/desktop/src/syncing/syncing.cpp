// The sync state global and its main-thread loops.
#include "syncing/syncing.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "backup/keeper_state.hpp"

namespace kestrava::syncing {

Syncing& install_syncing(globals::Globals& globals, SyncServices services) {
    // This replaces whatever view_changed the caller put in the services. The lambda holds
    // `globals` by reference, so the Globals object has to outlive the record.
    services.view_changed = [&globals] { globals.notify<Syncing>(); };
    Syncing record;
    record.services = std::move(services);
    return globals.set(std::move(record));
}

SyncView syncing_snapshot(const globals::Globals& globals) {
    return syncing_snapshot(globals.try_get<Syncing>());
}

bool replace_view(globals::Globals& globals, SyncView view) {
    auto* s = globals.try_get<Syncing>();
    return s && update_view(*s, std::move(view));
}

bool computer_signed_out(const globals::Globals& globals) {
    const auto* s = globals.try_get<Syncing>();
    if (s == nullptr) return false;
    // The status alone is not enough: a newly installed record starts as Idle, and then only the
    // signed_out service can tell of an earlier sign-out. Without that service the answer is
    // false.
    if (syncing_snapshot(s).status == SyncStatus::Revoked) return true;
    return s->services.signed_out && s->services.signed_out();
}

bool first_sync_showing(const SyncView& view) {
    return view.first_sync && view.status == SyncStatus::Syncing;
}

bool offline_showing(const SyncView& view, bool shown_before) {
    // With shown_before true, Offline then Syncing keeps the line; Synced or Failed drops it. A
    // first run that is Syncing with shown_before false shows nothing.
    return view.status == SyncStatus::Offline || (shown_before && view.status == SyncStatus::Syncing);
}

void request_sync(globals::Globals& globals) {
    if (auto* s = globals.try_get<Syncing>()) request_sync(*s);
}

void finish_run(globals::Globals& globals, const RunStart& start, const RunResult& result) {
    if (auto* s = globals.try_get<Syncing>()) finish_run(*s, start, result);
}

void reset_sync_status(globals::Globals& globals) {
    if (globals.has<backup::State>()) globals.set(backup::State{});
    if (auto* s = globals.try_get<Syncing>()) reset_sync_record(*s);
}

void restart_sync_status(globals::Globals& globals, bool vault_open) {
    if (auto* s = globals.try_get<Syncing>()) restart_sync_status(*s, vault_open);
}

void start_sync_loops(globals::Globals& globals, QObject* owner) {
    auto* s = globals.try_get<Syncing>();
    if (!s) return;
    // Shared by the timer's lambda and the count's callback, so a count that arrives after the
    // timer is gone still has its memory.
    auto memory = std::make_shared<TickMemory>();
    auto* timer = new QTimer(owner);
    timer->setInterval(s->services.timing.tick);
    QObject::connect(timer, &QTimer::timeout, owner, [&globals, memory] {
        auto* sync = globals.try_get<Syncing>();
        if (!sync) return;
        if (!sync->services.count_pending_aside) {
            tick_sync_scheduler(*sync, *memory);
            return;
        }
        // One count at a time: a vault held long makes ticks pass, not queue.
        if (memory->counting || !tick_wants_count(*sync)) return;
        // Set before the call, since the service may answer at once: set afterwards, it would
        // overwrite the callback's false and no later tick would count again.
        memory->counting = true;
        sync->services.count_pending_aside([&globals, memory](std::optional<std::uint64_t> count) {
            memory->counting = false;
            // `counting` is cleared first, even with the record gone. The record is looked up
            // again because it may have changed since the count was asked for.
            if (auto* later = globals.try_get<Syncing>()) tick_sync_scheduler(*later, *memory, count);
        });
    });
    timer->start();
    // The listener posts from its worker; each post queues one drain on the owner's thread.
    QPointer<QObject> guard(owner);
    // The wake runs on the posting thread, so it reads nothing of the record and only queues the
    // drain.
    s->events->set_wake([guard, &globals] {
        if (!guard) return;
        QMetaObject::invokeMethod(
            guard.data(),
            [&globals] {
                auto* sync = globals.try_get<Syncing>();
                if (!sync) return;
                for (const auto& event : sync->events->drain()) {
                    // Handling an event can run services and observers that replace or remove the
                    // global, so the pointer is fetched anew for each one. The loop walks its own
                    // vector; events left when the record is gone are dropped.
                    sync = globals.try_get<Syncing>();
                    if (!sync) return;
                    handle_listener_event(*sync, event);
                }
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kestrava::syncing
