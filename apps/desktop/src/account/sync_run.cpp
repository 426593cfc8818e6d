// The sync run's work and its failure form.
#include "account/sync_run.hpp"

#include "account/sync_pass.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/sync/spaces/rotations.hpp"
#include "profile/password_change.hpp"

namespace kestrava::account {

// Does the work of one sync run and turns its outcome into what the scheduler reads. The pass and
// the pending rotations share one authorised call, and a changed account is taken over after that
// call has returned. The starter runs the given work in the background and converts its result
// just before passing it on.
syncing::RunFailure run_failure_of(const CallError& error) {
    using K = syncing::RunFailure::Kind;
    switch (error.kind) {
        case CallError::Code:
            return {K::Server, error.code, "Server(\"" + error.code + "\")"};
        case CallError::Offline:
            return {K::Offline, {}, "Offline"};
        case CallError::Unwritable:
            return {K::Unwritable, {}, "Unwritable"};
        default:
            return {K::Other, {}, error.diagnostic()};
    }
}

// Exactly one side is filled: the report with an empty failure, or no report and the failure.
syncing::RunResult run_result_of(const CallResult<sync::SyncReport>& result) {
    if (result) return {*result, {}};
    return {std::nullopt, run_failure_of(result.error())};
}

CallResult<sync::SyncReport> run_sync_work(AccountState& state, vault::db::SharedVault& vault) {
    if (!state.service.client) return std::unexpected(CallError::internal());
    auto report = run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        // Read once per attempt, so the rotations and the pass use the same epoch, and a repeated
        // attempt reads it afresh.
        const std::uint64_t epoch = session_identity_epoch(state);
        const sync::SpaceCall call{client, token, vault, epoch};
        return sync::finish_pending_rotations(call,
                                              sync::sync_pass_over(vault, epoch, state.service.pass_runner));
    });
    // The master password may have changed on another device: the next unlock here needs it.
    if (report && report->account_changed) profile::adopt_account_keyset(state, vault);
    // Reached on failure too: the check above tests the report first, so a failed run adopts
    // nothing and returns its error unchanged.
    return report;
}

void start_sync_run(QObject* context, std::function<CallResult<sync::SyncReport>()> work,
                    std::function<void(syncing::RunResult)> done) {
    run_on_service_runtime(
        context, std::move(work),
        [done = std::move(done)](CallResult<sync::SyncReport> result) { done(run_result_of(result)); });
}

}  // namespace kestrava::account
