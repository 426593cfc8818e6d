// The Unicode White_Space test and trimming of typed UTF-8 texts, shared by every module.
#pragma once

#include <string_view>

namespace kestrava::vault {

// True for the characters with the Unicode White_Space property.
constexpr bool is_unicode_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// `text` (UTF-8) without leading and trailing White_Space characters; a view into `text`.
// Ill-formed bytes are never white space. Cannot fail.
std::string_view trim_white_space(std::string_view text) noexcept;
// The same with only the trailing White_Space removed.
std::string_view trim_white_space_end(std::string_view text) noexcept;

}  // namespace kestrava::vault
