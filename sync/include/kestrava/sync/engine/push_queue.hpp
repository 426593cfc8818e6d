// The first step of every sync pass: every change queued on this device sent to the service in
// a fixed order (item contents, then trash and restore, then the synced records), each answer
// acted on and counted. Blocks its thread on the service; takes the shared vault's lock only
// around each database step, never across a request. Keeps nothing between calls.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/sync/engine/pass_clock.hpp"
#include "kestrava/sync/engine/report.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/support/parallel.hpp"

namespace kestrava::sync {

// What the push needs of the signed-in account.
struct PushContext {
    const ServiceClient& client;
    std::string_view token;
    std::uint64_t account_key_epoch = 0;  // the account's current identity epoch
    vault::ParallelRunner runner{};       // for the pull's entry checks; empty: the caller's
    PassClock clock{};                    // for the waits of refused items; empty: the system clock
};

// Sends the queue as it stood when the call began; rows queued meanwhile wait for the next
// call. A locked or closed vault sends nothing and counts nothing. A row the service refuses
// with a 4xx other than 401, or whose people's keys changed, counts `failed` and stays queued;
// a row still refused after three attempts stays queued without a count. Ends early with the
// error on a 401, any other status, an answer that does not read or check, a network failure
// or a vault failure; what earlier rows stored stays stored.
[[nodiscard]] SyncResult<void> push_pending_changes(vault::db::SharedVault& vault, const PushContext& service,
                                                    SyncReport& report);

// A queued row that met a failure of its own (its checks, its key, the answer to it) and waits
// for one more try after the pull, which may bring what it lacked (its author's keys, its
// circle's new key).
struct SetAsideRow {
    vault::db::PendingChange change;
    SyncError error;
};

// The reason `report.unsent` gives for an edit of an item the service wants re-keyed while this
// device cannot tell whom the account took off it: the edit waits, queued, until the device that
// removed the person has sealed the item under a new key.
inline constexpr std::string_view kWaitingForRekey =
    "waiting for the device that took someone's access away to seal the item under a new key";

// The push of a sync pass: as above, but a failure of a row's own sets that row aside into
// `aside` (nothing counted yet) and the push goes on with the next row; only the failures of the
// whole pass (the network, a 401, another status outside 4xx, a locked vault, the database) end
// it. Every row that did not land is named in `report.unsent`.
[[nodiscard]] SyncResult<void> push_pending_changes(vault::db::SharedVault& vault, const PushContext& service,
                                                    SyncReport& report, std::vector<SetAsideRow>& aside);

// The rows set aside, each tried once more as it now stands in the queue (a row gone meanwhile
// is done); one failing again counts `failed`, stays queued and is named in `report.unsent`.
// On a locked vault none is tried and each counts so. Ends early as the push does.
[[nodiscard]] SyncResult<void> push_set_aside(vault::db::SharedVault& vault, const PushContext& service,
                                              SyncReport& report, const std::vector<SetAsideRow>& aside);

// The synced record `name` sent now when it is queued, as the push sends it (a conflict merged
// with the service's copy and sent again). Closed for a locked vault; the refusal or failure of
// the write as it came, InvalidResponse for one left unsent after its tries.
[[nodiscard]] SyncResult<void> push_record_now(vault::db::SharedVault& vault, const PushContext& service,
                                               std::string_view name);

}  // namespace kestrava::sync
