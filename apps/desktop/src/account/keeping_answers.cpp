// Answers to other people's keeping requests.
#include "account/keeping_answers.hpp"

#include "account/keeper_invitations.hpp"
#include "account/server.hpp"
#include "backup/keeping_answers.hpp"
#include "backup/spare_keys.hpp"
#include "kestrava/sync/backup/keeping.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::account {

// Answers one person's keeping requests, agreeing or declining, and mirrors a successful answer in
// the local backup state. The request ids are picked on the calling thread, the service call
// blocks a worker of the API pool, and the outcome comes back to the main thread, which records
// it, asks for a sync and calls done last. When no vault is open, done runs at once, inside the
// call.
void answer_keeping_requests(app::Globals& globals, KeepingAnswer answer, const vault::IdBytes& person,
                             std::function<void(CallResult<void>)> done) {
    auto open = vault_and_accounts(globals);
    if (!open) {
        done(std::unexpected(CallError::internal()));
        return;
    }
    const bool agree = answer == KeepingAnswer::Agree;
    // Both closures hold their own copy of this list, so the ids recorded are exactly the ids
    // sent, even if the backup state changes during the call.
    std::vector<sync::IdBytes> ids;
    if (const auto* state = globals.try_get<backup::State>()) ids = backup::keeping_ids_of(*state, person, agree);
    // The globals outlive every window, so the answers are recorded after the window closed.
    run_on_service_runtime(
        &globals,
        [accounts = open->accounts, ids, agree]() -> CallResult<void> {
            return run_authorised(*accounts, [&](const sync::ServiceClient& client, std::string_view token) {
                return agree ? sync::agree_to_keep(client, token, ids) : sync::decline_keeping(client, token, ids);
            });
        },
        [&globals, ids, agree, done = std::move(done)](CallResult<void> outcome) {
            if (outcome) {
                if (auto* state = globals.try_get<backup::State>()) {
                    backup::record_keeping_answers(*state, ids, !agree);
                    globals.notify<backup::State>();
                }
            }
            // A failed call asks for a sync too, although it leaves the recorded answers as they
            // were.
            syncing::request_sync(globals);
            done(std::move(outcome));
        });
}

}  // namespace kestrava::account
