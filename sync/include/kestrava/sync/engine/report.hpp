// The outcome of one sync pass. The engine's steps add to `applied`, `failed` and `conflicts`
// only; the pass fills in the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/sync/client/records.hpp"

namespace kestrava::sync {

// A change this device could not send, or an item of the service it could not take; later passes
// try it again. `id` is the item's id as text (a record's name for a record), `reason` the
// failure's message, which never holds a secret.
struct HeldBack {
    std::string id;
    std::string reason;
    friend bool operator==(const HeldBack&, const HeldBack&) = default;
};

struct SyncReport {
    std::uint64_t pushed = 0;
    std::uint64_t applied = 0;  // service items and records applied to the vault
    std::uint64_t conflicts = 0;
    std::uint64_t failed = 0;  // entries that failed their checks, stale rows, rows that did not open
    std::uint64_t pending = 0;
    bool locked = false;
    std::optional<PendingRecovery> recovery;
    std::optional<BackupJson> backup;
    bool circles_changed = false;
    bool devices_changed = false;
    bool account_changed = false;
    bool people_changed = false;
    bool invitations_changed = false;
    // The service's "spaces": who is in one of the account's spaces changed (a join, a leave, a
    // role), which the circles the account holds keys for do not show.
    bool members_changed = false;
    std::vector<HeldBack> unsent;   // queued changes that did not land this pass; they stay queued
    std::vector<HeldBack> untaken;  // items of the service refused or not opened; asked for again
    // Milliseconds from the pass's end until a refused item is due to be asked for again (0: due
    // now); none when no item is refused. Nothing else may run a pass for that long.
    std::optional<std::int64_t> refused_retry_ms;
    friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

}  // namespace kestrava::sync
