// Adding and removing the form's rows; hashtag suggestions.
#include "command/form/form_rows.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "command/form/form_state.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::form {

namespace {

std::string lower(std::string_view text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result the same on every machine. Under a Turkish locale "I" would
    // become a dotless "ı" and stop matching "i".
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Folds A to Z only; all other bytes, those of accented letters included, must be identical.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return fold(x) == fold(y);
           });
}

}  // namespace

void add_custom_field(ItemForm& form) {
    CustomRow row = make_custom_row(form, vault::CustomFieldDraft{});
    // The id is copied before the row is moved into the list, because the focus needs it
    // afterwards.
    const auto id = row.id;
    form.custom_rows.push_back(std::move(row));
    focus_on(form, {FocusKind::CustomName, id});
    ++form.scroll_to_end;
    request_redraw(form);
}

void remove_custom_field(ItemForm& form, std::uint32_t row_id) {
    std::erase_if(form.custom_rows, [&](const CustomRow& r) { return r.id == row_id; });
    // The removed row may have held the focus, which would then name an input that no longer
    // exists.
    ensure_form_focus(form);
    request_redraw(form);
}

void toggle_custom_field_hidden(ItemForm& form, std::uint32_t row_id) {
    for (auto& r : form.custom_rows) {
        if (r.id != row_id) continue;
        r.concealed = !r.concealed;
        // The mask follows the concealed flag, so what is drawn and what is stored cannot
        // disagree.
        r.value.masked = r.concealed;
    }
    request_redraw(form);
}

void add_site_row(ItemForm& form) {
    if (form.kind != vault::kKindLogin) return;
    SiteRow row;
    // Ids come from a counter that only goes up here, so removing a row never hands its id to a
    // later one. The focus names rows by id, not by position.
    row.id = ++form.next_row_id;
    row.input.placeholder = i18n::tr("form.urlPlaceholder");
    const auto id = row.id;
    form.site_inputs.push_back(std::move(row));
    focus_on(form, {FocusKind::Site, id});
    request_redraw(form);
}

void remove_site_row(ItemForm& form, std::uint32_t row_id) {
    std::erase_if(form.site_inputs, [&](const SiteRow& r) { return r.id == row_id; });
    request_redraw(form);
}

void remove_passkey_row(ItemForm& form, std::size_t index) {
    // `index` is the number kept in the row, not its position. With rows 0, 1 and 2, removing 1
    // leaves 0 and 2, and a later call with 2 still finds its row.
    std::erase_if(form.passkey_rows, [&](const PasskeyRow& r) { return r.index == index; });
    request_redraw(form);
}

void remove_sign_in_row(ItemForm& form, std::size_t index) {
    std::erase_if(form.sign_in_rows, [&](const SignInRow& r) { return r.index == index; });
    request_redraw(form);
}

TagSuggestions tag_suggestions(const ItemForm& form) {
    TagSuggestions out;
    if (!form.tag_input) return out;
    // Surrounding white space counts neither for the search nor for the hashtag that would be
    // created.
    out.typed = std::string(vault::trim_white_space(form.tag_input->text.view()));
    const std::string query = lower(out.typed);
    for (const auto& known : form.known_tags) {
        if (out.matches.size() == 4) break;
        if (std::find(form.tags.begin(), form.tags.end(), known) != form.tags.end()) continue;
        // An empty query is found in every text, so an input just opened offers the first four
        // known hashtags the form does not have yet.
        if (lower(known).find(query) != std::string::npos) out.matches.push_back(known);
    }
    if (!out.typed.empty()) {
        auto same = [&](const std::string& t) { return ascii_equal_ignoring_case(t, out.typed); };
        // Creation is offered only if the text equals no known hashtag and none on the form. With
        // "Work" and "Homework" known, "wor" lists both and offers "wor" as new, while "work"
        // lists both and offers nothing new.
        if (std::none_of(form.known_tags.begin(), form.known_tags.end(), same) &&
            std::none_of(form.tags.begin(), form.tags.end(), same)) {
            out.create = out.typed;
        }
    }
    return out;
}

void open_tag_input(ItemForm& form) {
    // If the input is already open its text and highlight are kept, and only the focus comes back
    // to it.
    if (!form.tag_input) {
        form.tag_input.emplace();
        form.tag_choice = 0;
        ++form.scroll_to_end;
    }
    focus_on(form, {FocusKind::TagInput, 0});
    request_redraw(form);
}

void move_tag_highlight(ItemForm& form, int step) {
    if (!form.tag_input) return;
    const auto s = tag_suggestions(form);
    const std::size_t rows = s.matches.size() + (s.create ? 1 : 0);
    if (rows == 0) return;
    const auto n = static_cast<long long>(rows);
    // The create row counts as the last one. With 2 matches and a create row, "up" from 0 gives
    // -1, which becomes 2, the create row.
    long long next = (static_cast<long long>(form.tag_choice) + step) % n;
    if (next < 0) next += n;
    form.tag_choice = static_cast<std::size_t>(next);
    request_redraw(form);
}

void add_tag(ItemForm& form, std::string_view tag) {
    // The comparison is exact, so "Work" and "work" can stand side by side if both are passed in.
    // The tag is copied before the input closes, which matters if the view points into the input's
    // text.
    if (std::find(form.tags.begin(), form.tags.end(), tag) == form.tags.end()) form.tags.emplace_back(tag);
    close_tag_input(form);
}

void close_tag_input(ItemForm& form) {
    form.tag_input.reset();
    form.tag_choice = 0;
    // The focus goes to the form itself, since the input it was on is gone; from there Enter still
    // reaches submit_form.
    focus_on(form, {FocusKind::FormHandle, 0});
    request_redraw(form);
}

void remove_tag(ItemForm& form, std::string_view tag) {
    std::erase_if(form.tags, [&](const std::string& t) { return t == tag; });
    request_redraw(form);
}

}  // namespace kestrava::command::form
