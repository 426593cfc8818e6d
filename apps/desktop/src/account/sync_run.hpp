// The work of one sync run on the "kestrava-api" pool: the pass and the pending key rotations
// through the authorised-call wrapper (a 401 "unauthorized" renews the session and runs it
// again), and the failure in the form the sync scheduler reads.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "account/account_state.hpp"
#include "account/call_error.hpp"
#include "account/server.hpp"
#include "kestrava/sync/engine/report.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "syncing/sync_state.hpp"

namespace kestrava::account {

// Offline, Server with its code, Unwritable (the file is named by the run's starter), or
// Other; the text is the error's debug form with the service code quoted: Server("forbidden").
[[nodiscard]] syncing::RunFailure run_failure_of(const CallError& error);
[[nodiscard]] syncing::RunResult run_result_of(const CallResult<sync::SyncReport>& result);

// Blocking: the pass over `vault` and then the pending rotations, authorised.
[[nodiscard]] CallResult<sync::SyncReport> run_sync_work(AccountState& state, vault::db::SharedVault& vault);

// Runs `work` on the "kestrava-api" pool and hands its result to `done` on `context`'s thread;
// a work that faults or is cancelled gives Internal.
void start_sync_run(QObject* context, std::function<CallResult<sync::SyncReport>()> work,
                    std::function<void(syncing::RunResult)> done);

}  // namespace kestrava::account
