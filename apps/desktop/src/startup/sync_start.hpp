// Syncing at start-up: the `Syncing` global with its services (the session's vault, the
// account's run work on the "kestrava-api" pool), the session observer that starts and stops
// syncing, the tick, the listener's channel and the menu's Sync Now.
// Main thread.
#pragma once

#include <chrono>

#include "globals/globals.hpp"
#include "syncing/sync_state.hpp"

namespace kestrava::startup {

// The services over the application's globals; `timing` lets tests shorten the loops.
[[nodiscard]] syncing::SyncServices application_sync_services(globals::Globals& globals);

// Creates the global, observes the session, starts the tick and the listener's drain.
void start_syncing(globals::Globals& globals, syncing::SyncTiming timing = {});

}  // namespace kestrava::startup
