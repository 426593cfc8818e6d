// Start tags found by a substring search on a lower-cased copy, attributes read from the text
// at the same offsets.
#include "site_fetch/find_tags.hpp"

#include <charconv>
#include <optional>

#include "site_fetch/utf8_text.hpp"

namespace kestrava::site_fetch {

namespace {

// Turns page text into attribute maps without building a tree: find_tags locates a start tag and
// cuts out the text up to the next '>', read_attributes walks that piece name by name, and
// decode_entities rewrites the references in the values that are kept. The functions share no
// state; they pass byte offsets along, and an offset has to move forward in each round for the
// loops to end. Malformed input yields fewer or odd attributes, not an error.
constexpr std::size_t kEntityReach = 10;

// Length of the white-space character at `pos` (ASCII or Unicode), or 0.
std::size_t space_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    if (is_ascii_space(s[pos])) return 1;
    // The remaining ASCII bytes are settled here, so only non-ASCII ones are decoded.
    if (static_cast<unsigned char>(s[pos]) < 0x80) return 0;
    const CodePoint cp = code_point_at(s, pos);
    return is_unicode_space(cp.value) ? cp.length : 0;
}

void skip_spaces(std::string_view s, std::size_t& pos, bool slashes) {
    while (pos < s.size()) {
        if (slashes && s[pos] == '/') {
            ++pos;
            continue;
        }
        const std::size_t n = space_at(s, pos);
        if (n == 0) return;
        pos += n;
    }
}

std::optional<char32_t> numeric_reference(std::string_view name) {
    int base = 10;
    // The name still carries its '#', dropped here; the caller has checked that it is there, since
    // substr(1) throws on an empty view. "#x41" becomes the digits "41" in base 16, the letter A.
    std::string_view digits = name.substr(1);
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    // from_chars takes no plus sign, so one is removed first: "#+65" reads as 65.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // The error code covers overflow and a missing digit, the end test trailing characters: "#12a"
    // stops at the "a" and is refused.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Surrogates and values above 0x10FFFF are no Unicode characters and have no valid UTF-8 form.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(value);
}

// Names match in lower case only; an empty result tells decode_entities to leave the text as
// written.
std::optional<std::string> reference(std::string_view name) {
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "amp") return "&";
    if (name == "quot") return "\"";
    if (name == "apos") return "'";
    if (name == "nbsp") return " ";
    if (!name.empty() && name[0] == '#') {
        if (auto cp = numeric_reference(name)) {
            std::string out;
            append_utf8(out, *cp);
            return out;
        }
    }
    return std::nullopt;
}

TagAttributes read_attributes(std::string_view body) {
    TagAttributes map;
    std::size_t pos = 0;
    while (pos < body.size() && (body[pos] == '\t' || body[pos] == '\n' || body[pos] == '\r' ||
                                 body[pos] == ' ' || body[pos] == '/')) {
        ++pos;
    }
    while (pos < body.size()) {
        const std::size_t start = pos;
        const std::size_t name_start = pos;
        while (pos < body.size() && body[pos] != '/' && body[pos] != '=' && body[pos] != '>' &&
               space_at(body, pos) == 0) {
            ++pos;
        }
        std::string name = ascii_lower(body.substr(name_start, pos - name_start));
        skip_spaces(body, pos, false);
        std::string_view raw;
        // White space may stand on both sides of the '=', so rel = "icon" reads like rel="icon".
        if (pos < body.size() && body[pos] == '=') {
            ++pos;
            skip_spaces(body, pos, false);
            if (pos < body.size() && (body[pos] == '"' || body[pos] == '\'')) {
                const char quote = body[pos++];
                const std::size_t close = body.find(quote, pos);
                // A quote that is not closed takes the rest of the body as its value.
                const std::size_t end = close == std::string_view::npos ? body.size() : close;
                raw = body.substr(pos, end - pos);
                pos = close == std::string_view::npos ? body.size() : close + 1;
            } else {
                // An unquoted value ends at white space only, so the slashes in href=/a/b/ stay
                // part of it.
                const std::size_t value_start = pos;
                while (pos < body.size() && space_at(body, pos) == 0) ++pos;
                raw = body.substr(value_start, pos - value_start);
            }
        }
        // Looking first keeps the earliest value and spares decoding one that would be dropped. A
        // value with no name before its '=' is consumed but not stored.
        if (!name.empty() && !map.contains(name)) map.emplace(std::move(name), decode_entities(raw));
        skip_spaces(body, pos, true);
        if (pos == start) ++pos;  // never stand still on a character no rule takes
    }
    return map;
}

}  // namespace

std::string decode_entities(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    std::size_t pos = 0;
    while (pos < value.size()) {
        const std::size_t amp = value.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(value.substr(pos));
            break;
        }
        out.append(value.substr(pos, amp - pos));
        const std::size_t semi = value.find(';', amp + 1);
        // The distance counts the '&' itself, so a name has at most 9 bytes: "&#x1F600;" has a
        // distance of 8 and passes.
        if (semi != std::string_view::npos && semi - amp <= kEntityReach) {
            if (auto text = reference(value.substr(amp + 1, semi - amp - 1))) {
                out += *text;
                // Decoded text is not scanned again: "&amp;lt;" gives "&lt;", not "<".
                pos = semi + 1;
                continue;
            }
        }
        out.push_back('&');
        // Only the '&' is consumed, so a reference right behind it is still found: "&&lt;" gives
        // "&<".
        pos = amp + 1;
    }
    return out;
}

std::vector<TagAttributes> find_tags(std::string_view text, std::string_view element) {
    std::vector<TagAttributes> tags;
    // Offsets found in this copy are used on the original text, which holds only while
    // lower-casing keeps the byte count.
    const std::string lower = ascii_lower(text);
    const std::string needle = "<" + std::string(element);
    std::size_t from = 0;
    for (;;) {
        const std::size_t match = lower.find(needle, from);
        if (match == std::string::npos) break;
        const std::size_t after = match + needle.size();
        if (after >= text.size()) break;
        const char next = text[after];
        // The element name must end here, or a search for "link" would also take "<linked>".
        if (next != '/' && next != '>' && space_at(text, after) == 0) {
            from = after;
            continue;
        }
        const std::size_t close = text.find('>', after);
        // A last tag without '>' still counts, with the rest of the text as its attributes.
        const std::size_t end = close == std::string_view::npos ? text.size() : close;
        tags.push_back(read_attributes(text.substr(after, end - after)));
        if (close == std::string_view::npos) break;
        from = close + 1;
    }
    return tags;
}

}  // namespace kestrava::site_fetch
