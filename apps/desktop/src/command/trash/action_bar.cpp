// Building the action bar's record from the window's state.
#include "command/trash/action_bar.hpp"

#include "actions/actions.hpp"
#include "command/actions/field_texts.hpp"
#include "command/actions/menus.hpp"
#include "command/details/detail_rows.hpp"
#include "command/trash/selection_actions.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::command::trash {

namespace {

// Turns the window's state into a record of buttons, with the row under the cursor and the number
// of selected rows deciding which groups are filled. The trash group needs the trash category, the
// selection group two or more selected rows elsewhere, and the item group fewer than two, so at
// most one of the three has buttons. The suggestion's button depends on the row alone and can
// stand beside the selection group. Hints come from the key map in the inputs and stay empty
// without one, apart from the fixed caps such as Return.
constexpr std::string_view kContext = "CommandWindow";

std::vector<std::string> hint_of(const Action& action, const BarInputs& in) {
    if (in.keymap == nullptr) return {};
    return actions::binding_keycaps(action, kContext, *in.keymap).value_or(std::vector<std::string>{});
}

// Ctrl+Backspace's caps, or the forward-delete key's when only that is bound.
std::vector<std::string> delete_hint(const BarInputs& in) {
    auto caps = hint_of(command_window::Delete(false), in);
    return caps.empty() ? hint_of(command_window::Delete(true), in) : caps;
}

}  // namespace

std::optional<ResultRow> chosen_row(const CommandState& state) {
    const auto n = row_count(state.results);
    if (n == 0) return std::nullopt;
    // A cursor past the end reads the last row: with 3 rows and a cursor of 7, this is row 2. The
    // empty list has to return first, since `n - 1` would wrap round.
    return row_at(state.results, std::min<std::uint64_t>(state.cursor, n - 1));
}

// Counts listed rows and not the set's size, so an id that is selected but absent from the results
// adds nothing.
std::size_t selected_row_count(const CommandState& state) {
    if (state.multi_selection.empty()) return 0;
    std::size_t n = 0;
    for (const auto& section : state.results.sections)
        for (const auto& row : section.rows)
            if (row.kind == ResultRow::Kind::Item && row.index < state.entries.size() &&
                state.multi_selection.contains(state.entries[row.index].item_id))
                ++n;
    return n;
}

// The label the details give the field, so that the list's Return and the details' copy read alike.
std::string field_label(std::uint8_t field) {
    if (actions::field_name(field).empty()) return {};
    return details::field_label(field);
}

std::string primary_action_label(const std::optional<actions::EntryActivation>& activation,
                                 std::uint8_t main_field) {
    using K = actions::ActivationKind;
    if (!activation) return i18n::tr("command.fill");
    switch (activation->kind) {
        case K::FillPage:
        case K::OpenSiteAndFill:
        case K::FillPageWithProvider:
        case K::OpenSiteWithProvider:
            return i18n::tr("command.signIn");
        case K::OpenSiteForPage:
            return i18n::tr("command.openAndFill");
        case K::OpenSite:
            return i18n::tr("command.openSite");
        case K::FillForm:
            return i18n::tr("command.fill");
        case K::AnswerAutofill:
            switch (activation->autofill) {
                case actions::AutofillKind::Password:
                    return i18n::tr("command.fill");
                case actions::AutofillKind::Passkey:
                    return i18n::tr("command.signIn");
                case actions::AutofillKind::Code:
                    return i18n::tr("command.fillCode");
            }
            // The three kinds above have all returned; this serves a value outside them and keeps
            // control from running on into `SaveCodeToItem`.
            return i18n::tr("command.fill");
        case K::SaveCodeToItem:
            return i18n::tr("codeLink.add");
        case K::SaveCodeReplacing:
            return i18n::tr("codeLink.replace");
        case K::Default:
            return actions::copy_action_label(field_label(main_field));
    }
    return i18n::tr("command.fill");
}

actions::WaitingForUser waiting_from(const CommandOutside& outside) {
    actions::WaitingForUser w;
    if (const auto request = outside.pending_autofill_request()) {
        // The order of the tests decides: a request that wants a code is a code request even if it
        // names a relying party.
        w.autofill_request = request->wants_code                  ? actions::AutofillKind::Code
                             : request->relying_party.has_value() ? actions::AutofillKind::Passkey
                                                                  : actions::AutofillKind::Password;
    }
    w.code_link_waiting = outside.waiting_code_link().has_value();
    if (auto page = outside.requesting_page()) {
        // The origin's text is copied into its own string first, because the next statement moves
        // the page away.
        std::string text(page->origin().view());
        w.fill_page = actions::web_page_url(actions::PageAddress{std::move(text), std::move(*page)});
    }
    return w;
}

ActionBar build_action_bar(const WindowState& state, const BarInputs& in) {
    const auto& s = state.list;
    ActionBar bar;
    // Popup codes up to 2 mark this button; 4 and 5 mark the two "more-actions" buttons further
    // down.
    bar.app_menu_selected = state.popup <= 2;
    const auto row = chosen_row(s);
    const bool trash = s.category == kCategoryTrash;
    // The bounds test belongs to this flag: both branches that index `entries` by the row rely on
    // it.
    const bool item_row = row && row->kind == ResultRow::Kind::Item && row->index < s.entries.size();

    if (trash && item_row) {
        const auto& e = s.entries[row->index];
        bar.entry = std::size_t(row->index);
        bar.item = e.item_id;
        // An entry with neither flag gets no buttons. For an entry with `owner_deleted` the
        // "restore" button is labelled as a duplicate, and `choose_trashed_entry` splits on the
        // same flag.
        if (e.owner_deleted || e.can_manage) {
            bar.trash_group.push_back(
                {"restore", i18n::tr(e.owner_deleted ? "sharing.duplicate" : "trash.restore"), {"↵"}, false});
            // An account item can be restored but gets no button for deleting it for good;
            // `request_delete_forever` refuses it too.
            if (e.can_manage && e.kind != kKindAccount)
                bar.trash_group.push_back(
                    {"delete-forever", i18n::tr("trash.deleteForever"), delete_hint(in), false});
        }
    }

    const auto selected = selected_row_count(s);
    // One selected row counts as no selection: the bar then shows the group of the cursor row.
    if (selected >= 2 && !trash) {
        bar.selected_count = i18n::tr("command.selectedCount", {{"count", std::to_string(selected)}});
        bar.selection_group.push_back(
            {"archive-many",
             i18n::tr(s.category == kCategoryArchived ? "details.restore" : "details.archive"),
             hint_of(command_window::ToggleArchive(), in), false});
        bar.selection_group.push_back({"trash-many", i18n::tr("trash.moveTo"), delete_hint(in), false});
        bar.selection_group.push_back({"many-more-actions", i18n::tr("command.moreActions"),
                                       hint_of(item_details::OpenActions(), in), state.popup == 5});
    }

    if (!trash && selected < 2 && item_row) {
        const auto& e = s.entries[row->index];
        bar.entry = std::size_t(row->index);
        bar.item = e.item_id;
        bar.item_group.push_back({"fill", primary_action_label(in.activation, e.main_field), {"↵"}, false});
        bar.item_group.push_back({"details", i18n::tr("command.details"), {"→"}, false});
        // The button appears only when the item's menu would have at least one entry.
        if (!actions::item_menu_entries(in.site, entry_flags(e)).empty())
            bar.item_group.push_back({"more-actions", i18n::tr("command.moreActions"),
                                      hint_of(item_details::OpenActions(), in), state.popup == 4});
    }

    // Here `code` is what the button passes; `entry` and `item` keep their defaults, since the
    // branches that set them need an item row.
    if (row && row->kind == ResultRow::Kind::Suggestion) {
        bar.code = row->code;
        bar.suggestion = BarButton{"run-action", i18n::tr("command.open"), {"↵"}, false};
    }
    return bar;
}

}  // namespace kestrava::command::trash
