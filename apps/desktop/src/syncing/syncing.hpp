// The `Syncing` global in the application: created once at start-up with its services, read by
// the windows through a copy of its view, written by the view update rule (observers of the
// global hear only real changes of the view), and the request for a sync run. Main thread.
#pragma once

#include <QObject>

#include "globals/globals.hpp"
#include "syncing/sync_run.hpp"
#include "syncing/sync_scheduler.hpp"
#include "syncing/sync_state.hpp"

namespace kestrava::syncing {

// Creates the global with `services`; its view changes notify the global's observers.
Syncing& install_syncing(globals::Globals& globals, SyncServices services = {});

// A copy of the view; the empty view while the global is absent.
[[nodiscard]] SyncView syncing_snapshot(const globals::Globals& globals);
// The view update rule on the global; false when absent or unchanged.
bool replace_view(globals::Globals& globals, SyncView view);
// This computer was signed out of its account: the status says so, or an earlier run or start
// learnt it. Sharing and the other service actions are not offered then.
[[nodiscard]] bool computer_signed_out(const globals::Globals& globals);
// The command window's first-sync row shows while this holds.
[[nodiscard]] bool first_sync_showing(const SyncView& view);
// The command window's offline line shows after a run that could not reach the service, and
// stays through the runs that try again (`shown_before`) until one ends otherwise.
[[nodiscard]] bool offline_showing(const SyncView& view, bool shown_before);

// A run now (a running run is followed by one more). Never fails; nothing while the global is
// absent or no run can start.
void request_sync(globals::Globals& globals);
// The end of a run started through the global; dropped while the global is absent.
void finish_run(globals::Globals& globals, const RunStart& start, const RunResult& result);
// The reset at sign-in and sign-up, before the new vault is installed: a fresh spare-key state
// (when that global exists), the listener stopped, status Idle, an empty view, no last attempt.
void reset_sync_status(globals::Globals& globals);
// The session observer's part: the vault opened or locked.
void restart_sync_status(globals::Globals& globals, bool vault_open);

// The two main-thread loops, owned by `owner`: the tick (every `timing.tick`) and the drain of
// the listener's channel (woken by each post through a queued call).
void start_sync_loops(globals::Globals& globals, QObject* owner);

}  // namespace kestrava::syncing
