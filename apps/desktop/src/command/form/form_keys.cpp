// Enter and Escape of the form.
#include "command/form/form_keys.hpp"

#include "command/form/form_confirm.hpp"
#include "command/form/form_events.hpp"
#include "command/form/form_popup.hpp"
#include "command/form/form_rows.hpp"
#include "command/form/form_save.hpp"
#include "command/form/form_state.hpp"
#include "command/form/suggestions.hpp"

namespace kestrava::command::form {

namespace {

// These are the focus places from which Enter belongs to the form. The popup lists' Menu focus is
// not among them, so submit_form returns false while a list has the keyboard.
bool focus_in_form(const ItemForm& form) {
    switch (form.focus.kind) {
        case FocusKind::Title:
        case FocusKind::Field:
        case FocusKind::Notes:
        case FocusKind::Site:
        case FocusKind::CustomName:
        case FocusKind::CustomValue:
        case FocusKind::TagInput:
        case FocusKind::CountrySearch:
        case FocusKind::FormHandle:
            return true;
        default:
            return false;
    }
}

// The rows the focused field shows now, not the vault's addresses: a text that matches none
// has no list for Escape to close.
bool email_list_shown(const ItemForm& form) {
    const auto code = focused_email_field(form);
    return code && !email_suggestions(form, *code).empty();
}

}  // namespace

bool submit_form(ItemForm& form) {
    if (!focus_in_form(form)) return false;
    // The open hashtag input comes before everything else, so Enter there never saves the form.
    if (form.tag_input) {
        const auto s = tag_suggestions(form);
        std::optional<std::string> chosen;
        // The highlight counts the matches first and the create row after them. With 2 matches,
        // choices 0 and 1 pick a match and 2 picks the text to create. If the list shrank below
        // the highlight and there is nothing to create, the first match is taken; with no rows at
        // all the input just closes.
        if (form.tag_choice < s.matches.size()) {
            chosen = s.matches[form.tag_choice];
        } else if (s.create) {
            chosen = s.create;
        } else if (!s.matches.empty()) {
            chosen = s.matches.front();
        }
        if (chosen) {
            add_tag(form, *chosen);
        } else {
            close_tag_input(form);
        }
        return true;
    }
    // Without a pick_country callback an open country search does not hold Enter back, and the key
    // moves on to the checks below.
    if (form.country_search && form.pick_country) {
        form.pick_country(form);
        return true;
    }
    const bool on_line1 = form.focus == FocusTarget{FocusKind::Field, 17};
    if (on_line1 && !form.address_lookup.suggestions.empty() && form.pick_address) {
        form.pick_address(form);
        return true;
    }
    // pick_email may decline by returning false; the press then saves the form as if no list were
    // shown.
    if (email_list_shown(form) && form.pick_email && form.pick_email(form)) return true;
    save_form(form);
    return true;
}

void dismiss_form(ItemForm& form) {
    // The order runs from what lies on top to the form itself, and one press undoes one layer. A
    // confirmation goes first because it can be asked while other parts are still open.
    if (!std::holds_alternative<std::monostate>(form.confirmation)) {
        cancel_confirmation(form);
    } else if (form.popup != kPopupNone) {
        menu_back(form);
    } else if (form.tag_input) {
        close_tag_input(form);
    } else if (form.country_search) {
        form.country_search.reset();
        // The search input vanishes with the reset, so the focus goes back to field 14, the one
        // the search belongs to.
        focus_on(form, {FocusKind::Field, 14});
    } else if (!form.address_lookup.suggestions.empty()) {
        clear_address_suggestions(form);
    } else if (email_list_shown(form)) {
        // The typed text stays; only the list is put away, and the highlight returns to the first
        // row for the next time it shows.
        form.email_suggestions_closed = true;
        form.email_query_active = false;
        form.email_choice = 0;
    } else if (form.generator && form.generator->options_open() && form.field_inputs.contains(1)) {
        // The generator's options close only if the form still has a password input; otherwise
        // Escape goes straight to the discard question.
        form.generator->toggle_options();
        ensure_form_focus(form);
    } else {
        // May close the form: the owner can drop it, so nothing touches it afterwards.
        discard_check(form);
        return;
    }
    request_redraw(form);
}

void toggle_form_pin(ItemForm& form) {
    emit_form_event(form, FormTogglePin{});
}

}  // namespace kestrava::command::form
