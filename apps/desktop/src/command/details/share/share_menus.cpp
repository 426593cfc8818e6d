// The share sheet's level menus: options, ceilings, the highlight and what a choice sends.
#include <algorithm>

#include "command/details/share/share_operations.hpp"
#include "command/share_load/share_load.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command::details::share {
namespace {

// The redraw callback may be unset; the state change then stands without a redraw.
void redraw_menu(DetailsServices& s) {
    if (s.redraw) s.redraw();
}

// Null without a view or for an index past its end, which covers a list replaced by a shorter one
// since the index was stored. The pointer goes stale as soon as the rows change.
const AccessRow* access_row(const DetailsPane& pane, std::size_t row) {
    if (!pane.access_view || row >= pane.access_view->rows.size()) return nullptr;
    return &pane.access_view->rows[row];
}

// Option values up to kManages are levels; the actions lie above, so one comparison tells them
// apart.
bool is_level(std::uint8_t option) {
    return option <= kManages;
}

// The action a choice on an access row sends; none when nothing is to change.
std::optional<ShareAction> row_action(const DetailsPane& pane, std::size_t r, std::uint8_t option) {
    const AccessRow* row = access_row(pane, r);
    if (row == nullptr) return std::nullopt;
    // The id comes from the map built together with the view. A row whose key is missing there
    // sends nothing.
    const auto id = pane.share_targets.find(share_target_key(row->target));
    if (id == pane.share_targets.end()) return std::nullopt;
    const auto* person = std::get_if<PersonTarget>(&row->target);
    if (is_level(option)) {
        // Choosing the level a row already has makes no request.
        if (row->level == option) return std::nullopt;
        // A person is granted by e-mail but removed by id. The space takes the group branch, since
        // its key maps to the built-in group.
        if (person != nullptr) return GrantPerson{option, person->email};
        return GrantGroup{id->second, option};
    }
    if (option != kOptionRemove) return std::nullopt;
    if (person != nullptr) return RemovePerson{id->second};
    return RemoveGroup{id->second};
}

// Common end of resending and cancelling. A failure goes into the sheet if the one that started
// the request is still open, otherwise into a toast.
void show_invitation_result(DetailsPane& pane, DetailsServices& s, std::optional<std::string> failure,
                            std::uint64_t opening) {
    auto& sheet = pane.share_sheet;
    // The sheet may have been closed and opened again meanwhile. A request from opening 3 that
    // ends during opening 4 must not clear the running flag or the message of the new sheet.
    if (sheet && sheet->opening == opening) {
        sheet->request_running = false;
        sheet->message = failure;
    } else if (failure) {
        show_share_failure(s, *failure);
    }
    // Both lists are read again, on failure too: a resend can end with the person having access,
    // which moves them from the invitations to the rows.
    reload_pending_invitations(pane, s);
    share_load::reload_item_access(pane, s);
    redraw_menu(s);
}

// Runs one invitation request at a time and shares request_running with the grants and removals,
// so the two kinds do not overlap within one sheet.
void start_invitation_request(DetailsPane& pane, DetailsServices& s, std::size_t r, std::uint8_t option) {
    auto& sheet = pane.share_sheet;
    if (!sheet || r >= sheet->invitations.size()) return;
    // A copy, because the list can be replaced while the request runs.
    const sync::CheckedInvitation invitation = sheet->invitations[r];
    if (sheet->request_running || (option != kOptionResend && option != kOptionCancelInvitation)) return;
    sheet->request_running = true;
    sheet->message.reset();
    const std::uint64_t opening = sheet->opening;
    // The callbacks keep plain pointers, so the pane and the services must outlive the request.
    auto* pane_ptr = &pane;
    auto* services = &s;
    if (option == kOptionResend) {
        // An answer that holds an access list means the person is in by now, and the toast says
        // joined instead of resent. The address is captured by value, as the local invitation is
        // gone when this runs.
        auto done = [pane_ptr, services, opening,
                     email = invitation.email](CallResult<backup::KeeperOutcome> r) {
            std::optional<std::string> failure;
            if (!r) {
                failure = share_failure_text(r.error(), false);
            } else if (services->show_toast) {
                const bool joined = std::holds_alternative<sync::ItemAccess>(*r);
                services->show_toast(
                    i18n::tr(joined ? "sharing.joined" : "backup.resent", {{"email", email}}));
            }
            show_invitation_result(*pane_ptr, *services, std::move(failure), opening);
        };
        // Without a callback the end runs at once with an internal error, so request_running is
        // cleared on the same path as after a real call.
        if (s.share.resend_invitation)
            s.share.resend_invitation(invitation, std::move(done));
        else
            done(std::unexpected(account::CallError::internal()));
        return;
    }
    // Success shows a toast; the invitation leaves the list through the reload in
    // show_invitation_result.
    auto done = [pane_ptr, services, opening](CallResult<void> r) {
        std::optional<std::string> failure;
        if (!r)
            failure = share_failure_text(r.error(), false);
        else if (services->show_toast)
            services->show_toast(i18n::tr("sharing.invitationCanceled"));
        show_invitation_result(*pane_ptr, *services, std::move(failure), opening);
    };
    if (s.share.cancel_invitation)
        s.share.cancel_invitation(invitation, std::move(done));
    else
        done(std::unexpected(account::CallError::internal()));
}

}  // namespace

// The order matters: highlighted is a position in this list, and drawing, moving and choosing each
// ask for the list again by kind.
std::vector<std::uint8_t> level_options(std::uint8_t kind) {
    if (kind == kMenuAccessRow) return {kCanView, kCanEdit, kManages, kOptionRemove};
    if (kind == kMenuInvitation) return {kOptionResend, kOptionCancelInvitation};
    return {kCanView, kCanEdit, kManages};
}

// The highest level a menu may give. A person outside the space stops at edit, the same limit that
// add_share_target applies; anything else, a missing row included, has no lower limit.
std::uint8_t level_ceiling(const DetailsPane& pane, std::uint8_t kind, std::size_t row) {
    if (kind != kMenuAccessRow) return kManages;
    const AccessRow* r = access_row(pane, row);
    if (r == nullptr) return kManages;
    const auto* person = std::get_if<PersonTarget>(&r->target);
    return person != nullptr && person->outside ? kCanEdit : kManages;
}

// None for an invitation or a row that no longer exists; the menu then opens on its first option
// with nothing checked.
std::optional<std::uint8_t> level_menu_current(const DetailsPane& pane, std::uint8_t kind, std::size_t row) {
    if (kind == kMenuNewLevel) {
        if (!pane.share_sheet) return std::nullopt;
        return pane.share_sheet->level;
    }
    if (kind == kMenuAccessRow) {
        if (const AccessRow* r = access_row(pane, row)) return r->level;
    }
    return std::nullopt;
}

// Everything is checked before anything changes, so a stale row or an unknown kind leaves the
// sheet and the focus as they were.
void open_share_level_menu(DetailsPane& pane, DetailsServices& s, std::uint8_t kind, std::size_t row) {
    auto& sheet = pane.share_sheet;
    if (!sheet) return;
    if (kind == kMenuAccessRow && access_row(pane, row) == nullptr) return;
    if (kind == kMenuInvitation && row >= sheet->invitations.size()) return;
    if (kind > kMenuInvitation) return;
    const auto options = level_options(kind);
    // Opens on the current level: a row with edit starts at position 1. Without a current level it
    // starts at 0.
    std::size_t highlighted = 0;
    if (const auto current = level_menu_current(pane, kind, row)) {
        const auto at = std::find(options.begin(), options.end(), *current);
        if (at != options.end()) highlighted = static_cast<std::size_t>(at - options.begin());
    }
    // The selection counts across both lists: with three access rows, invitation 1 selects row 4.
    // The menu itself keeps the row within its own list.
    if (kind != kMenuNewLevel) {
        sheet->row_selected = true;
        sheet->selected_row =
            kind == kMenuAccessRow ? row : (pane.access_view ? pane.access_view->rows.size() : 0) + row;
    }
    sheet->menu = LevelMenu{kind, kind == kMenuNewLevel ? 0 : row, highlighted};
    pane.focus = DetailsFocus::ShareMenu;
    redraw_menu(s);
}

// Focus goes back to the share field, not to the pane, because the sheet stays open.
void close_share_level_menu(DetailsPane& pane, DetailsServices& s) {
    if (!pane.share_sheet || !pane.share_sheet->menu) return;
    pane.share_sheet->menu.reset();
    pane.focus = DetailsFocus::ShareInput;
    redraw_menu(s);
}

// Moves with wrap-around and steps over levels above the ceiling. For a person outside the space,
// one step down from edit at position 1 skips manage at 2 and lands on remove at 3.
void move_level_highlight(DetailsPane& pane, DetailsServices& s, int step) {
    if (!pane.share_sheet || !pane.share_sheet->menu) return;
    LevelMenu& menu = *pane.share_sheet->menu;
    const auto options = level_options(menu.kind);
    const auto n = static_cast<std::int64_t>(options.size());
    // The remainder of a negative number is negative in C++, hence the added n: with four options,
    // -1 becomes 3.
    const auto wrap = [n](std::int64_t p) { return ((p % n) + n) % n; };
    std::int64_t p = wrap(static_cast<std::int64_t>(menu.highlighted) + step);
    // Only access rows can have a ceiling below manage, so the other menus need no skipping.
    if (menu.kind == kMenuAccessRow && access_row(pane, menu.row) != nullptr) {
        const std::uint8_t ceiling = level_ceiling(pane, menu.kind, menu.row);
        int tried = 1;
        while (is_level(options[static_cast<std::size_t>(p)]) &&
               options[static_cast<std::size_t>(p)] > ceiling) {
            if (tried == 4) return;  // every position tried is disabled: the highlight stays
            p = wrap(p + step);
            ++tried;
        }
    }
    menu.highlighted = static_cast<std::size_t>(p);
    redraw_menu(s);
}

// Returns early for an unchanged position, so repeated calls with it cause no redraw.
// choose_highlighted_option ignores a position past the options.
void highlight_level_option(DetailsPane& pane, DetailsServices& s, std::size_t position) {
    if (!pane.share_sheet || !pane.share_sheet->menu || pane.share_sheet->menu->highlighted == position)
        return;
    pane.share_sheet->menu->highlighted = position;
    redraw_menu(s);
}

// Carries out a choice and then closes the menu. What it does depends on the kind: store the level
// for the next send, start a grant or removal, or start an invitation request.
void choose_level_option(DetailsPane& pane, DetailsServices& s, std::uint8_t kind, std::size_t row,
                         std::uint8_t option) {
    // A disabled level does nothing, and the menu stays open.
    if (is_level(option) && option > level_ceiling(pane, kind, row)) return;
    auto& sheet = pane.share_sheet;
    if (kind == kMenuNewLevel) {
        // Sends nothing; submit_share_field reads the level when the field is sent.
        if (sheet && is_level(option)) sheet->level = option;
    } else if (kind == kMenuAccessRow) {
        const bool ready = s.share.accounts_ready && s.share.accounts_ready();
        if (ready) {
            // row_action gives none for an unchanged level or an unknown row; the menu still
            // closes below.
            if (auto action = row_action(pane, row, option)) start_share_action(pane, s, *action, false);
        } else if (sheet && (is_level(option) || option == kOptionRemove) &&
                   access_row(pane, row) != nullptr) {
            // Nothing reaches the service this way, so the rows stay as they are.
            sheet->message = i18n::tr("errors.internal");
        }
    } else if (kind == kMenuInvitation) {
        start_invitation_request(pane, s, row, option);
    }
    // Asked again through the pane, because an action that ends at once has already run
    // apply_share_outcome, which resets the menu itself.
    if (pane.share_sheet && pane.share_sheet->menu) {
        pane.share_sheet->menu.reset();
        pane.focus = DetailsFocus::ShareInput;
    }
    redraw_menu(s);
}

// Works on a copy of the menu, since choose_level_option resets the one in the sheet.
void choose_highlighted_option(DetailsPane& pane, DetailsServices& s) {
    if (!pane.share_sheet || !pane.share_sheet->menu) return;
    const LevelMenu menu = *pane.share_sheet->menu;
    const auto options = level_options(menu.kind);
    if (menu.highlighted >= options.size()) return;
    choose_level_option(pane, s, menu.kind, menu.row, options[menu.highlighted]);
}

}  // namespace kestrava::command::details::share
