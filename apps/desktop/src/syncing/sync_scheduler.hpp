// When runs happen besides the explicit requests after local changes: the session observer
// (start at unlock, stop at lock), the 3-second tick with its 30-second retries, and the
// signals listener's events. Qt-free; main thread only; none of them talks to the service.
#pragma once

#include <cstdint>

#include "syncing/sync_state.hpp"

namespace kestrava::syncing {

inline constexpr std::string_view kSignalsLostMessage = "sync: the server's signals can't be reached";
// More consecutive failed listener cycles than this are reported, once per application run.
inline constexpr std::uint32_t kLostReportThreshold = 4;

// The session changed: with the vault open and nothing started yet, a run and the listener;
// with the vault locked, the listener stopped and the status parked (a revoked one stays).
void restart_sync_status(Syncing& sync, bool vault_open);

// While held signed out by one answer only: asks the service again when this run has not asked
// yet or the last ask is an hour old, and acts on what it says (see SyncServices): a second
// "device_revoked" keeps it for good; a device the service knows is signed in again, said so
// in the view, and syncs.
void ask_registered_again(Syncing& sync);

// The tick loop's own memory: the pending count the last observed run left.
struct TickMemory {
    std::uint64_t remembered = 0;
    bool counting = false;  // a count aside has not come back yet
};

// One tick: a run when the pending count moved since the last run, and a retry of an offline
// or failed run once the retry delay has passed since the last attempt.
void tick_sync_scheduler(Syncing& sync, TickMemory& memory);
// Whether a tick now has anything to count for.
[[nodiscard]] bool tick_wants_count(const Syncing& sync);
// The tick's part after the count (none while locked).
void tick_sync_scheduler(Syncing& sync, TickMemory& memory, std::optional<std::uint64_t> count);

// One event of the signals listener; a late one (listener already stopped) is dropped.
void handle_listener_event(Syncing& sync, const ListenerEvent& event);

}  // namespace kestrava::syncing
