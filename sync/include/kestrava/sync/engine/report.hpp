// The outcome of one sync pass. The engine's steps add to `applied`, `failed` and `conflicts`
// only; the pass fills in the rest.
#pragma once

#include <cstdint>
#include <optional>

#include "kestrava/sync/client/records.hpp"

namespace kestrava::sync {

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
    friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

}  // namespace kestrava::sync
