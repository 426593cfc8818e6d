// Steps over UTF-8 text by whole characters, for the text fields that keep their text as UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrava::controls {

// A byte inside a character, after its first.
[[nodiscard]] inline bool utf8_continuation(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where the character before `at` starts (0 at the start).
[[nodiscard]] inline std::size_t utf8_char_before(std::string_view s, std::size_t at) noexcept {
    if (at == 0) return 0;
    --at;
    while (at > 0 && utf8_continuation(s[at])) --at;
    return at;
}

// Where the character after the one at `at` starts (the end at the end).
[[nodiscard]] inline std::size_t utf8_char_after(std::string_view s, std::size_t at) noexcept {
    if (at >= s.size()) return s.size();
    ++at;
    while (at < s.size() && utf8_continuation(s[at])) ++at;
    return at;
}

}  // namespace kestrava::controls
