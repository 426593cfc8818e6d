// The share sheet's field, sending and the requests' ends.
#include "command/details/share/share_operations.hpp"

#include <algorithm>

#include "command/details/keep/keep_pane.hpp"
#include "command/share_load/share_load.hpp"
#include "i18n/translations.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::details::share {
namespace {

void redraw_sheet(DetailsServices& s) {
    if (s.redraw) s.redraw();
}
void toast(DetailsServices& s, const std::string& text) {
    if (s.show_toast) s.show_toast(text);
}
// Falls back to the plain toast where no failure toast is set; with neither, nothing is shown.
void failure_toast(DetailsServices& s, const std::string& text) {
    if (s.show_failure_toast)
        s.show_failure_toast(text);
    else
        toast(s, text);
}
// An unset callback counts as not ready.
bool accounts_ready(DetailsServices& s) {
    return s.share.accounts_ready && s.share.accounts_ready();
}

// Compares addresses and their order, which is what the sheet shows of an invitation.
bool same_invitations(const std::vector<sync::CheckedInvitation>& a,
                      const std::vector<sync::CheckedInvitation>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].email != b[i].email) return false;
    return true;
}

// The code text is compared only for errors of kind Code.
bool is_code(const account::CallError& e, std::string_view code) {
    return e.kind == account::CallError::Code && e.code == code;
}

}  // namespace

// The same refusal reads differently by origin: for a typed address not_found means that nobody
// has an account there, for an existing row that the target is gone.
std::string share_failure_text(const account::CallError& error, bool typed_address) {
    // Neither refusal changes on a second try: what is asked for is gone, or not the user's to do.
    if (is_code(error, "not_found")) return i18n::tr(typed_address ? "sharing.noAccount" : "errors.notFound");
    if (is_code(error, "forbidden")) return i18n::tr("errors.forbidden");
    return account::sharing_error_text(error);
}

// Gives the menus' invitation requests the same failure toast as the requests here.
void show_share_failure(DetailsServices& s, const std::string& text) {
    failure_toast(s, text);
}

// One key, two panes: with spare_key_state 0 it toggles the keep pane, otherwise the share sheet.
void toggle_share_sheet(DetailsPane& pane, DetailsServices& s) {
    const DetailsState& st = pane.state;
    // The header offers no share button then; its key does nothing either.
    if (pane.context.signed_out && !pane.share_sheet && !pane.keep_pane) return;
    if (st.spare_key_state == 0) {
        if (pane.keep_pane)
            keep::close_keep_pane(pane, s);
        else
            keep::open_keep_pane(pane, s);
        return;
    }
    // Closing comes before the checks on state and level, so an open sheet can be closed even if
    // they no longer hold.
    if (pane.share_sheet) {
        close_share_sheet(pane, s);
        return;
    }
    // Opening needs spare_key_state 2 and the manage level; in any other case the key does
    // nothing.
    if (st.spare_key_state != 2 || st.access_level != kManages) return;
    pane.actions_open = false;
    pane.menu_highlight.reset();
    pane.share_sheet.emplace();
    // A fresh number for each opening. Requests remember it, and their ends compare it to see
    // whether their own sheet is still the one shown.
    pane.share_sheet->opening = ++pane.openings;
    if (s.share.pending_invitations)
        pane.share_sheet->invitations = s.share.pending_invitations(pane.item_id);
    // Asks for the access list again on each opening; rows from an earlier load stay visible
    // meanwhile.
    share_load::reload_item_access(pane, s);
    pane.share_field.clear();
    pane.focus = DetailsFocus::ShareInput;
    redraw_sheet(s);
}

// A request that still runs is not stopped. Its end finds no sheet, or one with another number,
// and reports a failure as a toast.
void close_share_sheet(DetailsPane& pane, DetailsServices& s) {
    if (!pane.share_sheet) return;
    pane.share_sheet.reset();
    pane.focus = DetailsFocus::Pane;
    redraw_sheet(s);
}

// Empty after a pick and while a menu is open, which is what makes the next Enter send the field
// and lets the arrow keys reach the rows.
std::vector<ShareSuggestion> share_suggestions(const DetailsPane& pane) {
    const auto& sheet = pane.share_sheet;
    if (!sheet || sheet->picked || sheet->menu || !pane.access_view) return {};
    return match_share_suggestions(*pane.access_view, pane.share_field, i18n::tr("details.everyone"));
}

// Any edit drops the row selection, the error and the message, and puts the highlight back on the
// first suggestion.
void share_field_edited(DetailsPane& pane, DetailsServices& s, std::string_view text) {
    pane.share_field = std::string(text);
    auto& sheet = pane.share_sheet;
    if (!sheet) return;
    sheet->row_selected = false;
    sheet->field_error = false;
    sheet->message.reset();
    sheet->highlighted = 0;
    // The pick holds only while the text is still its label. Picking writes that label into the
    // field, so an edit event with the same text keeps it.
    if (sheet->picked && sheet->picked->label != pane.share_field) sheet->picked.reset();
    redraw_sheet(s);
}

// Enter goes to the selected row first, then to the highlighted suggestion, and sends the field
// when there is neither.
void share_field_enter(DetailsPane& pane, DetailsServices& s) {
    auto& sheet = pane.share_sheet;
    if (!sheet) return;
    if (sheet->row_selected) {
        // Splits the joined position again: with three access rows, selected row 4 is invitation
        // 1.
        const std::size_t access = pane.access_view ? pane.access_view->rows.size() : 0;
        if (sheet->selected_row < access)
            open_share_level_menu(pane, s, kMenuAccessRow, sheet->selected_row);
        else
            open_share_level_menu(pane, s, kMenuInvitation, sheet->selected_row - access);
        return;
    }
    const auto suggestions = share_suggestions(pane);
    if (suggestions.empty()) {
        submit_share_field(pane, s);
        return;
    }
    // The highlight may lie past a shortened list; the last suggestion is taken then, the one that
    // is drawn as highlighted.
    pick_share_suggestion(pane, s, std::min(sheet->highlighted, suggestions.size() - 1));
}

// Fills the field but sends nothing. With a pick set the suggestions are empty, so a second Enter
// submits.
void pick_share_suggestion(DetailsPane& pane, DetailsServices& s, std::size_t index) {
    const auto suggestions = share_suggestions(pane);
    if (!pane.share_sheet || index >= suggestions.size()) return;
    pane.share_sheet->picked = suggestions[index];
    pane.share_sheet->row_selected = false;
    pane.share_field = suggestions[index].label;
    pane.focus = DetailsFocus::ShareInput;
    redraw_sheet(s);
}

// Stores the index without a bound; drawing and Enter clamp it to the list.
void hover_share_suggestion(DetailsPane& pane, DetailsServices& s, std::size_t index) {
    if (!pane.share_sheet || pane.share_sheet->highlighted == index) return;
    pane.share_sheet->highlighted = index;
    redraw_sheet(s);
}

// Resolves the field in a fixed order: the picked suggestion, a suggestion whose whole label was
// typed, a group known by name, and last an e-mail address. The first that fits is sent, and a
// text that fits none marks the field.
void submit_share_field(DetailsPane& pane, DetailsServices& s) {
    const std::string trimmed(vault::trim_white_space(pane.share_field));
    const std::string lower = lower_text(trimmed);
    // Asks match_share_suggestions directly, since share_suggestions is empty once something is
    // picked. Case does not matter: "sales" finds the group "Sales", while "sal" is no exact name.
    std::optional<ShareSuggestion> exact;
    if (pane.access_view) {
        for (auto& suggestion :
             match_share_suggestions(*pane.access_view, pane.share_field, i18n::tr("details.everyone")))
            if (lower_text(suggestion.label) == lower) {
                exact = std::move(suggestion);
                break;
            }
    }
    auto& sheet = pane.share_sheet;
    if (!sheet || trimmed.empty() || sheet->request_running) return;
    std::optional<ShareTarget> target;
    if (sheet->picked)
        target = sheet->picked->target;
    else if (exact)
        target = exact->target;
    // The target has been copied out by now. Whatever follows, the next send works from the text
    // again unless a new pick is made.
    sheet->picked.reset();
    if (!accounts_ready(s)) {
        // Nothing reaches the service this way, so nothing is shown as shared.
        sheet->message = i18n::tr("errors.internal");
        sheet->field_error = true;
        redraw_sheet(s);
        return;
    }
    const std::uint8_t level = sheet->level;
    if (target) {
        // The "space" key maps to the built-in group, so GrantGroup serves the space as well as
        // groups.
        const auto found = pane.share_targets.find(share_target_key(*target));
        if (found != pane.share_targets.end()) {
            start_share_action(pane, s, GrantGroup{found->second, level}, true);
            return;
        }
        // A target without an id in the map cannot be sent.
        sheet->field_error = true;
    } else if (const auto group = pane.share_targets.find("group:" + lower);
               group != pane.share_targets.end()) {
        // A group that already has a row is not suggested, but its key is in the map, so typing
        // its full name sends it a new level.
        start_share_action(pane, s, GrantGroup{group->second, level}, true);
        return;
    } else if (sync::looks_like_email(trimmed) && lower != lower_text(pane.state.account_email)) {
        // The user's own address is refused, compared in lower case. The invitation carries the
        // lower-cased address.
        start_share_action(pane, s, InviteEmail{level, lower}, true);
        return;
    } else {
        sheet->field_error = true;
    }
    redraw_sheet(s);
}

// Common start of grants, removals and invitations. It does nothing without a sheet or while
// another request runs.
void start_share_action(DetailsPane& pane, DetailsServices& s, const ShareAction& action, bool from_field) {
    auto& sheet = pane.share_sheet;
    if (!sheet || sheet->request_running) return;
    // Set before the call, which also keeps a second Enter from sending twice.
    sheet->request_running = true;
    sheet->from_field = from_field;
    sheet->message.reset();
    sheet->field_error = false;
    const std::uint64_t opening = sheet->opening;
    const auto* invite = std::get_if<InviteEmail>(&action);
    // Copied, because the action belongs to the caller and may be gone when the outcome arrives.
    const std::string invited = invite != nullptr ? invite->email : std::string();
    // Redraws before the call, so the running state shows even if the call ends at once.
    redraw_sheet(s);
    if (!s.share.run_action) {
        apply_share_outcome(pane, s, account::CallError::internal(), invited, opening, from_field);
        return;
    }
    // Pane and services are captured by reference and must outlive the request. The opening number
    // tells whether the sheet is still the same one.
    s.share.run_action(pane.item_id, action, [&pane, &s, invited, opening, from_field](ShareOutcome outcome) {
        apply_share_outcome(pane, s, std::move(outcome), invited, opening, from_field);
    });
}

// Common end of those requests. A loaded list replaces the view, an error becomes a text, and the
// remaining outcome reads the pending invitations again. The view is updated even if the sheet has
// been closed, as it belongs to the pane.
void apply_share_outcome(DetailsPane& pane, DetailsServices& s, ShareOutcome outcome,
                         const std::string& invited_email, std::uint64_t opening, bool from_field) {
    std::optional<std::string> message;
    const bool failed = std::holds_alternative<account::CallError>(outcome);
    if (auto* loaded = std::get_if<LoadedAccess>(&outcome)) {
        // View and key map are replaced together, so each row's id is looked up in the map of the
        // same load.
        build_access_view(pane.access_view, pane.share_targets, *loaded);
        pane.access_loaded = true;
    } else if (const auto* error = std::get_if<account::CallError>(&outcome)) {
        message = share_failure_text(*error, from_field);
        // What is gone is gone: the list shows what the service holds now.
        if (is_code(*error, "not_found") && !from_field) share_load::reload_item_access(pane, s);
    } else {
        reload_pending_invitations(pane, s);
        if (!invited_email.empty()) toast(s, i18n::tr("backup.invited", {{"email", invited_email}}));
    }
    auto& sheet = pane.share_sheet;
    // A sheet closed or reopened since the start keeps its own state; only a failure is still
    // told, as a toast.
    if (!sheet || sheet->opening != opening) {
        if (message) failure_toast(s, *message);
    } else {
        sheet->request_running = false;
        sheet->from_field = false;
        // The rows may have changed, so the old selection and the menu's row could point at
        // someone else.
        sheet->row_selected = false;
        sheet->menu.reset();
        sheet->picked.reset();
        sheet->message = message;
        if (from_field) {
            sheet->field_error = message.has_value();
            // After a failure the typed text stays for correction; only a success empties the
            // field.
            if (!failed) pane.share_field.clear();
        }
        // The menu was reset above, so the focus must not stay on it.
        if (pane.focus == DetailsFocus::ShareMenu) pane.focus = DetailsFocus::ShareInput;
    }
    // After a success a sync is requested, whether or not the sheet is still open.
    if (!failed && s.request_sync) s.request_sync();
    redraw_sheet(s);
}

// Does nothing when the callback is unset, so the list then stays as it is.
void reload_pending_invitations(DetailsPane& pane, DetailsServices& s) {
    if (!s.share.pending_invitations) return;
    auto invitations = s.share.pending_invitations(pane.item_id);
    auto& sheet = pane.share_sheet;
    // An unchanged list, or none shown, redraws nothing.
    if (!sheet || same_invitations(sheet->invitations, invitations)) return;
    sheet->invitations = std::move(invitations);
    // The selection counts across both lists and may now mean another invitation. An access row's
    // menu stays open, since access rows come before the invitations and keep their positions.
    sheet->row_selected = false;
    if (sheet->menu && sheet->menu->kind == kMenuInvitation) {
        sheet->menu.reset();
        pane.focus = DetailsFocus::ShareInput;
    }
    redraw_sheet(s);
}

// Length of the joined list, access rows and then invitations, the range in which selected_row
// counts.
std::size_t sheet_row_count(const DetailsPane& pane) {
    if (!pane.share_sheet) return 0;
    return (pane.access_view ? pane.access_view->rows.size() : 0) + pane.share_sheet->invitations.size();
}

// Ignored while a menu is open, so the selection stays on the menu's row.
void hover_share_row(DetailsPane& pane, DetailsServices& s, std::size_t row) {
    auto& sheet = pane.share_sheet;
    if (!sheet || sheet->menu || row >= sheet_row_count(pane)) return;
    if (sheet->row_selected && sheet->selected_row == row) return;
    sheet->row_selected = true;
    sheet->selected_row = row;
    redraw_sheet(s);
}

// Arrow keys move through the suggestions if there are any, otherwise through the rows.
void move_share_selection(DetailsPane& pane, DetailsServices& s, int step) {
    auto& sheet = pane.share_sheet;
    if (!sheet) return;
    const auto suggestions = share_suggestions(pane);
    if (!suggestions.empty()) {
        const auto n = static_cast<std::int64_t>(suggestions.size());
        // Adding n keeps the result from going negative: from 0 one step up among three
        // suggestions gives 2.
        sheet->highlighted =
            static_cast<std::size_t>(((static_cast<std::int64_t>(sheet->highlighted) + step) % n + n) % n);
        redraw_sheet(s);
        return;
    }
    const auto n = static_cast<std::int64_t>(sheet_row_count(pane));
    if (sheet->menu || n == 0) return;
    // The field itself counts as position 0 and the rows as 1 to n, a ring of n + 1. With three
    // rows, one step down from the last goes (3 + 1) % 4 = 0, back to the field; one step up from
    // the field selects row 2.
    const std::int64_t current = sheet->row_selected ? static_cast<std::int64_t>(sheet->selected_row) + 1 : 0;
    const std::int64_t next = ((current + step) % (n + 1) + (n + 1)) % (n + 1);
    sheet->row_selected = next != 0;
    sheet->selected_row = next == 0 ? 0 : static_cast<std::size_t>(next - 1);
    // Only keys ask for scrolling; hovering selects a row without moving the list.
    if (next != 0) sheet->scroll_to = sheet->selected_row;
    redraw_sheet(s);
}

// An open menu gets the keys before the field and the rows do. The result says whether the key was
// used.
bool handle_share_key(DetailsPane& pane, DetailsServices& s, DetailsKey key) {
    auto& sheet = pane.share_sheet;
    if (!sheet) return false;
    if (sheet->menu) {
        switch (key) {
            case DetailsKey::SelectPrevious:
            case DetailsKey::SelectNext:
                move_level_highlight(pane, s, key == DetailsKey::SelectNext ? 1 : -1);
                return true;
            case DetailsKey::CopySelected:
                choose_highlighted_option(pane, s);
                return true;
            // Used up without effect while a menu is open, so it neither reopens the menu nor
            // reaches another handler.
            case DetailsKey::PickLevel:
                return true;
            default:
                return false;
        }
    }
    switch (key) {
        case DetailsKey::SelectPrevious:
        case DetailsKey::SelectNext:
            move_share_selection(pane, s, key == DetailsKey::SelectNext ? 1 : -1);
            return true;
        case DetailsKey::CopySelected:
            share_field_enter(pane, s);
            return true;
        // Opens the menu of the level button, which belongs to no row; the 0 is a filler.
        case DetailsKey::PickLevel:
            open_share_level_menu(pane, s, kMenuNewLevel, 0);
            return true;
        default:
            return false;
    }
}

}  // namespace kestrava::command::details::share
