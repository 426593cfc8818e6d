// Keeper invitations: invite, withdraw, resend from the notice.
#include "keepers/keeper_invitations.hpp"

#include <QPointer>
#include <algorithm>

#include "backup/spare_keys.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "keepers/keepers.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::keepers {

// Gives a pair only when an account state is there and the vault is unlocked, testing each pointer
// before following it. The functions below capture the pair by value, so their background work
// does not look into the globals from another thread.
std::optional<VaultAndAccounts> vault_and_accounts(const globals::Globals& globals) {
    const auto* accounts = globals.try_get<account::Accounts>();
    const auto* session = globals.try_get<session::Session>();
    if (!accounts || !accounts->state || !session || !session->vault || !session->vault->holds_unlocked())
        return std::nullopt;
    return VaultAndAccounts{session->vault, accounts->state};
}

// A value is the message to show; none means that the address can be used.
std::optional<std::string> check_keeper_email(std::string_view typed, std::string_view own_email) {
    switch (backup::keeper_email_check(typed, own_email)) {
        case backup::KeeperEmailCheck::Invalid:
            return i18n::tr("backup.invalidEmail");
        case backup::KeeperEmailCheck::OwnAddress:
            return i18n::tr("backup.ownEmail");
        case backup::KeeperEmailCheck::Usable:
            break;
    }
    return std::nullopt;
}

// `done` can run before this returns, when there is no unlocked vault, and otherwise runs once the
// request has ended, so a caller has to be ready for it before calling. The completion holds
// `globals` by reference, which therefore has to outlive the request.
void start_keeper_invitation(globals::Globals& globals, QObject* context, vault::ItemId item,
                             std::string email, std::function<void(std::string_view)> track_event,
                             std::function<void(account::CallResult<backup::KeeperOutcome>)> done,
                             std::shared_ptr<const bool> dropped) {
    auto open = vault_and_accounts(globals);
    if (!open) {
        done(std::unexpected(account::CallError::internal()));
        return;
    }
    account::run_on_service_runtime(
        context,
        [open = *open, item, email = std::move(email)] {
            return invite_keeper(*open.accounts, *open.vault, item, email, vault::ShareLevel::View, false);
        },
        [&globals, item, track_event = std::move(track_event), done = std::move(done),
         dropped = std::move(dropped)](account::CallResult<backup::KeeperOutcome> result) {
            // The flag is read when the answer arrives, so a caller may set it after the request
            // has started. It does not stop the request: it only keeps the result from being
            // tracked, recorded and synced, and `done` still gets it. A null pointer means that
            // nothing can drop the result.
            if (result && !(dropped && *dropped)) {
                if (track_event) track_event("backup_invited");
                backup::record_keepers(globals, item, *result);
                syncing::request_sync(globals);
            }
            done(std::move(result));
        });
}

void cancel_keeper_invitation(globals::Globals& globals, QObject* context, sync::CheckedInvitation invitation,
                              std::function<void(account::CallResult<void>)> done) {
    auto open = vault_and_accounts(globals);
    if (!open) {
        done(std::unexpected(account::CallError::internal()));
        return;
    }
    // Copied out first because the invitation is moved into the background work, while the
    // completion still needs its id to find the entry.
    const sync::IdBytes id = invitation.invitation;
    account::run_on_service_runtime(
        context,
        [open = *open, invitation = std::move(invitation)] {
            return account::run_authorised(
                *open.accounts, [&](const sync::ServiceClient& client, std::string_view token) {
                    return sync::delete_backup_invitation(*open.vault, client, token, invitation);
                });
        },
        [&globals, id, done = std::move(done)](account::CallResult<void> result) {
            if (result) {
                // The state is looked up when the answer arrives, not captured beforehand, because
                // it may have changed or gone during the request. With no state there is nothing
                // to edit, but the sync below is still asked for.
                if (auto* state = backup::current_backup_state(globals)) {
                    // Matched by id, as the list may have been reordered or replaced meanwhile; an
                    // entry that is already gone is no error.
                    if (state->backup)
                        std::erase_if(state->backup->invitations, [&](const sync::CheckedInvitation& inv) {
                            return inv.invitation == id;
                        });
                    globals.notify<backup::State>();
                }
                syncing::request_sync(globals);
            }
            done(std::move(result));
        });
}

// Takes at most one invitation for each kind, the first, in the order of `kinds`. A kind without
// an entry or without invitations adds nothing, so the result can be shorter and its positions
// need not match those in `kinds`: with kinds 2 and 5, where only 5 has invitations, the first of
// 5 lands at position 0.
std::vector<sync::CheckedInvitation> notice_invitations(const backup::State& state,
                                                        const std::vector<std::uint8_t>& kinds) {
    std::vector<sync::CheckedInvitation> out;
    for (const std::uint8_t kind : kinds) {
        const auto entry = backup::spare_key_entry(state, kind);
        if (entry && !entry->invitations.empty()) out.push_back(entry->invitations.front());
    }
    return out;
}

namespace {

// One notice resend: the outcomes as they arrive, taken in list order.
struct NoticeRun {
    // One slot for each resend. An empty slot has no answer yet; a filled one holds either a
    // keeper outcome or an error.
    std::vector<std::optional<account::CallResult<backup::KeeperOutcome>>> outcomes;
    // The first slot not yet dealt with. It moves past a slot only once that slot is filled.
    std::size_t next = 0;
    // False while the resends are still being launched, so an answer that comes at once cannot end
    // the run early.
    bool started = false;
    // Makes the ending happen once: answers that come after it find this set and change nothing.
    bool finished = false;
    // The one message shown at the end: that of the first success, replaced by the error if a
    // resend fails.
    std::optional<std::string> text;
    std::string email;
    bool recovery_code = false;
    // Set at the first failure: the resends after it in the list are cancelled.
    std::shared_ptr<bool> dropped = std::make_shared<bool>(false);
};

}  // namespace

// Answers may come in any order but are dealt with in list order. With three resends answering as
// 2, 0, 1, the first answer moves nothing, the second moves `next` to 1, and the third moves it
// past both 1 and 2 to 3, which ends the run. If resend 0 fails, the run ends at that answer with
// its error as the message.
void resend_notice_invitations(globals::Globals& globals, QObject* window,
                               const std::vector<std::uint8_t>& kinds, NoticeHost host) {
    const auto* state = globals.try_get<backup::State>();
    if (state == nullptr) return;
    auto list = notice_invitations(*state, kinds);
    // The busy test keeps a second press from sending everything twice. An empty list leaves
    // before busy is set, since no answer would come to clear it.
    if (host.busy() || list.empty()) return;
    host.set_busy(true);
    host.refresh();

    auto run = std::make_shared<NoticeRun>();
    run->outcomes.resize(list.size());
    // The success message comes from the first outcome, so its e-mail and kind of key are taken
    // from the first invitation too.
    run->email = list.front().email;
    const auto first_key = std::ranges::find_if(state->spare_keys, [&](const backup::SpareKey& k) {
        return k.mine && k.item.bytes == list.front().item;
    });
    run->recovery_code = first_key != state->spare_keys.end() && first_key->kind == sync::kRecoveryCodeKind;

    // Becomes null when the window is destroyed, so a late answer ends the run without calling a
    // host that may have gone with it.
    QPointer<QObject> alive(window);
    // Holds the run through a shared pointer and the host by value, because the answers may arrive
    // after this function has returned.
    const auto advance = [run, alive, host]() {
        if (!run->started || run->finished) return;
        while (run->next < run->outcomes.size() && run->outcomes[run->next]) {
            auto& outcome = *run->outcomes[run->next];
            ++run->next;
            // The loop condition asked whether an answer is there; this asks whether it succeeded.
            if (!outcome) {
                run->text = account::sharing_error_text(outcome.error());
                // The rest are not waited for and count as cancelled: what they bring back is
                // not recorded. Those before the failure were sent and recorded.
                *run->dropped = true;
                // Moving to the end lets the size test after the loop pass, so the run finishes
                // now instead of waiting for the resends still under way.
                run->next = run->outcomes.size();
                break;
            }
            if (!run->text)
                run->text = account::keeper_result_text(*outcome, run->email, true, run->recovery_code);
        }
        // A slot before the end is still empty; the answer that fills it calls this again.
        if (run->next < run->outcomes.size()) return;
        run->finished = true;
        if (!alive) return;
        host.set_busy(false);
        if (run->text) host.show_toast(*run->text);
        host.refresh();
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        resend_keeper_invitation(
            globals, window, backup::keeper_entry(list[i]),
            [run, i, advance](account::CallResult<backup::KeeperOutcome> result) {
                // Stored by position, not by arrival. Once the run has finished the slot is still
                // filled, but nobody reads it.
                run->outcomes[i] = std::move(result);
                advance();
            },
            run->dropped);
    }
    // Answers that came during the loop were only stored, so this call deals with them. If all of
    // them came that early, it is also the call that clears busy and shows the message.
    run->started = true;
    advance();
}

}  // namespace kestrava::keepers
