// Lossy UTF-8 decoding with the maximal-subpart rule of the Unicode standard.
#include "site_fetch/utf8_text.hpp"

namespace kestrava::site_fetch {

namespace {

// Length of the valid sequence starting at `i`, or the length of its maximal ill-formed
// subpart negated (at least 1).
int sequence_at(const unsigned char* p, std::size_t n, std::size_t i, char32_t& out) {
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    int need = 0;
    // These bounds apply to the second byte only and are widened again after it. E0 and F0 raise
    // the lower bound to shut out overlong forms; ED lowers the upper one to shut out surrogates,
    // and F4 to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // C0 and C1 could only start overlong forms of ASCII, so they fall through to the last branch,
    // as do stray continuation bytes and F5 to FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        // k is the number of bytes accepted so far, so the byte that broke the sequence is not
        // counted and gets read again. For E2 82 41 the result is -2, and 41 is then decoded as
        // "A".
        if (i + k >= n) return -k;
        const unsigned char b = p[i + k];
        if (b < lo || b > hi) return -k;
        lo = 0x80;
        hi = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    out = cp;
    return need + 1;
}

}  // namespace

// The leading byte takes the top bits and each later byte six more: U+20AC becomes E2 82 AC. The
// value must be a Unicode scalar value, as only its size is looked at.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Only a first estimate: a single bad byte grows to the three bytes of U+FFFD, so the result
    // can be longer than the input.
    out.reserve(bytes.size());
    const unsigned char* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs are copied as they are.
        if (p[i] < 0x80) {
            std::size_t j = i;
            while (j < n && p[j] < 0x80) ++j;
            out.append(reinterpret_cast<const char*>(p + i), j - i);
            i = j;
            continue;
        }
        char32_t cp = 0;
        // The result is never 0, so every pass moves i forward and the loop ends.
        const int len = sequence_at(p, n, i, cp);
        if (len > 0) {
            out.append(reinterpret_cast<const char*>(p + i), static_cast<std::size_t>(len));
            i += static_cast<std::size_t>(len);
        } else {
            out += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-len);
        }
    }
    return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    return decode_utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// pos must be less than text.size(), because sequence_at reads that byte before any length check.
CodePoint code_point_at(std::string_view text, std::size_t pos) noexcept {
    char32_t cp = 0;
    const int len = sequence_at(reinterpret_cast<const unsigned char*>(text.data()), text.size(), pos, cp);
    // The step is one byte whatever the length of the bad part, unlike in decode_utf8_lossy: a
    // cut-off E2 82 gives two replacements here and one there.
    if (len <= 0) return {U'\uFFFD', 1};
    return {cp, static_cast<std::size_t>(len)};
}

bool is_unicode_space(char32_t c) noexcept {
    // Among the control characters only 0x09 to 0x0D count; 0x1C to 0x1F do not.
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes from 0x80 up are left alone, so UTF-8 text stays well-formed and the result does
        // not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_visible_ascii(std::string_view text) noexcept {
    // The unsigned type makes bytes from 0x80 up compare above 0x7E and fail; as plain char they
    // could be negative. Empty text passes.
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

}  // namespace kestrava::site_fetch
