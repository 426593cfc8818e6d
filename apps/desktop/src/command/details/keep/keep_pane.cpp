/*
 * Runs the pane in which an item's keepers are listed, invited, reminded and removed. Its state
 * lives in pane.keep_pane, which exists only while the pane is open, and the rows are asked for
 * anew at each use. Keys go through handle_keep_key to the field, the row selection or a row's
 * menu, and from there to a request. One request runs at a time, guarded by request_running, and
 * its answer is matched to the pane by an opening number. keep_pane_look turns the state into what
 * is drawn.
 */
#include "command/details/keep/keep_pane.hpp"

#include "command/details/keep_dialogs.hpp"
#include "command/details/share/share_model.hpp"
#include "i18n/translations.hpp"
#include "keepers/keeper_invitations.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::details::keep {
namespace {

void redraw_pane(DetailsServices& s) {
    if (s.redraw) s.redraw();
}
void toast_text(DetailsServices& s, const std::string& text) {
    if (s.show_toast) s.show_toast(text);
}
// Affects wording only: the hint under the field and the texts of the results.
bool recovery_wording(const DetailsPane& pane) {
    return pane.state.spare_key_kind == 1;
}

// Keeps the order of the rows, so that a position here is the same position as in active_row.
std::vector<std::string> identities(const std::vector<KeeperRow>& rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(keeper_row_identity(r));
    return out;
}

// Tells whether the pane is still the one a request started in. If opening 1 was closed and the
// pane opened again as 2, an answer to 1 no longer matches and must leave the new pane's flags
// alone.
bool same_opening(const DetailsPane& pane, std::uint64_t opening) {
    return pane.keep_pane && pane.keep_pane->opening == opening;
}

// The name a row shows: a keeper's, or an invited person's that is not blank.
std::optional<std::string> shown_name(const KeeperRow& row) {
    if (!row.name || vault::trim_white_space(*row.name).empty()) return std::nullopt;
    return row.name;
}

}  // namespace

// The prefix separates an invited person from a keeper with the same address. When an invitation
// turns into a keeper the identity changes, and check_keep_rows drops a menu whose entries no
// longer fit.
std::string keeper_row_identity(const KeeperRow& row) {
    return (row.invitation ? "invited " : "keeper ") + row.email;
}

// Read anew on each call, so an index is good only for the list it was checked against. Without
// the callback there are no rows.
std::vector<KeeperRow> keeper_rows(const DetailsPane& pane, DetailsServices& s) {
    return s.keep.rows ? s.keep.rows(pane.item_id) : std::vector<KeeperRow>{};
}

void open_keep_pane(DetailsPane& pane, DetailsServices& s) {
    if (pane.state.spare_key_state != 0 || pane.state.trashed_at || pane.keep_pane || pane.sheet_dialog)
        return;
    pane.actions_open = false;
    pane.menu_highlight.reset();
    pane.share_sheet.reset();
    pane.keep_pane.emplace();
    // The counter belongs to the details pane and outlives keep_pane, so a reopened pane gets a
    // new number.
    pane.keep_pane->opening = ++pane.openings;
    // The starting point for check_keep_rows, which compares later lists with this one.
    pane.keep_pane->seen_rows = identities(keeper_rows(pane, s));
    if (s.keep.fetch_holders) s.keep.fetch_holders(pane.item_id);
    pane.keep_field.clear();
    pane.focus = DetailsFocus::KeepInput;
    redraw_pane(s);
}

// Does not stop a running request; its answer then finds no matching opening and shows a failure
// as a toast. The typed text is cleared at the next opening.
void close_keep_pane(DetailsPane& pane, DetailsServices& s) {
    if (!pane.keep_pane) return;
    pane.keep_pane.reset();
    pane.focus = DetailsFocus::Pane;
    redraw_pane(s);
}

void keep_field_edited(DetailsPane& pane, DetailsServices& s, std::string_view text) {
    pane.keep_field = std::string(text);
    if (!pane.keep_pane) return;
    // Typing gives up the selected row, so that Enter sends the invitation again and does not open
    // that row's menu.
    pane.keep_pane->active_row.reset();
    pane.keep_pane->menu_open = false;
    pane.keep_pane->message.reset();
    redraw_pane(s);
}

void keep_field_enter(DetailsPane& pane, DetailsServices& s) {
    if (!pane.keep_pane) return;
    if (pane.keep_pane->active_row)
        open_keeper_menu(pane, s, *pane.keep_pane->active_row);
    else
        submit_keep_invite(pane, s);
}

void submit_keep_invite(DetailsPane& pane, DetailsServices& s) {
    const std::string text(vault::trim_white_space(pane.keep_field));
    auto& kp = pane.keep_pane;
    if (!kp || text.empty() || kp->request_running) return;
    // Checked before a flag is set, so a refused address leaves the pane free for the next try and
    // keeps the text for correction.
    if (auto problem = keepers::check_keeper_email(text, pane.state.account_email)) {
        kp->message = std::move(*problem);
        redraw_pane(s);
        return;
    }
    // Set before the call goes out, because the answer can come at once, as it does below when
    // there is no callback. Setting the flags afterwards would leave the pane busy for good.
    kp->request_running = true;
    // Marks an invitation from the field; resending and cancelling set request_running alone.
    kp->sending = true;
    kp->message.reset();
    redraw_pane(s);
    // The opening and the wording are taken now, since both may differ when the answer comes. The
    // pane and the services are captured by reference and must outlive the request.
    const std::uint64_t opening = kp->opening;
    const bool recovery = recovery_wording(pane);
    auto done = [&pane, &s, opening, recovery, text](CallResult<backup::KeeperOutcome> r) {
        const bool here = same_opening(pane, opening);
        if (!r) {
            const std::string failure = account::sharing_error_text(r.error());
            if (here) {
                pane.keep_pane->request_running = false;
                pane.keep_pane->sending = false;
                pane.keep_pane->message = failure;
            } else {
                toast_text(s, failure);
            }
        } else {
            if (here) {
                pane.keep_pane->request_running = false;
                pane.keep_pane->sending = false;
                // Cleared only in the opening that sent it, so text typed after reopening the pane
                // survives a late answer.
                pane.keep_field.clear();
            }
            toast_text(s, account::keeper_result_text(*r, text, false, recovery));
        }
        redraw_pane(s);
    };
    // Without a callback the same handler gets an internal error, so the flags are released and
    // the failure is shown in the usual way.
    if (s.keep.invite)
        s.keep.invite(pane.item_id, text, std::move(done));
    else
        done(std::unexpected(account::CallError::internal()));
}

namespace {

// A row's resend or cancel: one request at a time, its failure shown in the pane it started
// in, or as a toast once the pane was closed or opened anew. The opening it started in.
std::optional<std::uint64_t> start_row_request(DetailsPane& pane, DetailsServices& s) {
    // Returns nothing when the pane is closed or another request runs, and the callers then stop.
    // Otherwise the returned opening must be handed to end_row_request, which frees the pane
    // again.
    auto& kp = pane.keep_pane;
    if (!kp || kp->request_running) return std::nullopt;
    kp->request_running = true;
    kp->message.reset();
    redraw_pane(s);
    return kp->opening;
}

void end_row_request(DetailsPane& pane, DetailsServices& s, std::uint64_t opening,
                     std::optional<std::string> failure) {
    // Without a failure this also clears the message. A late success after the pane was closed
    // changes nothing here.
    if (same_opening(pane, opening)) {
        pane.keep_pane->request_running = false;
        pane.keep_pane->sending = false;
        pane.keep_pane->message = std::move(failure);
    } else if (failure) {
        toast_text(s, *failure);
    }
    redraw_pane(s);
}

}  // namespace

void resend_from_keep_pane(DetailsPane& pane, DetailsServices& s, const sync::CheckedInvitation& invitation) {
    const auto opening = start_row_request(pane, s);
    if (!opening) return;
    const bool recovery = recovery_wording(pane);
    // The address is copied into the handler because the invitation may be gone by then:
    // choose_keeper_option passes one from its local list of rows.
    auto done = [&pane, &s, opening = *opening, recovery,
                 email = invitation.email](CallResult<backup::KeeperOutcome> r) {
        std::optional<std::string> failure;
        if (!r)
            failure = account::sharing_error_text(r.error());
        else
            toast_text(s, account::keeper_result_text(*r, email, true, recovery));
        end_row_request(pane, s, opening, std::move(failure));
    };
    if (s.keep.resend)
        s.keep.resend(invitation, std::move(done));
    else
        done(std::unexpected(account::CallError::internal()));
}

void cancel_from_keep_pane(DetailsPane& pane, DetailsServices& s, const sync::CheckedInvitation& invitation) {
    const auto opening = start_row_request(pane, s);
    if (!opening) return;
    // No toast on success: the row goes when the invitation leaves the spare-key state.
    auto done = [&pane, &s, opening = *opening](CallResult<void> r) {
        std::optional<std::string> failure;
        if (!r) failure = account::sharing_error_text(r.error());
        end_row_request(pane, s, opening, std::move(failure));
    };
    if (s.keep.cancel)
        s.keep.cancel(invitation, std::move(done));
    else
        done(std::unexpected(account::CallError::internal()));
}

// Run after the rows may have changed. The selection is a position, so it is kept only if the same
// identity still stands there. With "keeper a" and "invited b" seen, row 1 selected and a removed,
// position 1 is gone and the selection is dropped, though b now stands at 0.
void check_keep_rows(DetailsPane& pane, DetailsServices& s) {
    auto& kp = pane.keep_pane;
    if (!kp) {
        redraw_pane(s);
        return;
    }
    const auto fresh = identities(keeper_rows(pane, s));
    if (kp->active_row) {
        const std::size_t p = *kp->active_row;
        const bool within_both = p < kp->seen_rows.size() && p < fresh.size();
        const bool beyond_both = p >= kp->seen_rows.size() && p >= fresh.size();
        const bool stays = beyond_both || (within_both && kp->seen_rows[p] == fresh[p]);
        if (!stays) {
            const bool menu_was_open = kp->menu_open;
            kp->active_row.reset();
            kp->menu_open = false;
            // The focus goes back to the field only if the menu held it; otherwise it stays where
            // it is.
            if (menu_was_open) pane.focus = DetailsFocus::KeepInput;
        }
    }
    kp->seen_rows = fresh;
    redraw_pane(s);
}

void hover_keeper_row(DetailsPane& pane, DetailsServices& s, std::size_t row) {
    auto& kp = pane.keep_pane;
    // An open menu pins its row: moving the pointer over other rows must not change the row the
    // menu acts on.
    if (!kp || kp->menu_open || kp->active_row == row) return;
    kp->active_row = row;
    redraw_pane(s);
}

void open_keeper_menu(DetailsPane& pane, DetailsServices& s, std::size_t row) {
    // Also covers Enter on a selection that the current list no longer reaches.
    if (row >= keeper_rows(pane, s).size()) return;
    auto& kp = pane.keep_pane;
    if (!kp || kp->request_running) return;
    kp->active_row = row;
    kp->menu_open = true;
    kp->highlighted = 0;
    pane.focus = DetailsFocus::KeepMenu;
    redraw_pane(s);
}

// The row stays selected, so Enter opens the same menu again.
void close_keeper_menu(DetailsPane& pane, DetailsServices& s) {
    auto& kp = pane.keep_pane;
    if (!kp || !kp->menu_open) return;
    kp->menu_open = false;
    pane.focus = DetailsFocus::KeepInput;
    redraw_pane(s);
}

void choose_keeper_option(DetailsPane& pane, DetailsServices& s, std::size_t row, std::size_t entry) {
    // A copy of its own, so the row used below stays valid while the menu closes and a request
    // starts.
    const auto rows = keeper_rows(pane, s);
    if (row >= rows.size() || entry >= 2) return;
    close_keeper_menu(pane, s);
    const KeeperRow& r = rows[row];
    // For a keeper, entry 1 asks for confirmation in a dialog and entry 0 does nothing; for an
    // invitation, 0 resends and 1 cancels. The numbers must match the order of the labels in
    // keep_pane_look.
    if (!r.invitation) {
        if (entry == 1)
            open_details_dialog(pane, s, KeeperToRemove{r.email, r.name, r.person},
                                code_renewable(pane.state));
        return;
    }
    if (!r.record) return;
    if (entry == 0)
        resend_from_keep_pane(pane, s, *r.record);
    else
        cancel_from_keep_pane(pane, s, *r.record);
}

void highlight_keeper_option(DetailsPane& pane, DetailsServices& s, std::size_t entry) {
    auto& kp = pane.keep_pane;
    // Keeps the highlight at 0 or 1, which handle_keep_key relies on when it switches with 1 -
    // highlighted.
    if (!kp || !kp->menu_open || kp->highlighted == entry || entry >= 2) return;
    kp->highlighted = entry;
    redraw_pane(s);
}

void move_keeper_selection(DetailsPane& pane, DetailsServices& s, int step) {
    auto& kp = pane.keep_pane;
    if (!kp || kp->menu_open) return;
    const auto n = static_cast<std::int64_t>(keeper_rows(pane, s).size());
    if (n == 0) return;
    // The field is place 0 and the rows are places 1 to n, so the selection passes through the
    // field when it wraps.
    const std::int64_t current = kp->active_row ? static_cast<std::int64_t>(*kp->active_row) + 1 : 0;
    // The remainder can be negative, hence the added n + 1. With three rows, up from the field
    // gives -1, then 3, which is row 2; down from row 2 gives 4 % 4 = 0, the field.
    const std::int64_t next = ((current + step) % (n + 1) + (n + 1)) % (n + 1);
    if (next == 0) {
        kp->active_row.reset();
    } else {
        kp->active_row = static_cast<std::size_t>(next - 1);
        // Set for the keyboard only, so that hovering over a row does not scroll the list.
        kp->scroll_to = kp->active_row;
    }
    redraw_pane(s);
}

// True means the key was used up, even when it changed nothing, as with an arrow in an empty list.
bool handle_keep_key(DetailsPane& pane, DetailsServices& s, DetailsKey key) {
    auto& kp = pane.keep_pane;
    if (!kp) return false;
    switch (key) {
        case DetailsKey::SelectPrevious:
        case DetailsKey::SelectNext:
            // The menu has two entries, so either arrow switches to the other one.
            if (kp->menu_open)
                highlight_keeper_option(pane, s, 1 - kp->highlighted);
            else
                move_keeper_selection(pane, s, key == DetailsKey::SelectNext ? 1 : -1);
            return true;
        case DetailsKey::CopySelected:
            if (kp->menu_open && kp->active_row)
                choose_keeper_option(pane, s, *kp->active_row, kp->highlighted);
            else
                keep_field_enter(pane, s);
            return true;
        default:
            return false;
    }
}

std::optional<KeepPaneLook> keep_pane_look(const DetailsPane& pane, DetailsServices& s) {
    if (!pane.keep_pane) return std::nullopt;
    const KeepPane& kp = *pane.keep_pane;
    KeepPaneLook look;
    look.placeholder = i18n::tr("backup.email");
    look.invite_tooltip = i18n::tr("backup.invite");
    look.sending = kp.sending;
    look.busy = kp.request_running;
    look.message = kp.message;
    look.field_error = kp.message.has_value();
    look.hint = i18n::tr(recovery_wording(pane) ? "backup.shareHint" : "backup.shareKeyHint");
    const auto rows = keeper_rows(pane, s);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const KeeperRow& r = rows[i];
        KeeperRowLook row;
        row.id = "keep-" + r.email;
        row.name = shown_name(r);
        row.email = r.email;
        // A row without a usable name takes its initial from the address.
        row.avatar = share::avatar_initial(row.name.value_or(r.email));
        row.status = i18n::tr(r.invitation ? "backup.inviteSent" : "details.shareLevels.view");
        row.active = kp.active_row == i;
        row.height = row.name ? 48 : 40;
        look.rows.push_back(std::move(row));
    }
    // The list may have shrunk since the selection was made and check_keep_rows may not have run
    // yet, so the index is tested before the row is read.
    if (kp.menu_open && kp.active_row && *kp.active_row < rows.size()) {
        look.menu_row = kp.active_row;
        const bool invitation = rows[*kp.active_row].invitation;
        // Same order as in choose_keeper_option: the first label is entry 0 and the second is
        // entry 1.
        const char* labels[2] = {invitation ? "backup.resend" : "details.shareLevels.view",
                                 invitation ? "backup.cancelInvite" : "details.shareRemove"};
        for (std::size_t i = 0; i < 2; ++i)
            look.options.push_back({"keep-option" + std::to_string(i), i18n::tr(labels[i]), i == 1,
                                    !invitation && i == 0, kp.highlighted == i});
    }
    return look;
}

}  // namespace kestrava::command::details::keep
