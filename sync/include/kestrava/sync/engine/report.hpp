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

// An item whose change waits on a question of trust this device cannot settle alone, why, and
// the people the question is about (their e-mail as the contacts hold it, empty when unknown).
struct TrustWait {
    enum class Why : std::uint8_t {
        // The service wants the item sealed under a new key because someone's access went, and
        // this device cannot tell which of the people it lists were taken off: the change waits
        // for the device that took them off to seal it.
        AccessRemovedElsewhere,
        // The account took these people off the item, the service still lists them and takes no
        // new key without them: the change waits rather than reach them.
        RemovedStillListed,
    };
    struct Person {
        IdBytes id{};
        std::string email;
        friend bool operator==(const Person&, const Person&) = default;
    };
    IdBytes item{};
    Why why = Why::AccessRemovedElsewhere;
    std::vector<Person> people;
    friend bool operator==(const TrustWait&, const TrustWait&) = default;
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
    // The changes among `unsent` that wait on a question of trust, one per item.
    std::vector<TrustWait> waiting_on_trust;
    // Milliseconds from the pass's end until a refused item is due to be asked for again (0: due
    // now); none when no item is refused. Nothing else may run a pass for that long.
    std::optional<std::int64_t> refused_retry_ms;
    friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

}  // namespace kestrava::sync
