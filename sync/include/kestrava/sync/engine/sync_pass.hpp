// One sync pass: this device's queued changes pushed, the service's changes pulled and applied,
// the spare-key state checked, and a report of what happened. Blocks its thread on the service;
// takes the shared vault's lock only around each block of database work, never across a
// request, so the UI thread never waits for a pass. Passes over one vault run one at a time: a
// second one waits for the running one.
#pragma once

#include <optional>
#include <string>

#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/sync/engine/push_queue.hpp"
#include "kestrava/sync/engine/report.hpp"
#include "kestrava/sync/spaces/space_requests.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::sync {

// Push, pull, apply, spare-key check, pending count and lock state, in this order; the first
// failing step ends the pass with its error and its report is dropped (what was stored before
// stays). Closed when the vault was closed on the way.
[[nodiscard]] SyncResult<SyncReport> run_sync_pass(vault::db::SharedVault& vault, const PushContext& service);

// The pass over `vault` in the form the spaces calls and the sync run take it; `runner` spreads
// the pull's entry checks and key openings (empty: the pass's own thread does them).
SyncPass sync_pass_over(vault::db::SharedVault& vault, std::uint64_t account_key_epoch,
                        vault::ParallelRunner runner = {});

// The pulled spare-key state with only the entries that check out: invitations matching one of
// this device's own invitation rows and signed by the account, keeping entries whose key bundle
// checks. None when the pull brought none.
[[nodiscard]] SyncResult<std::optional<BackupJson>> check_backup_state(
    vault::db::SharedVault& vault, const std::optional<BackupJson>& pulled);

// "SyncReport { pushed: 1, ..., recovery: None, backup: Some(Backup { invitations: 0, keeping: 0 }), ... }"
std::string debug_text(const SyncReport& report);

}  // namespace kestrava::sync
