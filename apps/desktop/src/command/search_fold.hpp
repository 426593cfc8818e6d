// Folding of texts for search (canonical decomposition, marks dropped, lower case one
// character at a time) and the alphanumeric reduction that code links compare. Qt-free and
// pure; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::command {

// NFD, then every Mn, Mc and Me character dropped, then each remaining character lower-cased
// on its own (A-Z by the ASCII rule, others by the full Unicode mapping). Invalid UTF-8 bytes
// read as U+FFFD. Never fails.
[[nodiscard]] std::string fold_for_search(std::string_view text);

// Only the letters and numbers of the text, lower-cased: ASCII letters by the ASCII rule,
// characters from U+00C0 on by the full Unicode mapping, others as they are.
[[nodiscard]] std::string alnum_lower(std::string_view text);

// True for a Unicode letter or number.
[[nodiscard]] bool is_alnum_code_point(char32_t c) noexcept;

// A text folded character by character, with the byte span in the original text of the
// character that gave each folded byte.
struct FoldedWithOrigins {
    std::string folded;
    std::vector<std::size_t> origin_begin;  // per folded byte
    std::vector<std::size_t> origin_end;    // per folded byte
};
[[nodiscard]] FoldedWithOrigins fold_with_origins(std::string_view text);

// Decodes one UTF-8 character at `pos` (U+FFFD and one byte for an ill-formed sequence) and
// moves `pos` past it.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;
void append_utf8(std::string& out, char32_t c);
[[nodiscard]] std::size_t code_point_count(std::string_view text) noexcept;
// True when every character is Unicode white space (an empty text too).
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

}  // namespace kestrava::command
