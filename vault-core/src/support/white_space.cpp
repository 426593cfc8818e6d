// Unicode-aware trimming of typed texts.
#include "kestrava/vault/support/white_space.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace kestrava::vault {

// Trims Unicode white space from UTF-8 text, decoding one character at a time: forward from the
// start, then backward from the end. The results are views into the caller's bytes, so nothing is
// copied and they are valid only as long as those bytes.
std::string_view trim_white_space(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto len = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < len) {
        std::int32_t i = begin;
        UChar32 c;
        U8_NEXT(s, i, len, c);
        // An ill-formed sequence decodes as negative and ends the trimming, so it stays in the
        // text.
        if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
        begin = i;
    }
    return trim_white_space_end(text.substr(static_cast<std::size_t>(begin)));
}

std::string_view trim_white_space_end(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t end = static_cast<std::int32_t>(text.size());
    while (end > 0) {
        std::int32_t i = end;
        UChar32 c;
        U8_PREV(s, 0, i, c);
        if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
        end = i;
    }
    // For text that is all white space `end` reaches 0 and the view is empty.
    return text.substr(0, static_cast<std::size_t>(end));
}

}  // namespace kestrava::vault
