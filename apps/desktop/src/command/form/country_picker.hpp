// The phone-country picker: the search over the built-in country table, opening and closing
// the list, moving its highlight and what choosing a country does to the phone number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command/form/item_form.hpp"

namespace kestrava::command::form {

struct CountryChoice {
    std::string code;
    std::string name;  // in the interface language
    std::uint16_t calling_code = 0;
    friend bool operator==(const CountryChoice&, const CountryChoice&) = default;
};

// The countries with numbering data that match `search`, best first: the code or the whole
// calling code, then names that start with the text, then names that contain it; within a
// class by folded name. Names are Brazilian Portuguese when `portuguese`, else English.
[[nodiscard]] std::vector<CountryChoice> country_choices(std::string_view search, bool portuguese);
// The same for the open picker's search text (empty when closed) in the interface language.
[[nodiscard]] std::vector<CountryChoice> country_choices(const ItemForm& form);

// The table's calling code of a region code (exact, upper case); 0 when unknown.
[[nodiscard]] std::uint16_t calling_code_of(std::string_view code);

// "flags/" and the code in ASCII lower case, ".png".
[[nodiscard]] std::string flag_asset_path(std::string_view code);

// The country button: opens the picker on the current country, or closes it.
void toggle_country_picker(ItemForm& form);
// Down (+1) and Up (-1) in the picker; wraps at both ends.
void move_country_highlight(ItemForm& form, int step);
// Takes the country of row `index`; an index past the list does nothing.
void pick_country(ItemForm& form, std::size_t index);
// Drops the search input and gives the focus back to the phone input when there is one.
void close_country_picker(ItemForm& form);

}  // namespace kestrava::command::form
