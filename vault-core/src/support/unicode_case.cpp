// Case mapping through ICU, wiping every copy of the text it makes.
#include "support/unicode_case.hpp"

#include <sodium.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "kestrava/vault/support/white_space.hpp"
#include "support/ascii.hpp"

namespace kestrava::vault::detail {
namespace {

// Returns typed text in one letter case, or as a bare upper-case code, in a SecretString. For the
// case mappings, text that is all ASCII is converted byte by byte, and anything else goes through
// ICU's UTF-16 string under the root locale, whose rules do not vary with the user's language. The
// code form walks the UTF-8 bytes itself and changes only ASCII letters, so it needs no UTF-16
// copy.
enum class Case { Lower, Upper };

SecretString mapped(std::string_view text, Case to) {
    // ASCII maps by itself under the root locale: no copy through UTF-16 (the most of a
    // password's strength check, which lower-cases every login's password).
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        SecretString out;
        out.reserve(text.size());
        for (const char c : text) {
            if (to == Case::Lower && c >= 'A' && c <= 'Z')
                out.push_back(static_cast<char>(c + ('a' - 'A')));
            else if (to == Case::Upper && c >= 'a' && c <= 'z')
                out.push_back(static_cast<char>(c - ('a' - 'A')));
            else
                out.push_back(c);
        }
        return out;
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (to == Case::Lower) {
        u.toLower(icu::Locale::getRoot());
    } else {
        u.toUpper(icu::Locale::getRoot());
    }
    SecretString out;
    {
        // Reserved up front so the text is never copied by growth; wiped below.
        std::string tmp;
        // One UTF-16 unit becomes at most 3 UTF-8 bytes: U+20AC is one unit and 3 bytes, while a
        // 4-byte character takes two units.
        tmp.reserve(static_cast<std::size_t>(u.length()) * 3);
        u.toUTF8String(tmp);
        out = SecretString(tmp);
        sodium_memzero(tmp.data(), tmp.capacity());
    }
    // The whole capacity is opened, not just the text's length, so that characters left beyond the
    // current end are overwritten too.
    const std::int32_t capacity = u.getCapacity();
    if (UChar* buffer = u.getBuffer(capacity); buffer != nullptr) {
        sodium_memzero(buffer, static_cast<std::size_t>(capacity) * sizeof(UChar));
        // ICU needs this call after getBuffer before the string is used again; 0 leaves it empty.
        u.releaseBuffer(0);
    }
    return out;
}

}  // namespace

SecretString unicode_lower(std::string_view text) {
    return mapped(text, Case::Lower);
}
SecretString unicode_upper(std::string_view text) {
    return mapped(text, Case::Upper);
}

SecretString ascii_upper_without_white_space(std::string_view text, std::string_view skipped) {
    SecretString out;
    // Bytes are only dropped or replaced one for one, so the result never outgrows this.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto len = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < len;) {
        const std::int32_t start = i;
        UChar32 c;
        // Moves `i` past one whole character and makes `c` negative for ill-formed bytes. With "-"
        // in `skipped`, "ab-1 c" gives "AB1C".
        U8_NEXT(s, i, len, c);
        if (c >= 0 && is_unicode_white_space(static_cast<char32_t>(c))) continue;
        if (c >= 0 && c < 0x80 && skipped.find(static_cast<char>(c)) != std::string_view::npos) continue;
        for (std::int32_t k = start; k < i; ++k)
            out.push_back(ascii_upper(text[static_cast<std::size_t>(k)]));
    }
    return out;
}

}  // namespace kestrava::vault::detail
