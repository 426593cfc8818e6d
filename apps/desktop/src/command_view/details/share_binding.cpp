/*
 * Fills the view's share services with closures that put the blocking account calls on a worker
 * and bring the results back to the main thread. Loading and changing access both need the open
 * vault and the account state first, and answer with an internal error without them. The worker
 * part gets copies of what it needs and returns a value; the reply part alone touches the globals
 * and the view. Apart from a sent invitation, a successful change ends in the same form as a load,
 * a LoadedAccess, so one kind of answer can refill the sheet.
 */
#include "command_view/details/share_binding.hpp"

#include <QPointer>

#include "backup/keeper_state.hpp"
#include "command_view/details/details_view.hpp"
#include "globals/globals.hpp"
#include "keepers/keeper_invitations.hpp"
#include "keepers/keepers.hpp"
#include "session/session.hpp"
#include "space_calls/space_items.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::command_view {
namespace {

namespace share = command::details::share;
using account::CallError;
using account::CallResult;

// Works by thresholds: a number above kManages still gives Manage, and one that is neither that
// high nor exactly kCanEdit falls to View.
vault::ShareLevel level_of(std::uint8_t level) {
    return level >= share::kManages   ? vault::ShareLevel::Manage
           : level == share::kCanEdit ? vault::ShareLevel::Edit
                                      : vault::ShareLevel::View;
}

// The access list with its space's circles, read under the vault's lock.
CallResult<share::LoadedAccess> with_circles(vault::db::SharedVault& vault,
                                             CallResult<sync::ItemAccess> access) {
    // A failed call passes its error on before the vault is touched.
    if (!access) return std::unexpected(access.error());
    share::LoadedAccess loaded{std::move(*access), std::nullopt};
    // An item outside a space keeps its empty context and costs no read of the vault.
    if (!loaded.access.in_space) return loaded;
    auto circles = vault.with_unlocked([](vault::db::OpenVault& v) -> vault::db::VaultResult<sync::Circles> {
        // Without the circles the rows still show; only the space's name and groups are missing.
        auto read = sync::load_circles(v);
        return read ? std::move(*read) : sync::Circles{};
    });
    // Two failures end in the same empty Circles, a failed load inside the lambda and
    // with_unlocked giving no value, so a missing context does not cost the caller the access
    // list.
    loaded.context = share::space_share_context(loaded.access, circles ? *circles : sync::Circles{});
    return loaded;
}

// Does nothing without a session or when the session has no `changes`, so callers need no check of
// their own.
void tell_vault_changed(globals::Globals& globals) {
    if (auto* s = globals.try_get<session::Session>(); s != nullptr && s->changes) s->changes->send();
}

// Copies the item's invitations out of the spare-key state. It reads memory and sends no request,
// so a missing state or backup gives an empty list and not an error.
std::vector<sync::CheckedInvitation> invitations_of(const globals::Globals& globals,
                                                    const vault::ItemId& item) {
    std::vector<sync::CheckedInvitation> out;
    const auto* state = globals.try_get<backup::State>();
    if (state == nullptr || !state->backup) return out;
    for (const auto& invitation : state->backup->invitations)
        if (invitation.item == item.bytes) out.push_back(invitation);
    return out;
}

}  // namespace

// Tests the alternatives of `action` one after another. Every branch but InviteEmail's replies
// with an access list or an error.
CallResult<ShareReply> run_share_request(account::AccountState& state, vault::db::SharedVault& vault,
                                         const vault::ItemId& item, const share::ShareAction& action) {
    // Adds the circles to a call's new access list and wraps it in the reply variant, or hands on
    // the error.
    const auto access = [&](CallResult<sync::ItemAccess> r) -> CallResult<ShareReply> {
        auto loaded = with_circles(vault, std::move(r));
        if (!loaded) return std::unexpected(loaded.error());
        return ShareReply(std::move(*loaded));
    };
    if (const auto* a = std::get_if<share::GrantPerson>(&action))
        return access(keepers::share_by_email(state, vault, item, a->email, level_of(a->level)));
    if (const auto* a = std::get_if<share::InviteEmail>(&action)) {
        auto invited = keepers::invite_keeper(state, vault, item, a->email, level_of(a->level), true);
        if (!invited) return std::unexpected(invited.error());
        // An invitation that went out is the whole reply, without circles; otherwise the call gave
        // an access list, which is treated like that of a direct share.
        if (auto* sent = std::get_if<sync::CheckedInvitation>(&*invited)) return ShareReply(std::move(*sent));
        return access(std::get<sync::ItemAccess>(std::move(*invited)));
    }
    if (const auto* a = std::get_if<share::RemovePerson>(&action))
        return access(keepers::take_access(state, vault, item, a->user));
    if (const auto* a = std::get_if<share::GrantGroup>(&action))
        return access(
            space_calls::share_item_with_group(state, vault, item.bytes, a->group, level_of(a->level)));
    // By here the action is taken to be RemoveGroup. std::get throws for any other alternative, so
    // a new kind of action needs its branch above this line.
    const auto& removal = std::get<share::RemoveGroup>(action);
    return access(space_calls::unshare_item_from_group(state, vault, item.bytes, removal.group));
}

// The closures hold `globals` by reference, so it must outlive them. They hold the view through a
// QPointer, which turns null when the view is destroyed.
void bind_share_requests(globals::Globals& globals, DetailsView& view) {
    QPointer<DetailsView> shown(&view);
    auto& s = view.services().share;
    s.accounts_ready = [&globals] { return keepers::vault_and_accounts(globals).has_value(); };
    s.pending_invitations = [&globals](const vault::ItemId& item) { return invitations_of(globals, item); };
    s.load_access = [&globals, shown](const vault::ItemId& item,
                                      std::function<void(CallResult<share::LoadedAccess>)> done) {
        if (!shown) return;
        auto both = keepers::vault_and_accounts(globals);
        // `done` runs here before load_access has returned, so the caller must be ready for an
        // immediate answer.
        if (!both) {
            done(std::unexpected(CallError::internal()));
            return;
        }
        // The view is the context, unlike in run_action: a loaded list has no use once the view is
        // gone.
        account::run_on_service_runtime(
            shown.data(),
            [both = *both, item]() -> CallResult<share::LoadedAccess> {
                // The argument is evaluated first, so the access call is over before with_circles
                // takes the vault's lock.
                return with_circles(*both.vault,
                                    keepers::read_item_access(*both.accounts, *both.vault, item));
            },
            [done = std::move(done)](CallResult<share::LoadedAccess> r) { done(std::move(r)); });
    };
    s.run_action = [&globals, shown](const vault::ItemId& item, const share::ShareAction& action,
                                     std::function<void(share::ShareOutcome)> done) {
        auto both = keepers::vault_and_accounts(globals);
        if (!both) {
            done(CallError::internal());
            return;
        }
        // The reply lambda gets these two flags in place of the action, which goes to the worker.
        const bool invitation = std::holds_alternative<share::InviteEmail>(action);
        const bool removal = std::holds_alternative<share::RemovePerson>(action);
        // The application context: what an invitation leaves in the spare-key state counts even
        // when the details are gone.
        account::run_on_service_runtime(
            &globals,
            [both = *both, item, action]() {
                return run_share_request(*both.accounts, *both.vault, item, action);
            },
            [&globals, shown, item, invitation, removal, done = std::move(done)](CallResult<ShareReply> r) {
                // Stands before the check of `shown`: closing the details during the call still
                // leaves the record and the sync request. Either result counts, the invitation
                // sent or the access list that came instead.
                if (r && invitation) {
                    backup::KeeperOutcome outcome;
                    if (const auto* sent = std::get_if<sync::CheckedInvitation>(&*r))
                        outcome = *sent;
                    else
                        outcome = std::get<share::LoadedAccess>(*r).access;
                    backup::record_keepers(globals, item, outcome);
                    syncing::request_sync(globals);
                }
                // Taking someone's access can take the item out of this vault.
                if (r && removal) tell_vault_changed(globals);
                // What must happen without a view belongs above this line; below it only the sheet
                // is answered.
                if (!shown) return;
                if (!r) {
                    done(r.error());
                } else if (auto* loaded = std::get_if<share::LoadedAccess>(&*r)) {
                    done(std::move(*loaded));
                } else {
                    // Only InviteEmail leads here, since the other actions reply with an access
                    // list.
                    done(std::get<sync::CheckedInvitation>(std::move(*r)));
                }
            });
    };
    s.resend_invitation = [&globals, shown](const sync::CheckedInvitation& invitation,
                                            std::function<void(CallResult<backup::KeeperOutcome>)> done) {
        // The view is looked at when the answer arrives, so closing it withholds `done` and
        // nothing else here.
        keepers::resend_keeper_invitation(
            globals, &globals, backup::keeper_entry(invitation),
            [shown, done = std::move(done)](CallResult<backup::KeeperOutcome> r) {
                if (shown) done(std::move(r));
            });
    };
    s.cancel_invitation = [&globals, shown](const sync::CheckedInvitation& invitation,
                                            std::function<void(CallResult<void>)> done) {
        keepers::cancel_keeper_invitation(globals, &globals, invitation,
                                          [shown, done = std::move(done)](CallResult<void> r) {
                                              if (shown) done(std::move(r));
                                          });
    };
}

}  // namespace kestrava::command_view
