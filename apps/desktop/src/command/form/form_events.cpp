// The form's handler of its inputs' events and the delayed address lookup.
#include "command/form/form_events.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdio>

#include "command/form/form_state.hpp"
#include "kestrava/vault/draft/card_typing.hpp"
#include "kestrava/vault/phone/phone.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::form {

namespace {

// Milliseconds between a change of the address and its lookup, so that a lookup replaced by
// further typing need not reach the service.
constexpr int kAddressPauseMs = 300;

// The root locale keeps the result independent of the user's language: "i" becomes "I" under
// Turkish settings too. The length in bytes may change.
std::string upper(std::string_view text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "São" has 4 bytes and counts
// as 3.
std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

void start_address_lookup(ItemForm& form) {
    const std::string query(field_input_text(form, 17));
    const std::string token = form.address_lookup.session_token;
    // Replaces the task of an earlier lookup, and does so before the test for timers, so the old
    // one is dropped even when no new one can start.
    form.address_lookup.pending = std::make_unique<PendingTask>();
    if (!form.services.timers) return;
    std::weak_ptr<bool> flag = form.address_lookup.pending->flag();
    ItemForm* target = &form;
    // The form is captured as a bare pointer, so the flag must be checked before target is
    // touched. Query and token are captured as copies, since the input may change during the
    // pause.
    form.services.timers->after(kAddressPauseMs, [flag, target, query, token] {
        auto alive = flag.lock();
        if (!alive || !*alive) return;
        PlacesService* places = target->services.places;
        if (!places) return;
        places->suggest_places(
            query, token, [flag, target, query](std::optional<std::vector<PlaceSuggestion>> answer) {
                // Checked again because the answer may come later, when the form is gone or the
                // lookup has been dropped.
                auto still = flag.lock();
                if (!still || !*still) return;
                // An answer to a text that has since been edited is thrown away, or it would list
                // places for the wrong query. A missing answer is treated as an empty list.
                if (field_input_text(*target, 17) != query) return;
                target->address_lookup.suggestions = answer.value_or(std::vector<PlaceSuggestion>{});
                target->address_lookup.highlighted = 0;
                request_redraw(*target);
            });
    });
}

// Clears the field's error, rewrites the text in the field's format, then updates the suggestions
// that depend on it. The input must exist, as at() throws otherwise; on_form_input_event checks
// that.
void field_changed(ItemForm& form, std::uint8_t code) {
    form.field_errors.erase(code);
    if (code == 1 && form.generator) form.generator->password_edited();
    FormInput& input = form.field_inputs.at(code);
    // What was typed is item text: its copies here are wiped when the change is taken.
    const vault::SecretString typed(input.text.view());
    std::optional<std::string> formatted;
    std::optional<std::size_t> caret;
    switch (code) {
        case 5: {
            auto [text, at] = upper_case_keeping_caret(typed.view(), input.caret);
            formatted = std::move(text);
            caret = at;
            break;
        }
        case 6:
            formatted = vault::type_card_number(typed.view());
            break;
        case 7:
            formatted = vault::type_card_expiry(typed.view());
            break;
        case 8:
            formatted = vault::type_security_code(typed.view(), field_input_text(form, 6));
            break;
        case 14: {
            // A number with a leading plus can change the region, and this must happen before the
            // formatting that uses it. When no region is found, the present one stays.
            if (vault::trim_white_space(typed.view()).starts_with("+")) {
                if (auto region = vault::region_of_phone(typed.view(), form.phone_region))
                    form.phone_region = *region;
            }
            formatted = vault::format_phone_number(typed.view(), form.phone_region);
            break;
        }
        default:
            break;
    }
    // Written back only when formatting changed something, so a text already in its format leaves
    // the input and its caret alone. Only field 5 hands over a caret of its own.
    if (formatted && *formatted != typed.view()) set_input_text(input, *formatted, caret);
    if (formatted) vault::wipe_text(*formatted);
    if (code == 0 || code == 13) {
        form.email_suggestions_closed = false;
        form.email_query_active = !vault::trim_white_space(input.text.view()).empty();
        form.email_choice = 0;
    }
    // While address_filling is set, a change neither starts a lookup nor clears the list.
    // Otherwise it takes four characters after trimming: "Rua " counts 3 and clears the
    // suggestions, "Rua A" counts 5 and starts a lookup.
    if (code == 17 && !form.address_filling) {
        if (scalar_count(vault::trim_white_space(input.text.view())) > 3) {
            start_address_lookup(form);
        } else {
            clear_address_suggestions(form);
        }
    }
}

void field_left(ItemForm& form, std::uint8_t code) {
    FormInput& input = form.field_inputs.at(code);
    // Comes before the check below, so that the draft is read with the expiry in its normal form.
    if (code == 7) normalize_expiry_input(form);
    // Concealed fields are masked again on leaving, except that field 1 stays readable while the
    // generator still offers another password.
    if (concealed_field(code) && (code != 1 || !form.generator || !form.generator->offers_another()))
        input.masked = true;
    // These fields are checked only when left, and field_changed removes the error at the next
    // edit, so no error appears in the middle of typing.
    if (code == 2 || code == 7 || code == 29) {
        const vault::Draft draft = current_draft(form);
        if (auto problem = vault::check_draft_field(draft, static_cast<vault::DraftField>(code))) {
            form.field_errors[code] = static_cast<std::uint8_t>(*problem);
        } else {
            form.field_errors.erase(code);
        }
    }
}

// Roles with a single input get key 0, so that targets compare equal whatever key the tag carries.
// The exclude input has no target of its own and counts as Elsewhere.
FocusTarget target_of(InputTag tag) {
    switch (tag.role) {
        case InputRole::Title:
            return {FocusKind::Title, 0};
        case InputRole::Field:
            return {FocusKind::Field, tag.key};
        case InputRole::Site:
            return {FocusKind::Site, tag.key};
        case InputRole::CustomName:
            return {FocusKind::CustomName, tag.key};
        case InputRole::CustomValue:
            return {FocusKind::CustomValue, tag.key};
        case InputRole::Tag:
            return {FocusKind::TagInput, 0};
        case InputRole::CountrySearch:
            return {FocusKind::CountrySearch, 0};
        case InputRole::Notes:
            return {FocusKind::Notes, 0};
        case InputRole::Exclude:
            return {FocusKind::Elsewhere, 0};
    }
    return {};
}

}  // namespace

// The new caret is the byte length of the upper-cased text before it, as letters can change size:
// the ligature "ﬁ" has 3 bytes and becomes "FI", so a caret at 3 moves to 2.
std::pair<std::string, std::size_t> upper_case_keeping_caret(std::string_view text, std::size_t caret) {
    std::string whole = upper(text);
    // The caret is a byte offset. The end is tested before the byte is read, and a caret past the
    // end or inside a character goes to the end of the new text.
    const bool on_boundary =
        caret <= text.size() &&
        (caret == text.size() || (static_cast<unsigned char>(text[caret]) & 0xC0) != 0x80);
    if (!on_boundary) return {whole, whole.size()};
    const std::size_t at = upper(text.substr(0, caret)).size();
    return {std::move(whole), at};
}

// Month 5 of 2027 is written as "05/2027". A text that cannot be parsed is left as typed.
void normalize_expiry_input(ItemForm& form) {
    auto it = form.field_inputs.find(7);
    if (it == form.field_inputs.end()) return;
    auto expiry = vault::parse_card_expiry(it->second.text.view());
    if (!expiry) return;
    char text[16];
    std::snprintf(text, sizeof text, "%02u/%u", static_cast<unsigned>(expiry->month),
                  static_cast<unsigned>(expiry->year));
    if (it->second.text.view() != text) set_input_text(it->second, text);
}

void clear_address_suggestions(ItemForm& form) {
    // Dropped even when the list is empty, since a lookup may still be waiting; the redraw is
    // needed only when suggestions were showing.
    form.address_lookup.pending.reset();
    if (!form.address_lookup.suggestions.empty()) {
        form.address_lookup.suggestions.clear();
        form.address_lookup.highlighted = 0;
        request_redraw(form);
    }
}

// Entry point for the inputs' events: focus shows concealed text, a change formats and looks up,
// and leaving checks, masks or takes over what was typed.
void on_form_input_event(ItemForm& form, InputTag tag, InputEventKind event) {
    const FocusTarget target = target_of(tag);
    // True only when the input exists, which the at() calls here and in the two field functions
    // rely on.
    const bool field =
        tag.role == InputRole::Field && form.field_inputs.contains(static_cast<std::uint8_t>(tag.key));
    const auto code = static_cast<std::uint8_t>(tag.key);
    switch (event) {
        case InputEventKind::FocusGained:
            form.focus = target;
            if (field && concealed_field(code)) form.field_inputs.at(code).masked = false;
            if (field && (code == 0 || code == 13)) {
                // Focus alone lifts an earlier closing of the suggestions, but the text counts as
                // a query only once it is edited.
                form.email_suggestions_closed = false;
                form.email_query_active = false;
            }
            break;
        case InputEventKind::Changed:
            if (field) {
                field_changed(form, code);
            } else if (tag.role == InputRole::Tag && form.tag_input) {
                form.tag_choice = 0;
            } else if (tag.role == InputRole::CountrySearch && form.country_search) {
                form.country_choice = 0;
            } else if (tag.role == InputRole::Exclude && form.exclude_changed) {
                form.exclude_changed(form);
            }
            break;
        case InputEventKind::FocusLost:
            // The next input may report its focus before this one reports its loss; the comparison
            // keeps that newer target from being overwritten.
            if (form.focus == target) form.focus = {FocusKind::Elsewhere, 0};
            if (field) {
                field_left(form, code);
            } else if (tag.role == InputRole::Tag && form.tag_input) {
                // Leaving the tag input adds its text as a tag. The text is copied out before the
                // reset destroys the input; a blank text or an exact duplicate adds nothing.
                std::string typed(vault::trim_white_space(form.tag_input->text.view()));
                form.tag_input.reset();
                if (!typed.empty() &&
                    std::find(form.tags.begin(), form.tags.end(), typed) == form.tags.end()) {
                    form.tags.push_back(std::move(typed));
                }
            } else if (tag.role == InputRole::CountrySearch) {
                // Closes the picker without moving the focus, unlike close_country_picker, because
                // the user has just gone elsewhere.
                form.country_search.reset();
            }
            break;
    }
    request_redraw(form);
}

}  // namespace kestrava::command::form
