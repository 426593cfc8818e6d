// Small text helpers shared by the item and draft modules (not public).
#pragma once

#include <string>
#include <string_view>

namespace kestrava::vault::detail {

// The ASCII digits 0-9 of the text, in order; everything else is skipped.
inline std::string ascii_digits(std::string_view text) {
    std::string out;
    for (char ch : text)
        if (ch >= '0' && ch <= '9') out.push_back(ch);
    return out;
}

// Removes Unicode White_Space at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text) noexcept;

// True when the code point has the Unicode White_Space property.
constexpr bool is_unicode_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace kestrava::vault::detail
