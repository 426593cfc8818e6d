// UTF-8 reading shared by the page scan and the icon sniffing: lossy decoding as browsers do
// it and the Unicode white-space test. Qt-free; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrava::site_fetch {

// The bytes as UTF-8 with each ill-formed sequence (its maximal subpart) replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// The character at `pos` of well-formed UTF-8 and its length in bytes; {U+FFFD, 1} for a byte
// that starts no valid sequence.
struct CodePoint {
    char32_t value;
    std::size_t length;
};
[[nodiscard]] CodePoint code_point_at(std::string_view text, std::size_t pos) noexcept;

// Unicode White_Space.
[[nodiscard]] bool is_unicode_space(char32_t c) noexcept;
// ASCII white space as HTML reads it: tab, line feed, vertical tab, form feed, carriage return, space.
[[nodiscard]] constexpr bool is_ascii_space(char c) noexcept {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}
void append_utf8(std::string& out, char32_t c);
[[nodiscard]] std::string ascii_lower(std::string_view text);
// Only bytes 0x20 to 0x7E and tabs.
[[nodiscard]] bool is_visible_ascii(std::string_view text) noexcept;

}  // namespace kestrava::site_fetch
