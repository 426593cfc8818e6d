// The phone-country picker over the generated country table.
#include "command/form/country_picker.hpp"

#include <algorithm>

#include "command/form/country_table.hpp"
#include "command/search_fold.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/phone/phone.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::form {

namespace {

// Folds only A to Z, so the bytes of accented UTF-8 letters are compared as they stand. Texts of
// different length are never equal.
bool equals_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// True for an empty text as well, which is why country_choices tests for emptiness before it calls
// this.
bool all_ascii_digits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

struct Match {
    std::uint8_t match_class = 0;
    std::string folded_name;
    std::size_t table_index = 0;
};

}  // namespace

// Each table row is tested against the folded query, given a class from 0 (best) to 2, and the
// kept rows are sorted. The table is walked anew on each call, so a row index holds only for the
// same search and language.
std::vector<CountryChoice> country_choices(std::string_view search, bool portuguese) {
    const std::string query = fold_for_search(vault::trim_white_space(search));
    // Drops leading plus signs, so "+55" is compared as "55". For "+" alone the search gives npos,
    // and the min turns that into the query's size, as substr throws on a start past the end. The
    // view reads from query, which must stay alive and unchanged.
    const std::string_view digits =
        std::string_view(query).substr(std::min(query.find_first_not_of('+'), query.size()));
    const bool digit_search = !digits.empty() && all_ascii_digits(digits);

    std::vector<Match> matches;
    for (std::size_t i = 0; i < kCountryTable.size(); ++i) {
        const CountryRow& row = kCountryTable[i];
        // Rows with calling code 0 are left out even for an empty query, so a place in the result
        // is not a place in the table.
        if (row.calling_code == 0) continue;
        std::string name = fold_for_search(portuguese ? row.portuguese : row.english);
        const std::string calling = std::to_string(row.calling_code);
        const bool code_equal = equals_ascii_case(query, row.code);
        const bool matched = query.empty() || name.find(query) != std::string::npos || code_equal ||
                             (digit_search && calling.starts_with(digits));
        if (!matched) continue;
        std::uint8_t match_class = 2;
        // With "+5", calling code 55 matches by its first digit only and stays in class 2, while
        // "+55" equals it and gets class 0. An empty query puts rows in class 1, since every name
        // starts with an empty text, and so lists them by name.
        if (code_equal || (!digits.empty() && digits == calling)) {
            match_class = 0;
        } else if (name.starts_with(query)) {
            match_class = 1;
        }
        matches.push_back({match_class, std::move(name), i});
    }
    // The table index settles equal names, so the order is the same on each call. The highlight
    // and pick_country rely on that, because they pass an index and not a country.
    std::ranges::sort(matches, [](const Match& a, const Match& b) {
        if (a.match_class != b.match_class) return a.match_class < b.match_class;
        if (a.folded_name != b.folded_name) return a.folded_name < b.folded_name;
        return a.table_index < b.table_index;
    });

    std::vector<CountryChoice> out;
    out.reserve(matches.size());
    for (const Match& m : matches) {
        const CountryRow& row = kCountryTable[m.table_index];
        out.push_back({std::string(row.code), std::string(portuguese ? row.portuguese : row.english),
                       row.calling_code});
    }
    return out;
}

std::vector<CountryChoice> country_choices(const ItemForm& form) {
    const std::string_view search =
        form.country_search ? form.country_search->text.view() : std::string_view{};
    return country_choices(search, !i18n::ui_in_english());
}

std::uint16_t calling_code_of(std::string_view code) {
    // A binary search, so the table must be sorted by code in ascending order. For an unknown code
    // it lands on the next greater row or the end, hence the check for the end and then for
    // equality.
    const auto it = std::ranges::lower_bound(kCountryTable, code, {}, &CountryRow::code);
    return it != kCountryTable.end() && it->code == code ? it->calling_code : 0;
}

std::string flag_asset_path(std::string_view code) {
    std::string path = "flags/";
    for (char c : code) path += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return path + ".png";
}

void toggle_country_picker(ItemForm& form) {
    if (form.country_search) {
        close_country_picker(form);
        return;
    }
    FormInput search;
    search.placeholder = i18n::tr("form.searchCountry");
    form.country_search = std::move(search);
    // Worked out after the empty search input is in place, so the highlight is an index into the
    // unfiltered list. A region that is not listed highlights the first row.
    const auto choices = country_choices(form);
    const auto it = std::ranges::find(choices, form.phone_region, &CountryChoice::code);
    form.country_choice = it == choices.end() ? 0 : static_cast<std::size_t>(it - choices.begin());
    focus_on(form, {FocusKind::CountrySearch, 0});
    request_redraw(form);
}

void move_country_highlight(ItemForm& form, int step) {
    if (!form.country_search) return;
    const auto n = static_cast<std::ptrdiff_t>(country_choices(form).size());
    if (n == 0) return;
    // The remainder brings a highlight past the end back into the current list before the step is
    // added.
    const auto at = static_cast<std::ptrdiff_t>(form.country_choice % static_cast<std::size_t>(n));
    // The remainder of a negative number is negative in C++, so n is added and the remainder taken
    // again: with 5 rows, going up from row 0 gives -1, then 4, the last row.
    form.country_choice = static_cast<std::size_t>(((at + step) % n + n) % n);
    request_redraw(form);
}

void pick_country(ItemForm& form, std::size_t index) {
    const auto choices = country_choices(form);
    if (index >= choices.size()) return;
    // Set before the number is formatted below, which reads the new region.
    form.phone_region = choices[index].code;
    if (auto it = form.field_inputs.find(14); it != form.field_inputs.end()) {
        const std::string typed(it->second.text.view());
        const std::string_view lead = vault::trim_white_space(typed);
        // A number typed with a leading plus names its own country, so its text is kept and only
        // the region changes.
        if (!lead.starts_with("+")) {
            const std::string formatted = vault::format_phone_number(typed, form.phone_region);
            if (formatted != typed) set_input_text(it->second, formatted);
        }
    }
    // Closing comes last, since it drops the search text that the index was counted against.
    close_country_picker(form);
}

void close_country_picker(ItemForm& form) {
    form.country_search.reset();
    form.country_choice = 0;
    if (form.field_inputs.contains(14)) focus_on(form, {FocusKind::Field, 14});
    request_redraw(form);
}

}  // namespace kestrava::command::form
