// Sync runs: the one way to start a run, never two at once (a request during a run queues
// exactly one more), and what the end of a run does with its report or failure. Qt-free; main
// thread only. The run's work itself is the record's `start_run` service.
#pragma once

#include "syncing/sync_state.hpp"

namespace kestrava::syncing {

inline constexpr std::string_view kUnsignalledMessage = "sync: changes arrived without a signal";
// Successful runs in a row that held a change or an item back before the home view says so and
// standard error names it.
inline constexpr std::uint32_t kStuckRuns = 10;

// Starts a run, or marks one more after the running one; nothing while a run can't start
// (vault locked, no account).
void request_sync(Syncing& sync);

// request_sync for a signal of the service: within the quiet gap after a signalled run that
// changed nothing it waits for the gap's end instead, and all signals meanwhile make one run.
void request_signalled_sync(Syncing& sync);

// The end of the run that `start` began: moves the status, updates the view, writes the
// standard-error lines, refreshes the neighbours, and starts the queued run if there is one.
// A vault locked meanwhile drops the result without a status change; a run of an account signed
// in before the last reset is dropped whole.
void finish_run(Syncing& sync, const RunStart& start, const RunResult& result);

}  // namespace kestrava::syncing
