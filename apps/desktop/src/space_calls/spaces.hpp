// The space operations of the account layer: every spaces call of the sync library run through
// the authorised-call wrapper as one task of the "kestrava-api" pool, with the session's open
// vault and the session's identity epoch. The windows reach the spaces only through here.
// Each operation is started on the main thread; its arguments go into one immutable record that
// both attempts read (the first and the repeat after a renewed session send the same values), and
// `done` runs on `context`'s thread while `context` exists. A task that dies gives Internal; a
// window gone before the end drops the result, the request still runs to its end.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/server.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/sync/spaces/invitations.hpp"
#include "kestrava/sync/spaces/membership.hpp"
#include "kestrava/sync/spaces/space_details.hpp"
#include "kestrava/sync/spaces/space_reach.hpp"
#include "kestrava/sync/spaces/space_requests.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::space_calls {

using sync::GroupRole;
using sync::SpaceRole;

// What every space operation takes first: the shared account state and the open vault of the
// current session (both held by the task until it ends).
struct SpaceTarget {
    std::shared_ptr<account::AccountState> state;
    std::shared_ptr<vault::db::SharedVault> vault;
};

template <typename T>
using SpaceDone = std::function<void(account::CallResult<T>)>;

// One attempt's spaces call: `request(call, pass, args)` with the attempt's client, token, vault
// and identity epoch, and the plain sync pass over the same. Blocking; any thread but the main.
template <typename Args, typename Request>
auto run_space_attempts(account::AccountState& state, vault::db::SharedVault& vault, const Args& args,
                        Request& request)
    -> account::CallResult<typename std::invoke_result_t<Request&, const sync::SpaceCall&,
                                                         const sync::SyncPass&, const Args&>::value_type> {
    if (!state.service.client) return std::unexpected(account::CallError::internal());
    return account::run_with_session(
        state, [&](const sync::ServiceClient& client, const account::ServiceSession& session) {
            const sync::SpaceCall call{client, session.token.view(), vault, session.identity_epoch};
            const sync::SyncPass pass =
                sync::sync_pass_over(vault, session.identity_epoch, state.service.pass_runner);
            return request(call, pass, args);
        });
}

// Runs `work` on the "kestrava-api" pool; its result goes to `done` only while `context` exists.
// Main thread.
template <typename T, typename Work>
void run_for_window(QObject* context, Work work, SpaceDone<T> done) {
    account::run_on_service_runtime(
        context, std::move(work),
        [done = std::move(done)](account::CallResult<T> result) { done(std::move(result)); });
}

// Moves `args` into the shared record and runs the request on the "kestrava-api" pool. Main thread.
template <typename T, typename Args, typename Request>
void run_space_request(QObject* context, SpaceTarget target, Args args, Request request, SpaceDone<T> done) {
    auto record = std::make_shared<const Args>(std::move(args));
    run_for_window<T>(
        context,
        [target = std::move(target), record,
         request = std::move(request)]() mutable -> account::CallResult<T> {
            return run_space_attempts(*target.state, *target.vault, *record, request);
        },
        std::move(done));
}

// --- reading

// The space as fetch_space reads it (members' keys checked, circles opened).
void load_space(QObject* context, SpaceTarget target, sync::IdBytes space,
                SpaceDone<sync::SpaceDetails> done);
// The items one member reaches and through which circle.
void fetch_member_items(QObject* context, SpaceTarget target, sync::IdBytes space, sync::IdBytes member,
                        SpaceDone<std::vector<sync::MemberItem>> done);
// The people outside the space who hold some of its items.
void list_outside_access(QObject* context, SpaceTarget target, sync::IdBytes space,
                         SpaceDone<std::vector<sync::OutsidePerson>> done);
// The invitations waiting for the account, forged ones left out. Blocking form for the
// invitations refresher's task.
[[nodiscard]] account::CallResult<std::vector<sync::IncomingInvitation>> fetch_space_invitations(
    account::AccountState& state, vault::db::SharedVault& vault);

// --- people

// invite_to_space: "owner" refused with 400 "invalid_request" before anything is sent; a 409
// "stale_key" runs one pass for the space's current keys and sends once more.
void send_space_invitation(QObject* context, SpaceTarget target, std::string email, sync::IdBytes space,
                           SpaceRole role, SpaceDone<void> done);
// A sync pass first (its failure ends the call, nothing else is sent), then the person added to
// the group as "member". The repeat after a renewed session runs both again.
void add_person_to_group(QObject* context, SpaceTarget target, sync::IdBytes group, sync::IdBytes person,
                         SpaceDone<void> done);
void confirm_member(QObject* context, SpaceTarget target, sync::IdBytes space, sync::IdBytes person,
                    SpaceDone<void> done);
// With a password, it is checked on this device first (a wrong one sends nothing) and the
// account re-authenticates before the change. The password is wiped on every path.
void change_member_role(QObject* context, SpaceTarget target, sync::IdBytes space, sync::IdBytes person,
                        SpaceRole role, std::optional<vault::SecretString> password, SpaceDone<void> done);
void remove_member(QObject* context, SpaceTarget target, sync::IdBytes space, sync::IdBytes person,
                   SpaceDone<void> done);
void leave_space(QObject* context, SpaceTarget target, sync::IdBytes space, SpaceDone<void> done);
void revoke_outside_access(QObject* context, SpaceTarget target, sync::IdBytes space, sync::IdBytes person,
                           SpaceDone<void> done);
void cancel_invitation(QObject* context, SpaceTarget target, sync::IdBytes space, sync::IdBytes invitation,
                       SpaceDone<void> done);
void give_member_key(QObject* context, SpaceTarget target, sync::IdBytes space, sync::IdBytes person,
                     SpaceDone<void> done);
// `inviter`: the checked inviter of the listed invitation, met once the user joins.
void answer_invitation(QObject* context, SpaceTarget target, sync::IdBytes invitation, bool accept,
                       std::optional<sync::IdBytes> inviter, SpaceDone<void> done);

// --- the space and its groups

// The new space's id.
void create_space(QObject* context, SpaceTarget target, std::string name, bool family,
                  SpaceDone<sync::IdBytes> done);
void rename_space(QObject* context, SpaceTarget target, sync::IdBytes space, std::string name,
                  SpaceDone<void> done);
void update_space_policies(QObject* context, SpaceTarget target, sync::IdBytes space,
                           sync::PoliciesJson rules, SpaceDone<void> done);
// The password checked on this device first (a wrong one sends nothing), then re-authentication
// (a refusal sends no DELETE), then the deletion. The password is wiped on every path.
void delete_space(QObject* context, SpaceTarget target, sync::IdBytes space, vault::SecretString password,
                  SpaceDone<void> done);
// The new group's id.
void create_group(QObject* context, SpaceTarget target, sync::IdBytes space, std::string name,
                  SpaceDone<sync::IdBytes> done);
void rename_group(QObject* context, SpaceTarget target, sync::IdBytes group, std::string name,
                  SpaceDone<void> done);
void delete_group(QObject* context, SpaceTarget target, sync::IdBytes group, SpaceDone<void> done);

}  // namespace kestrava::space_calls
