// Keeper and sharing operations.
#include "keepers/keepers.hpp"

#include "account/sync_pass.hpp"
#include "globals/app_globals.hpp"
#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::keepers {

using sync::SyncError;
using sync::SyncResult;
using vault::db::OpenVault;

namespace {

// Lets failures of the local vault travel in the same result type as failed requests.
SyncError as_sync_error(vault::VaultError e) {
    return SyncError::vault(std::move(e));
}

// The row is read inside with_unlocked and reduced to a bool before returning, so no vault access
// outlives the call. A failed read is an error, not "no row": taking it for false would start a
// needless sync pass.
SyncResult<bool> item_has_server_row(SharedVault& vault, const vault::ItemId& item) {
    auto row = vault.with_unlocked([&](OpenVault& v) { return vault::db::read_server_item(v, item); });
    if (!row) return std::unexpected(as_sync_error(std::move(row.error())));
    return row->has_value();
}

// The item reaches the service first when it has no server row.
SyncResult<void> make_sure_item_is_on_service(SharedVault& vault, const sync::ServiceClient& client,
                                              std::string_view token, std::uint64_t identity_epoch,
                                              const vault::ItemId& item) {
    // An item that already has a row returns here without any request, so repeated invitations for
    // it cost no extra pass.
    auto before = item_has_server_row(vault, item);
    if (!before) return std::unexpected(std::move(before.error()));
    if (*before) return {};
    // A failed pass ends the call with its own error. A pass that succeeds proves nothing about
    // this one item, which is why the row is looked up again.
    if (auto passed = account::run_sync_pass(vault, client, token, identity_epoch); !passed) return passed;
    // A pass that could not push the item (not in this vault, or refused) leaves it unsynced.
    auto after = item_has_server_row(vault, item);
    if (!after) return std::unexpected(std::move(after.error()));
    // The error is built locally in the form of a service answer, so callers handle one
    // "not_synced" case. Example: no row before, the pass succeeds, still no row after: the caller
    // gets 409 and no invitation or grant is sent.
    if (!*after) return std::unexpected(SyncError::api(409, "not_synced"));
    return {};
}

// The common gate of the blocking calls: without a service client they end as Internal before any
// attempt. The return type is taken from run_authorised, so one template serves calls with
// different outcomes. The operation may be attempted more than once, so it must not use up what it
// captures.
template <typename Op>
auto authorised(account::AccountState& state, Op&& op)
    -> decltype(account::run_authorised(state, std::forward<Op>(op))) {
    if (!state.service.client) return std::unexpected(account::CallError::internal());
    return account::run_authorised(state, std::forward<Op>(op));
}

}  // namespace

// Ends in one of two outcomes: a checked invitation when the service sent it again, or whatever
// invite_keepers brings back when the person has an account by now.
SyncResult<KeeperOutcome> resend_backup_invitation(SharedVault& vault, const sync::ServiceClient& client,
                                                   std::string_view token, const KeeperEntry& entry) {
    const std::string path = sync::item_path(entry.item.bytes) + "/backup-invitations/" +
                             vault::item_id_text(vault::ItemId{entry.invitation}) + "/resend";
    auto answer = sync::request_json<sync::BackupInvitationResponse>(client, sync::Method::Post, path, token);
    if (!answer) {
        // Only this exact pair of status and code switches to a fresh invitation; another 409 is
        // returned as an error. The entry supplies the item, address, level and share flag, so the
        // new invitation asks for the same as the waiting one.
        if (answer.error().is_api(409, "account_exists"))
            return sync::invite_keepers(vault, client, token, entry.item.bytes, entry.email, entry.level,
                                        entry.share);
        return std::unexpected(std::move(answer.error()));
    }
    // The vault is entered only now that the answer is here, so the request does not hold its
    // lock. The answer is compared with the invitation rows stored locally, using the account's
    // own id and signing key, and is not passed on unchecked.
    auto checked = vault.with_unlocked(
        [&](OpenVault& v) -> vault::db::VaultResult<std::optional<sync::CheckedInvitation>> {
            auto rows = vault::db::list_backup_invitations(v);
            if (!rows) return std::unexpected(rows.error());
            return sync::verify_invited_person(*rows, v.account.id, v.account.signing_public_key,
                                               answer->invitation);
        });
    // Two layers are opened in turn: the outer one fails when the vault could not be read, the
    // inner one is empty when the answer matched no row. Only after both checks may the double
    // dereference below run.
    if (!checked) return std::unexpected(as_sync_error(std::move(checked.error())));
    if (!*checked) return std::unexpected(SyncError::invalid_response());
    return KeeperOutcome(std::move(**checked));
}

SyncResult<KeeperOutcome> invite_keeper_request(SharedVault& vault, const sync::ServiceClient& client,
                                                std::string_view token, std::uint64_t identity_epoch,
                                                const vault::ItemId& item, std::string_view email,
                                                vault::ShareLevel level, bool share_at_once) {
    // Must come before the invitation, which refers to the item by its id on the service.
    if (auto ready = make_sure_item_is_on_service(vault, client, token, identity_epoch, item); !ready)
        return std::unexpected(std::move(ready.error()));
    return sync::invite_keepers(vault, client, token, item.bytes, email, level, share_at_once);
}

SyncResult<sync::ItemAccess> share_item_by_email(SharedVault& vault, const sync::ServiceClient& client,
                                                 std::string_view token, std::uint64_t identity_epoch,
                                                 const vault::ItemId& item, std::string_view email,
                                                 vault::ShareLevel level) {
    // The item is brought to the service before the person is looked up. If the lookup then fails,
    // the item stays synced and nobody has been granted anything.
    if (auto ready = make_sure_item_is_on_service(vault, client, token, identity_epoch, item); !ready)
        return std::unexpected(std::move(ready.error()));
    auto person = sync::find_people(vault, client, token, email);
    if (!person) return std::unexpected(std::move(person.error()));
    // The grant names the person by the id of the contact found, not by the typed address.
    return sync::grant_item_access(vault, client, token, item.bytes, person->contact.id, level);
}

SyncResult<sync::ItemAccess> remove_item_access(SharedVault& vault, const sync::ServiceClient& client,
                                                std::string_view token, const vault::ItemId& item,
                                                const sync::IdBytes& user) {
    // The grantee kind is fixed to a single user, so the id must be a person's id.
    return sync::revoke_item_access(vault, client, token, item.bytes, vault::GranteeKind::User, user);
}

// Taking a keeper off is the same revocation as for any other person on the item; nothing specific
// to keeping is done here.
SyncResult<sync::ItemAccess> remove_keeper_access(SharedVault& vault, const sync::ServiceClient& client,
                                                  std::string_view token, const vault::ItemId& item,
                                                  const sync::IdBytes& keeper) {
    return remove_item_access(vault, client, token, item, keeper);
}

SyncResult<sync::ItemAccess> leave_item(SharedVault& vault, const sync::ServiceClient& client,
                                        std::string_view token, const vault::ItemId& item) {
    // The account's id is copied out under the vault's lock and the lock is released before the
    // request. Leaving is then an ordinary removal with the account itself as the user.
    auto me = vault.with_unlocked(
        [](OpenVault& v) -> vault::db::VaultResult<sync::IdBytes> { return v.account.id; });
    if (!me) return std::unexpected(as_sync_error(std::move(me.error())));
    return remove_item_access(vault, client, token, item, *me);
}

account::CallResult<KeeperOutcome> invite_keeper(account::AccountState& state, SharedVault& vault,
                                                 const vault::ItemId& item, std::string email,
                                                 vault::ShareLevel level, bool share_at_once) {
    // The lambda captures by reference, which works because the call blocks until the last attempt
    // has ended. The email is this function's own copy and is passed on as a view, so a further
    // attempt finds it intact.
    return authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        // The identity epoch is read inside the operation, so each attempt uses the session's
        // value at that moment and not one kept from before.
        return invite_keeper_request(vault, client, token, account::session_identity_epoch(state), item,
                                     email, level, share_at_once);
    });
}

account::CallResult<sync::ItemAccess> share_with_keeper(account::AccountState& state, SharedVault& vault,
                                                        const sync::CheckedInvitation& invitation) {
    // Needs no check for a server row: it starts from an invitation that was already checked.
    return authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        return sync::share_with_keepers(vault, client, token, invitation);
    });
}

account::CallResult<KeeperOutcome> resend_invitation(account::AccountState& state, SharedVault& vault,
                                                     const KeeperEntry& entry) {
    // The entry is only borrowed, so the caller must keep it alive until the call returns.
    return authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        return resend_backup_invitation(vault, client, token, entry);
    });
}

account::CallResult<sync::ItemAccess> share_by_email(account::AccountState& state, SharedVault& vault,
                                                     const vault::ItemId& item, std::string email,
                                                     vault::ShareLevel level) {
    return authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        return share_item_by_email(vault, client, token, account::session_identity_epoch(state), item, email,
                                   level);
    });
}

account::CallResult<sync::ItemAccess> take_access(account::AccountState& state, SharedVault& vault,
                                                  const vault::ItemId& item, const sync::IdBytes& user) {
    // Takes any user's id, so it serves keepers and people the item was shared with alike;
    // remove_keeper calls it for the first of its requests.
    return authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        return remove_item_access(vault, client, token, item, user);
    });
}

account::CallResult<sync::ItemAccess> leave_shared_item(account::AccountState& state, SharedVault& vault,
                                                        const vault::ItemId& item) {
    return authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        return leave_item(vault, client, token, item);
    });
}

account::CallResult<sync::ItemAccess> read_item_access(account::AccountState& state, SharedVault& vault,
                                                       const vault::ItemId& item) {
    // Changes no grant, so it can follow a failed or half-finished change to learn what the
    // service now holds; remove_keeper uses it that way.
    return authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        return sync::load_item_access(vault, client, token, item.bytes);
    });
}

void resend_keeper_invitation(globals::Globals& globals, QObject* context, KeeperEntry entry,
                              std::function<void(account::CallResult<KeeperOutcome>)> done,
                              std::shared_ptr<const bool> dropped) {
    const auto* accounts = globals.try_get<account::Accounts>();
    const auto* session = globals.try_get<session::Session>();
    // The shared pointer is copied, so the vault object outlives the session entry while the task
    // runs. Each part is tested before the next is used: a missing session gives a null vault,
    // which ends in Internal.
    std::shared_ptr<SharedVault> vault = session ? session->vault : nullptr;
    if (!accounts || !accounts->state || !vault || !vault->holds_unlocked()) {
        done(std::unexpected(account::CallError::internal()));
        return;
    }
    // Unlike the removal, the completion is bound to the caller's context, so recording depends on
    // that object too. The task gets its own copy of the entry and shared ownership of both
    // states.
    account::run_on_service_runtime(
        context, [state = accounts->state, vault, entry] { return resend_invitation(*state, *vault, entry); },
        [&globals, item = entry.item, done = std::move(done),
         dropped = std::move(dropped)](account::CallResult<KeeperOutcome> result) {
            // A null flag means the caller cannot cancel. The flag is read when the answer
            // arrives, not when the task starts, so setting it during the request still counts.
            if (result && !(dropped && *dropped)) {
                backup::record_keepers(globals, item, *result);
                // The outcome holds either a checked invitation or an access list. Only the list
                // means the item has been shared, and only then is a sync requested; an invitation
                // that is still waiting is just recorded.
                if (std::holds_alternative<sync::ItemAccess>(*result)) syncing::request_sync(globals);
            }
            // Called for failures and for a dropped resend as well, so the callback must check its
            // own flag if it should then do nothing.
            done(std::move(result));
        });
}

}  // namespace kestrava::keepers
