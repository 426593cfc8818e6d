// Sync runs: the one way to start a run, never two at once (a request during a run queues
// exactly one more), and what the end of a run does with its report or failure. Qt-free; main
// thread only. The run's work itself is the record's `start_run` service.
#pragma once

#include "syncing/sync_state.hpp"

namespace kestrava::syncing {

inline constexpr std::string_view kUnsignalledMessage = "sync: changes arrived without a signal";

// Starts a run, or marks one more after the running one; nothing while a run can't start
// (vault locked, no account).
void request_sync(Syncing& sync);

// The end of the run that `start` began: moves the status, updates the view, writes the
// standard-error lines, refreshes the neighbours, and starts the queued run if there is one.
// A vault locked meanwhile drops the result without a status change.
void finish_run(Syncing& sync, const RunStart& start, const RunResult& result);

}  // namespace kestrava::syncing
