// Answers to other people's keeping requests.
#include "keepers/keeping_answers.hpp"

#include "account/server.hpp"
#include "backup/keeping_answers.hpp"
#include "backup/spare_keys.hpp"
#include "keepers/keeper_invitations.hpp"
#include "kestrava/sync/backup/keeping.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::keepers {

// Gathers one person's request ids on the calling thread, sends the answer for them from the
// service pool, then writes the outcome into the shared backup state. The ids recorded at the end
// are the ones gathered before the send, so a request that turns up in between is not marked as
// answered.
void answer_keeping_requests(globals::Globals& globals, KeepingAnswer answer, const vault::IdBytes& person,
                             std::function<void(account::CallResult<void>)> done) {
    auto open = vault_and_accounts(globals);
    if (!open) {
        done(std::unexpected(account::CallError::internal()));
        return;
    }
    const bool agree = answer == KeepingAnswer::Agree;
    std::vector<sync::IdBytes> ids;
    // Without a backup state the list stays empty, and the call below still goes out with no ids.
    if (const auto* state = globals.try_get<backup::State>())
        ids = backup::keeping_ids_of(*state, person, agree);
    // The globals outlive every window, so the answers are recorded after the window closed.
    account::run_on_service_runtime(
        &globals,
        [accounts = open->accounts, ids, agree]() -> account::CallResult<void> {
            return account::run_authorised(*accounts,
                                           [&](const sync::ServiceClient& client, std::string_view token) {
                                               return agree ? sync::agree_to_keep(client, token, ids)
                                                            : sync::decline_keeping(client, token, ids);
                                           });
        },
        [&globals, ids, agree, done = std::move(done)](account::CallResult<void> outcome) {
            if (outcome) {
                // Looked up again, so that no pointer into the globals is held while the request
                // runs.
                if (auto* state = globals.try_get<backup::State>()) {
                    // The last argument is true for a decline, the reverse of `agree`.
                    backup::record_keeping_answers(*state, ids, !agree);
                    globals.notify<backup::State>();
                }
            }
            syncing::request_sync(globals);
            done(std::move(outcome));
        });
}

}  // namespace kestrava::keepers
