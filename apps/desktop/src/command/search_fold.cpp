// Search folding over ICU's normaliser, character properties and case mappings.
#include "command/search_fold.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace kestrava::command {
namespace {

bool all_ascii(std::string_view text) noexcept {
    // The bytes are read as unsigned: where char is signed, a byte from 0x80 on would be negative
    // and pass as ASCII.
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

bool is_mark(UChar32 c) noexcept {
    return (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_MC_MASK | U_GC_ME_MASK)) != 0;
}

// The full lower-case mapping of one character, without context (so no final sigma).
void append_lower(std::string& out, UChar32 c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        return;
    }
    UChar src[2];
    int32_t len = 0;
    U16_APPEND_UNSAFE(src, len, c);
    UChar dst[8];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = u_strToLower(dst, 8, src, len, "", &err);
    // A character whose mapping fails or does not fit is kept as it is, so no text is lost.
    if (U_FAILURE(err) || n > 8) {
        append_utf8(out, static_cast<char32_t>(c));
        return;
    }
    // One character can map to several: U+0130 becomes "i" and U+0307.
    for (int32_t i = 0; i < n;) {
        UChar32 d;
        U16_NEXT(dst, i, n, d);
        append_utf8(out, static_cast<char32_t>(d));
    }
}

const icu::Normalizer2* nfd() {
    // Set up once, on first use; a failure is kept as null and not tried again. ICU owns the
    // instance, so it must not be deleted.
    static const icu::Normalizer2* instance = [] {
        UErrorCode err = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(err);
        return U_SUCCESS(err) ? n : nullptr;
    }();
    return instance;
}

void fold_into(std::string& out, std::string_view text) {
    // ASCII has no marks and nothing to decompose, so this shortcut gives what the long way would.
    if (all_ascii(text)) {
        for (unsigned char c : text) out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        return;
    }
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString decomposed;
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* n = nfd();
    if (n) decomposed = n->normalize(source, err);
    // Without a decomposition the accents stay inside their letters: "É" then folds to "é" instead
    // of "e".
    if (!n || U_FAILURE(err)) decomposed = source;
    const int32_t len = decomposed.length();
    for (int32_t i = 0; i < len;) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (is_mark(c)) continue;
        append_lower(out, c);
    }
}

}  // namespace

// `pos` must be below the text's size. Offsets pass through 32-bit signed integers, which bounds
// the length of text this can read.
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    auto i = static_cast<std::int32_t>(pos);
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    pos = static_cast<std::size_t>(i);
    return static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
    char buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, static_cast<UChar32>(c), error);
    // Surrogates and values past U+10FFFF have no UTF-8 form and are written as U+FFFD.
    if (error) {
        out.append("\xEF\xBF\xBD");
        return;
    }
    out.append(buf, static_cast<std::size_t>(n));
}

std::size_t code_point_count(std::string_view text) noexcept {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) (void)next_code_point(text, pos);
    return n;
}

bool is_alnum_code_point(char32_t c) noexcept {
    // Setting bit 0x20 turns A-Z into a-z, so one range test covers both cases.
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::string fold_for_search(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    fold_into(out, text);
    return out;
}

std::string alnum_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        if (!is_alnum_code_point(c)) continue;
        if (c < 0x80)
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        else if (c >= 0xC0)
            append_lower(out, static_cast<UChar32>(c));
        else
            append_utf8(out, c);
    }
    return out;
}

FoldedWithOrigins fold_with_origins(std::string_view text) {
    FoldedWithOrigins r;
    r.folded.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t begin = pos;
        (void)next_code_point(text, pos);
        fold_into(r.folded, text.substr(begin, pos - begin));
        // Only the bytes just added take the new value, and a character that folds to nothing adds
        // none. "Éa" folds to "ea" with begins 0, 2 and ends 2, 3, so a hit on "e" maps back to
        // both bytes of "É".
        r.origin_begin.resize(r.folded.size(), begin);
        r.origin_end.resize(r.folded.size(), pos);
    }
    return r;
}

bool is_blank(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!u_isUWhiteSpace(static_cast<UChar32>(next_code_point(text, pos)))) return false;
    }
    return true;
}

}  // namespace kestrava::command
