// Unicode-aware trimming of typed texts.
#include "kestrava/vault/support/white_space.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace kestrava::vault {

std::string_view trim_white_space(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto len = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < len) {
        std::int32_t i = begin;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
        begin = i;
    }
    std::int32_t end = len;
    while (end > begin) {
        std::int32_t i = end;
        UChar32 c;
        U8_PREV(s, 0, i, c);
        if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
        end = i;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace kestrava::vault
