// Percent-decoding shared by the readers of otpauth links.
#include "support/percent_decode.hpp"

#include "support/ascii.hpp"

namespace kestrava::vault::detail {

SecretString percent_decode(std::string_view s, bool plus_is_space) {
    SecretString out;
    // Output is never longer than the input, so one reservation is enough.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+' && plus_is_space) {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 &&
                   hex_digit_value(s[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, an "A". Decoded bytes are not read again, so "%2541"
            // becomes "%41".
            out.push_back(static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace kestrava::vault::detail
