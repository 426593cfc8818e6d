// Phone numbers: the per-region numbering data of libphonenumber, formatting while typing, the
// international form of a stored number and the region of a calling code. The region table is
// built once on first use and then read by any thread without locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::vault {

struct PhoneNumberFormat {
    std::string pattern;                               // regular expression over national digits
    std::string format;                                // "$1 $2"-style; "NA" is never used
    std::vector<std::string> leading_digits_patterns;  // later ones more specific
    bool has_national_prefix_rule = false;
    std::string national_prefix_rule;  // "$NP" stands for the prefix, "$FG" for $1
};

struct CountryPhoneData {
    std::string region_code;  // two upper-case letters
    std::uint16_t calling_code = 0;
    bool main_region = false;  // stands for a calling code that several regions share
    std::string national_prefix;
    std::vector<PhoneNumberFormat> number_formats;
    std::vector<PhoneNumberFormat> international_formats;  // empty: number_formats serve
    std::vector<int> fixed_line_lengths;
    std::vector<int> mobile_lengths;
};

// The region's data by its code (ASCII letters compared upper-cased), or nullptr. The data lives
// as long as the process.
[[nodiscard]] const CountryPhoneData* find_country(std::string_view region_code);

// The region standing for the calling code made of the first `count` digits of `digits` (an
// optional leading "+" is skipped): the main region for that code, else the first listed;
// nullptr when those characters are not digits, start with 0 or name no calling code.
[[nodiscard]] const CountryPhoneData* region_for_calling_code(std::string_view digits, std::size_t count);

// The same lookup, giving the two-letter region code, or none.
[[nodiscard]] std::optional<std::string> main_region_for_calling_code(std::string_view digits,
                                                                      std::size_t count);

// Formats a number while it is typed for the region chosen beside the field. Gives the input
// unchanged whenever it cannot read it, and the plain digits when no format of the region fits.
[[nodiscard]] std::string format_phone_number(std::string_view text, std::string_view region_code);

// The international form ("+CC national grouping") of a stored number read with the region as
// default country; the trimmed text when it does not parse.
[[nodiscard]] std::string format_phone_international(std::string_view text, std::string_view region_code);

}  // namespace kestrava::vault
