/*
 * Turns the state of the details pane into plain data for drawing the open share sheet, without
 * changing the pane. Access rows come first and pending invitations follow in one list, and the
 * selected row and the row a menu hangs from are positions in that joined list. Suggestions, menu
 * options, the current level and the ceiling come from the same functions that act on keys and
 * choices, so what is drawn matches what a choice does.
 */
#include "command/details/share/share_look.hpp"

#include "command/details/share/share_operations.hpp"
#include "command/details/share/share_texts.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command::details::share {
namespace {

// Levels and actions share one byte: the three actions are picked out first, and what is left goes
// to share_level_label as a level.
std::string option_label(std::uint8_t option) {
    switch (option) {
        case kOptionRemove:
            return i18n::tr("details.shareRemove");
        case kOptionResend:
            return i18n::tr("backup.resend");
        case kOptionCancelInvitation:
            return i18n::tr("backup.cancelInvite");
        default:
            return share_level_label(option);
    }
}

// Persons return early with their own heights; the space and groups share the rest. A named person
// is 48 high and 64 with the note, one without a name 40 and 48.
SheetRowLook access_row_look(const AccessRow& row) {
    SheetRowLook look;
    look.id = "share-" + share_target_key(row.target);
    look.trigger = share_level_label(row.level);
    if (const auto* person = std::get_if<PersonTarget>(&row.target)) {
        look.kind = RowKind::Person;
        look.avatar = avatar_initial(person->name.value_or(person->email));
        if (person->name) {
            look.title = *person->name;
            look.subtitle = person->email;
            look.height = 48;
        } else {
            look.title = person->email;
        }
        // The note adds less to a row without a name, which has one text line instead of two: 40 +
        // 8 against 48 + 16.
        if (person->unconfirmed) {
            look.note = i18n::tr("spaceWindow.waitingConfirm");
            look.height += person->name ? 16 : 8;
        }
        return look;
    }
    // Only the space or a group gets here, so the std::get below cannot throw.
    look.kind = RowKind::Circle;
    look.height = 52;
    look.title = std::holds_alternative<SpaceTarget>(row.target)
                     ? i18n::tr("details.everyone")
                     : std::get<GroupTarget>(row.target).group_name;
    look.subtitle = share_row_subtitle(row.target);
    return look;
}

}  // namespace

// The result is built anew on each call and owns its strings; nothing in it points into the pane.
std::optional<ShareSheetLook> share_sheet_look(const DetailsPane& pane, bool field_focused) {
    if (!pane.share_sheet) return std::nullopt;
    const ShareSheet& sheet = *pane.share_sheet;
    ShareSheetLook look;
    // An error outranks the focus. An open menu keeps the accent although the focus has moved from
    // the field to the menu.
    look.border = sheet.field_error             ? FieldBorder::Danger
                  : field_focused || sheet.menu ? FieldBorder::Accent
                                                : FieldBorder::Normal;
    look.placeholder = i18n::tr("details.shareWith");
    const auto suggestions = share_suggestions(pane);
    for (std::size_t i = 0; i < suggestions.size(); ++i) {
        const auto& s = suggestions[i];
        // The stored highlight may lie past a list that has shrunk: 4 with two suggestions marks
        // index 1. The subtraction runs inside the loop, so the list is not empty there.
        look.suggestions.push_back({"share-suggestion" + std::to_string(i), s.label, s.match_start,
                                    s.match_end, share_row_subtitle(s.target),
                                    i == std::min(sheet.highlighted, suggestions.size() - 1)});
    }
    look.level_label = share_level_label(sheet.level);
    look.send_tooltip = i18n::tr("common.send");
    // A request started from a row or an invitation sets busy but not sending, so the send button
    // spins for the field's own requests.
    look.sending = sheet.request_running && sheet.from_field;
    look.busy = sheet.request_running;
    look.message = sheet.message;

    const std::size_t access = pane.access_view ? pane.access_view->rows.size() : 0;
    // Turns the menu's row, counted within its own list, into a position in the joined list: with
    // three access rows, invitation 1 becomes 4. The menu of the level button hangs from no row
    // and gives none.
    const auto menu_row = [&]() -> std::optional<std::size_t> {
        if (!sheet.menu || sheet.menu->kind == kMenuNewLevel) return std::nullopt;
        return sheet.menu->kind == kMenuAccessRow ? sheet.menu->row : access + sheet.menu->row;
    }();
    for (std::size_t i = 0; i < access; ++i) look.rows.push_back(access_row_look(pane.access_view->rows[i]));
    // Must follow the access rows, as selected_row and menu_row count invitations from the end of
    // those.
    for (const auto& invitation : sheet.invitations) {
        SheetRowLook row;
        row.id = "share-invited-" + invitation.email;
        row.kind = RowKind::Invitation;
        row.title = invitation.email;
        row.avatar = avatar_initial(invitation.email);
        row.trigger = i18n::tr("backup.inviteSent");
        look.rows.push_back(std::move(row));
    }
    // An empty menu_row equals no index. The row of an open menu stays marked even if the
    // selection is elsewhere.
    for (std::size_t i = 0; i < look.rows.size(); ++i)
        look.rows[i].highlighted = menu_row == i || (sheet.row_selected && sheet.selected_row == i);
    const bool known_shared = pane.state.others_with_access > 0;
    // The placeholder needs a reason to expect rows: nobody else having access means an empty list
    // rather than a wait. One pending invitation is enough to show the list instead.
    look.loading = look.rows.empty() && !pane.access_view && !pane.access_loaded && known_shared;

    if (sheet.menu) {
        LevelMenuLook menu;
        menu.kind = sheet.menu->kind;
        menu.row = menu_row.value_or(0);
        const auto options = level_options(sheet.menu->kind);
        // These lookups take the row within its own list, not the joined position in menu.row.
        const auto current = level_menu_current(pane, sheet.menu->kind, sheet.menu->row);
        const std::uint8_t ceiling = level_ceiling(pane, sheet.menu->kind, sheet.menu->row);
        for (std::size_t i = 0; i < options.size(); ++i) {
            const std::uint8_t o = options[i];
            MenuOptionLook option;
            option.id = "share-level-option" + std::to_string(i);
            option.label = option_label(o);
            option.option = o;
            // The ceiling binds levels alone. For a person outside the space it is 1, so level 2
            // is disabled while removing stays enabled.
            option.enabled = !(o <= kManages && o > ceiling);
            option.tone = o == kOptionRemove || o == kOptionCancelInvitation ? OptionTone::Danger
                          : option.enabled                                   ? OptionTone::Normal
                                                                             : OptionTone::Muted;
            // An invitation menu has no current level, so none of its options is checked.
            option.checked = current == o;
            option.highlighted = sheet.menu->highlighted == i;
            menu.options.push_back(std::move(option));
        }
        look.menu = std::move(menu);
    }
    return look;
}

}  // namespace kestrava::command::details::share
