// The sync pass as the account layer runs it: the engine's pass over the open vault with the
// signed-in session, either inside a request closure that already holds a client and a token, or
// as an authorised call of its own. Blocking: the "kestrava-api" pool.
#pragma once

#include <cstdint>
#include <string_view>

#include "account/server.hpp"
#include "kestrava/sync/engine/report.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::account {

// The identity epoch of the cached session (the one run_authorised just obtained); 0 when none.
[[nodiscard]] std::uint64_t session_identity_epoch(AccountState& state);

// One pass with a client and token at hand; `identity_epoch` is the session's (new items' keys
// are wrapped for the account at it). The pass's report is dropped.
[[nodiscard]] sync::SyncResult<void> run_sync_pass(vault::db::SharedVault& vault,
                                                   const sync::ServiceClient& client, std::string_view token,
                                                   std::uint64_t identity_epoch);

// One pass of the signed-in account as an authorised call (a 401 renews the session and runs
// the pass again from the start). Internal when no service is configured.
[[nodiscard]] CallResult<sync::SyncReport> run_sync_pass(AccountState& state, vault::db::SharedVault& vault);

}  // namespace kestrava::account
