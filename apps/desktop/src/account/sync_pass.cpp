// The account layer's sync pass.
#include "account/sync_pass.hpp"

#include <mutex>

#include "kestrava/sync/engine/sync_pass.hpp"

namespace kestrava::account {

// Runs the engine's sync pass in two ways: with a client and token the caller already holds, or
// through the authorised-call wrapper, which supplies them. The session's identity epoch goes with
// the token in both, read here under the sessions mutex.
std::uint64_t session_identity_epoch(AccountState& state) {
    std::lock_guard lock(state.sessions.mutex);
    return state.sessions.entry ? state.sessions.entry->session.identity_epoch : 0;
}

sync::SyncResult<void> run_sync_pass(vault::db::SharedVault& vault, const sync::ServiceClient& client,
                                     std::string_view token, std::uint64_t identity_epoch) {
    auto report = sync::run_sync_pass(vault, sync::PushContext{client, token, identity_epoch});
    if (!report) return std::unexpected(std::move(report.error()));
    return {};
}

CallResult<sync::SyncReport> run_sync_pass(AccountState& state, vault::db::SharedVault& vault) {
    if (!state.service.client) return std::unexpected(CallError::internal());
    return run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        // The epoch is read inside the closure, so a repeat after a session renewal takes the new
        // session's epoch along with its token.
        return sync::run_sync_pass(vault, sync::PushContext{client, token, session_identity_epoch(state),
                                                            state.service.pass_runner});
    });
}

}  // namespace kestrava::account
