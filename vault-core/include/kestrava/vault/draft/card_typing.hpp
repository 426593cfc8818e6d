// Reshaping of card fields while the user types: the number grouped and cut to the issuer's
// length, the expiry as month "/" year, the security code cut to the issuer's length.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kestrava::vault {

// The ASCII digits grouped with single spaces (4-6-5 for American Express, 4-6-4 for a short
// Diners Club number, else 4-4-4-4-3 with any surplus on the last group). Cannot fail.
[[nodiscard]] std::string format_card_number(std::string_view text);

// The replacement of a typed card number: digits cut to the issuer's length, then grouped.
[[nodiscard]] std::string type_card_number(std::string_view typed);

// The replacement of a typed security code, cut to 4 digits (American Express or no issuer)
// or 3 digits, the issuer taken from the card number field.
[[nodiscard]] std::string type_security_code(std::string_view typed, std::string_view number);

// The replacement of a typed expiry: month text, and "/" and up to four year digits.
[[nodiscard]] std::string type_card_expiry(std::string_view typed);

// Month and year texts read from a run of ASCII digits.
[[nodiscard]] std::pair<std::string, std::string> split_expiry_digits(std::string_view digits);

}  // namespace kestrava::vault
