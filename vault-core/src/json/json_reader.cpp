// The strict iterative JSON reader. Containers are tracked on explicit stacks, never on the
// call stack; strings are checked for escapes, control characters and UTF-8.
#include "kestrava/vault/json/json_reader.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/ascii.hpp"

namespace kestrava::vault {
namespace {

// Reads JSON as a forward-only stream over in_, with pos_ as the shared position. A caller opens a
// container with begin_object or begin_array, calls next_member or next_element until it gives
// false, reads or skips exactly one value after each true, and ends with finish. read_value and
// the skip functions run that same protocol themselves through walk_value. depth_left_ limits
// nesting, first_ tells whether a comma is due, and malformed_ separates broken text from a value
// of an unexpected kind. Errors are returned, not thrown, and reading is not meant to go on after
// malformed text.
bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Length of the well-formed UTF-8 sequence at s[i] (a non-ASCII lead byte), or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // Checks the bounds before reading, so a sequence cut off by the end of the text gives 0. The
    // byte comparisons below run only after this has passed.
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    unsigned char c = b(i);
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms. They fall through to the final 0,
    // as do stray continuation bytes and leads above 0xF4.
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(i + 1) || !cont(i + 2)) return 0;
        if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        // After 0xF0, a second byte below 0x90 would encode a value under U+10000, which has a
        // shorter form. After 0xF4, one of 0x90 or more would pass U+10FFFF.
        if (c == 0xF0 && b(i + 1) < 0x90) return 0;
        if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}

// Skips plain ASCII string bytes (none at or above 0x80, below 0x20, '"' or '\\') from `i`,
// eight at a time; gives where they end, at most s.size().
std::size_t plain_ascii_end(std::string_view s, std::size_t i) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    while (i + 8 <= s.size()) {
        std::uint64_t w;
        // Copied with memcpy because the position may not be aligned for a 64-bit read.
        std::memcpy(&w, s.data() + i, 8);
        // Each term sets a byte's high bit on a hit: subtracting 0x20 does it for control
        // characters (0x1F - 0x20 wraps to 0xFF), and the XOR turns a quotation mark or backslash
        // into 0, which wraps to 0xFF when 1 is taken off. For "a", 0x61 - 0x20 = 0x41 leaves the
        // bit clear.
        std::uint64_t special =
            (w - kOnes * 0x20) | ((w ^ (kOnes * '"')) - kOnes) | ((w ^ (kOnes * '\\')) - kOnes);
        // Masking with ~w confines the subtraction results to ASCII bytes, and OR-ing w back in
        // catches bytes of 0x80 and up. A borrow can mark a neighbouring byte wrongly, but only
        // when the block has a real hit, and the loop below finds its exact place.
        if (((special & ~w) | w) & kHigh) break;
        i += 8;
    }
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i;
    }
    return i;
}

// Expects a scalar value, not a surrogate; read_string has joined or refused surrogates before
// calling. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(SecretString& out, std::uint32_t cp) {
    char buf[4];
    std::size_t n = 0;
    if (cp < 0x80) {
        buf[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        buf[n++] = static_cast<char>(0xC0 | (cp >> 6));
        buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        buf[n++] = static_cast<char>(0xE0 | (cp >> 12));
        buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        buf[n++] = static_cast<char>(0xF0 | (cp >> 18));
        buf[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    out.append(std::string_view(buf, n));
}

}  // namespace

std::string JsonError::to_string() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonError JsonReader::error(std::string message) const {
    std::size_t line = 1, line_start = 0;
    std::size_t end = pos_ < in_.size() ? pos_ : in_.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (in_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return JsonError{std::move(message), line, end - line_start};
}

JsonError JsonReader::eof_error(std::string_view what) const {
    return form_error("EOF while parsing " + std::string(what));
}

// Consumes nothing of the value, so after a mismatch that left malformed_ unset the caller can
// still read it as another kind or skip it.
JsonError JsonReader::mismatch() {
    // Another kind of value standing here is the caller's matter; no value at all is the text's.
    const int c = peek();
    const bool value_start = c == '{' || c == '[' || c == '"' || c == 't' || c == 'f' || c == 'n' ||
                             c == '-' || (c >= '0' && c <= '9');
    return value_start ? error("expected value") : form_error("expected value");
}

// Marks the text as malformed for good; nothing here clears the flag. Being const, it relies on
// malformed_ being mutable.
JsonError JsonReader::form_error(std::string message) const {
    malformed_ = true;
    return error(std::move(message));
}

int JsonReader::peek_past_space() {
    while (pos_ < in_.size() && is_ws(in_[pos_])) ++pos_;
    return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1;
}

// Takes one level of nesting. next_member and next_element give it back when they meet the closing
// bracket, so each successful enter must be matched by a loop that runs until false. With a budget
// of 0 only scalars can be read.
std::expected<void, JsonError> JsonReader::enter() {
    if (depth_left_ == 0) return std::unexpected(form_error("recursion limit exceeded"));
    --depth_left_;
    return {};
}

std::expected<void, JsonError> JsonReader::begin_object() {
    if (peek() != '{') return std::unexpected(mismatch());
    if (auto e = enter(); !e) return e;
    ++pos_;
    // One flag is enough for all levels. The parent's flag was already cleared when it moved to
    // this value, and the flag is clear again once this container has closed.
    first_ = true;
    return {};
}

std::expected<void, JsonError> JsonReader::begin_array() {
    if (peek() != '[') return std::unexpected(mismatch());
    if (auto e = enter(); !e) return e;
    ++pos_;
    first_ = true;
    return {};
}

std::expected<bool, JsonError> JsonReader::next_member_impl(std::string_view& key) {
    // The usual member of a compact text, `"key":` first or `,"key":` after, with a plain ASCII
    // key: taken at once. Anything else (white space, escapes, the end, a fault) is read below,
    // from where this started.
    {
        std::size_t at = pos_;
        // After the first member a comma is required. Without one, at stays equal to pos_ and the
        // quick path is passed over, leaving the error to the code below.
        if (!first_ && at < in_.size() && in_[at] == ',') ++at;
        if ((first_ || at != pos_) && at < in_.size() && in_[at] == '"') {
            std::size_t end = at + 1;
            while (end < in_.size()) {
                auto b = static_cast<unsigned char>(in_[end]);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                ++end;
            }
            // The colon must follow the closing quotation mark directly. No reader state has
            // changed before this test succeeds, so the slower path can start over from pos_.
            if (end + 1 < in_.size() && in_[end] == '"' && in_[end + 1] == ':') {
                key = in_.substr(at + 1, end - at - 1);
                pos_ = end + 2;
                first_ = false;
                return true;
            }
        }
    }
    int c = peek();
    if (first_) {
        first_ = false;
        if (c == '}') {
            ++pos_;
            return false;
        }
    } else {
        if (c == '}') {
            ++pos_;
            return false;
        }
        if (c == ',') {
            ++pos_;
            c = peek();
            // After a comma another key must follow, so `{"a":1,}` is refused here, while `{}` was
            // accepted above through first_.
            if (c == '}') return std::unexpected(form_error("trailing comma"));
        } else if (c == -1) {
            return std::unexpected(eof_error("an object"));
        } else {
            return std::unexpected(form_error("expected `,` or `}`"));
        }
    }
    if (c == -1) return std::unexpected(eof_error("an object"));
    if (c != '"') return std::unexpected(form_error("key must be a string"));
    // Most keys are plain ASCII without escapes: take them straight from the input.
    std::size_t end = plain_ascii_end(in_, pos_ + 1);
    std::string_view read_key;
    if (end < in_.size() && in_[end] == '"') {
        read_key = in_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
    } else {
        // pos_ still stands on the opening quotation mark, as read_string expects, so the key is
        // read again from its start, now with escapes and UTF-8 handled.
        if (auto e = read_string(scratch_); !e) return std::unexpected(e.error());
        // Kept apart from scratch_, which walk_value overwrites when it skips a string value. The
        // view given to the caller lasts only until another key has to be decoded.
        key_ = scratch_;
        read_key = key_;
    }
    c = peek();
    if (c == -1) return std::unexpected(eof_error("an object"));
    if (c != ':') return std::unexpected(form_error("expected `:`"));
    ++pos_;
    key = read_key;
    return true;
}

std::expected<bool, JsonError> JsonReader::next_element_impl() {
    int c = peek();
    if (first_) {
        first_ = false;
        if (c == ']') {
            ++pos_;
            return false;
        }
    } else {
        if (c == ']') {
            ++pos_;
            return false;
        }
        if (c == ',') {
            ++pos_;
            c = peek();
            if (c == ']') return std::unexpected(form_error("trailing comma"));
        } else if (c == -1) {
            return std::unexpected(eof_error("a list"));
        } else {
            return std::unexpected(form_error("expected `,` or `]`"));
        }
    }
    if (c == -1) return std::unexpected(eof_error("a list"));
    return true;
}

// Wraps the implementation to return the level taken by enter when the object closes. walk_value
// calls the implementation directly when it took no level, as the budget would otherwise grow.
std::expected<bool, JsonError> JsonReader::next_member(std::string_view& key) {
    auto r = next_member_impl(key);
    if (r && !*r) ++depth_left_;
    return r;
}

// Gives true with the reader standing at an element that has not been read; the caller must
// consume it before the next call.
std::expected<bool, JsonError> JsonReader::next_element() {
    auto r = next_element_impl();
    if (r && !*r) ++depth_left_;
    return r;
}

// Expects pos_ on the opening quotation mark and leaves it after the closing one. Plain runs are
// added in one piece between escapes. On an error, out may hold the part decoded so far.
std::expected<void, JsonError> JsonReader::read_string(SecretString& out) {
    out.clear();
    ++pos_;  // the opening quotation mark
    for (;;) {
        std::size_t run = pos_;
        // Covers the ASCII start of the run quickly. The loop below takes over at the first other
        // byte and checks each UTF-8 sequence up to the next quotation mark, backslash or control
        // character.
        pos_ = plain_ascii_end(in_, pos_);
        while (pos_ < in_.size()) {
            auto c = static_cast<unsigned char>(in_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            if (c < 0x80) {
                ++pos_;
                continue;
            }
            std::size_t n = utf8_sequence(in_, pos_);
            if (n == 0) return std::unexpected(form_error("invalid unicode code point"));
            pos_ += n;
        }
        const bool whole =
            pos_ < in_.size() && in_[pos_] == '"' && out.empty() && pos_ - run > out.capacity();
        if (whole) {
            // A string without escapes that outgrows the buffer it has is made at its exact size:
            // appending would round it up to twice the inline one, and a vault holds many such
            // texts. A buffer large enough already (a reader's scratch) is reused instead.
            out = SecretString(in_.substr(run, pos_ - run));
        } else if (pos_ > run) {
            out.append(in_.substr(run, pos_ - run));
        }
        if (pos_ >= in_.size()) return std::unexpected(eof_error("a string"));
        char c = in_[pos_];
        if (c == '"') {
            ++pos_;
            return {};
        }
        // The loop above stops only at a quotation mark, a backslash, a control character or the
        // end, so what is left here is a control character.
        if (c != '\\')
            return std::unexpected(
                form_error("control character (\\u0000-\\u001F) found while parsing a string"));
        ++pos_;
        if (pos_ >= in_.size()) return std::unexpected(eof_error("a string"));
        char e = in_[pos_++];
        switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                auto hex4 = [&](std::uint32_t& v) -> std::expected<void, JsonError> {
                    if (pos_ + 4 > in_.size()) {
                        // Moves to the end so that the error points at the end of the text and not
                        // at the cut-off escape.
                        pos_ = in_.size();
                        return std::unexpected(eof_error("a string"));
                    }
                    v = 0;
                    for (int k = 0; k < 4; ++k) {
                        int d = detail::hex_digit_value(in_[pos_++]);
                        if (d < 0) return std::unexpected(form_error("invalid escape"));
                        v = v * 16 + static_cast<std::uint32_t>(d);
                    }
                    return {};
                };
                std::uint32_t cp = 0;
                if (auto r = hex4(cp); !r) return r;
                // A low surrogate may only follow a high one, which the next branch consumes as a
                // pair.
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return std::unexpected(form_error("lone leading surrogate in hex escape"));
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ + 2 > in_.size() || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
                        return std::unexpected(form_error("unexpected end of hex escape"));
                    }
                    pos_ += 2;
                    std::uint32_t low = 0;
                    if (auto r = hex4(low); !r) return r;
                    if (low < 0xDC00 || low > 0xDFFF) {
                        return std::unexpected(form_error("lone leading surrogate in hex escape"));
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return std::unexpected(form_error("invalid escape"));
        }
    }
}

// Does not look at what follows the word. In "nullx" the x is left for the next separator check or
// for finish to refuse.
std::expected<void, JsonError> JsonReader::read_literal(std::string_view word) {
    for (char w : word) {
        if (pos_ >= in_.size()) return std::unexpected(eof_error("a value"));
        if (in_[pos_] != w) return std::unexpected(form_error("expected ident"));
        ++pos_;
    }
    return {};
}

// Containers must be handled by the caller: an opening bracket would reach read_number and come
// back as a mismatch.
std::expected<JsonTree::Index, JsonError> JsonReader::read_scalar(JsonTree& tree) {
    int c = peek();
    switch (c) {
        case -1:
            return std::unexpected(eof_error("a value"));
        case 'n':
            if (auto r = read_literal("null"); !r) return std::unexpected(r.error());
            return tree.add_null();
        case 't':
            if (auto r = read_literal("true"); !r) return std::unexpected(r.error());
            return tree.add_bool(true);
        case 'f':
            if (auto r = read_literal("false"); !r) return std::unexpected(r.error());
            return tree.add_bool(false);
        case '"': {
            SecretString s;
            if (auto r = read_string(s); !r) return std::unexpected(r.error());
            return tree.add_string(std::move(s));
        }
        default:
            break;
    }
    auto number = read_number();
    if (!number) return std::unexpected(number.error());
    switch (number->kind) {
        case JsonTree::Kind::Uint:
            return tree.add_uint(number->u);
        case JsonTree::Kind::Int:
            return tree.add_int(number->i);
        default:
            return tree.add_float(number->f);
    }
}

// Gives Uint for integers without a sign, Int for negative ones that fit, and Float for the rest.
// The grammar is checked by hand before strtod runs, since strtod would also accept forms that
// JSON forbids, such as "+1" or "0x10".
std::expected<JsonNumber, JsonError> JsonReader::read_number() {
    int c = peek();
    if (c == -1) return std::unexpected(eof_error("a value"));
    if (c != '-' && !detail::is_ascii_digit(static_cast<char>(c))) return std::unexpected(mismatch());
    std::size_t start = pos_;
    bool neg = c == '-';
    if (neg) ++pos_;
    if (pos_ >= in_.size()) return std::unexpected(eof_error("a value"));
    std::uint64_t mag = 0;
    bool overflow = false;
    if (in_[pos_] == '0') {
        ++pos_;
        // JSON allows no leading zeros, so "01" is refused while "0" and "0.5" pass.
        if (pos_ < in_.size() && detail::is_ascii_digit(in_[pos_]))
            return std::unexpected(form_error("invalid number"));
    } else if (detail::is_ascii_digit(in_[pos_])) {
        while (pos_ < in_.size() && detail::is_ascii_digit(in_[pos_])) {
            auto d = static_cast<std::uint64_t>(in_[pos_] - '0');
            // Tests before multiplying, so mag cannot wrap. 18446744073709551615 still fits; one
            // more sets overflow, the remaining digits are only scanned, and the value is read as
            // floating point.
            if (mag > (UINT64_MAX - d) / 10)
                overflow = true;
            else
                mag = mag * 10 + d;
            ++pos_;
        }
    } else {
        return std::unexpected(form_error("invalid number"));
    }
    bool is_float = false;
    if (pos_ < in_.size() && in_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= in_.size()) return std::unexpected(eof_error("a value"));
        if (!detail::is_ascii_digit(in_[pos_])) return std::unexpected(form_error("invalid number"));
        while (pos_ < in_.size() && detail::is_ascii_digit(in_[pos_])) ++pos_;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
        if (pos_ >= in_.size()) return std::unexpected(eof_error("a value"));
        if (!detail::is_ascii_digit(in_[pos_])) return std::unexpected(form_error("invalid number"));
        while (pos_ < in_.size() && detail::is_ascii_digit(in_[pos_])) ++pos_;
    }
    if (!is_float && !overflow) {
        if (!neg) return JsonNumber{.kind = JsonTree::Kind::Uint, .u = mag};
        // -0 and integers below the signed range are read as floating point.
        if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
            // The unsigned subtraction also covers the lowest value: for a mag of 2^63 it gives
            // the bit pattern of INT64_MIN, where negating a signed number would overflow.
            return JsonNumber{.kind = JsonTree::Kind::Int, .i = static_cast<std::int64_t>(0 - mag)};
        }
    }
    // strtod needs a terminated string, and in_ is a view that may go on after the number.
    std::string digits(in_.substr(start, pos_ - start));
    double f = std::strtod(digits.c_str(), nullptr);
    // "1e999" overflows to infinity, which JSON cannot express, so it is refused as malformed.
    if (std::isinf(f)) return std::unexpected(form_error("number out of range"));
    return JsonNumber{.kind = JsonTree::Kind::Float, .f = f};
}

// Of the typed readers, this one tells the end of the text from a value of another kind; only the
// first, or something that starts no value at all, marks the text as malformed.
std::expected<void, JsonError> JsonReader::read_text(SecretString& out) {
    int c = peek();
    if (c == -1) return std::unexpected(eof_error("a value"));
    if (c != '"') return std::unexpected(mismatch());
    return read_string(out);
}

std::expected<bool, JsonError> JsonReader::read_boolean() {
    int c = peek();
    if (c == -1) return std::unexpected(eof_error("a value"));
    if (c == 't') {
        if (auto r = read_literal("true"); !r) return std::unexpected(r.error());
        return true;
    }
    if (c == 'f') {
        if (auto r = read_literal("false"); !r) return std::unexpected(r.error());
        return false;
    }
    return std::unexpected(mismatch());
}

std::expected<void, JsonError> JsonReader::read_null() {
    int c = peek();
    if (c == -1) return std::unexpected(eof_error("a value"));
    if (c != 'n') return std::unexpected(mismatch());
    return read_literal("null");
}

std::expected<JsonTree::Index, JsonError> JsonReader::read_value(JsonTree& tree) {
    JsonTree::Index root = 0;
    if (auto r = walk_value(&tree, true, &root); !r) return std::unexpected(r.error());
    return root;
}

// Takes no nesting levels, so a skipped value may be nested deeper than the budget allows; its
// open containers cost one char each in open_.
std::expected<void, JsonError> JsonReader::skip_value() {
    return walk_value(nullptr, false, nullptr);
}

// Spends the depth budget as read_value does, so a value nested too deeply to be read also fails
// to be skipped.
std::expected<void, JsonError> JsonReader::skip_read_value() {
    return walk_value(nullptr, true, nullptr);
}

// One loop for reading, skipping, and skipping as if read: containers are kept on `open_`,
// never on the call stack. Without a tree, scalars are only checked.
std::expected<void, JsonError> JsonReader::walk_value(JsonTree* tree, bool spend_depth,
                                                      JsonTree::Index* root) {
    // Borrowed from the reader so that its storage is reused from one call to the next; cleared
    // first because a failed walk leaves entries behind.
    std::vector<char>& open = open_;
    open.clear();
    bool have_root = false;
    // The first node added is the root of the value; later calls leave it alone.
    auto keep_root = [&](JsonTree::Index n) {
        if (!have_root && root != nullptr) *root = n;
        have_root = true;
    };
    for (;;) {
        int c = peek();
        // Tested before each value, containers included. It uses error, not form_error, because
        // the text may be well formed and only too large for the tree.
        if (tree != nullptr && tree->full()) {
            over_budget_ = true;
            return std::unexpected(error("too many values"));
        }
        if (c == '{' || c == '[') {
            // Must agree with the choice between next_member and next_member_impl below: a level
            // taken here is returned there, and one that was not taken must not be.
            if (spend_depth) {
                if (auto e = enter(); !e) return e;
            }
            ++pos_;
            first_ = true;
            if (tree != nullptr) keep_root(c == '{' ? tree->open_object() : tree->open_array());
            open.push_back(static_cast<char>(c));
        } else if (tree != nullptr) {
            auto r = read_scalar(*tree);
            if (!r) return std::unexpected(r.error());
            keep_root(*r);
        } else if (c == '"') {
            // The text is decoded only to check it; what scratch_ held before is lost.
            if (auto r = read_string(scratch_); !r) return r;
        } else if (c == 'n' || c == 't' || c == 'f') {
            if (auto r = read_literal(c == 'n' ? "null" : c == 't' ? "true" : "false"); !r) return r;
        } else {
            if (auto r = read_number(); !r) return std::unexpected(r.error());
        }
        // Move on to the next value slot, closing every container that ends here.
        for (;;) {
            // An empty stack means the outermost value is complete. For `[1,{}]` the walk opens
            // the list, reads 1, moves past the comma and opens the object, which ends at once;
            // the list ends next, and the walk returns.
            if (open.empty()) return {};
            if (open.back() == '{') {
                std::string_view key;
                auto more = spend_depth ? next_member(key) : next_member_impl(key);
                if (!more) return std::unexpected(more.error());
                if (*more) {
                    // The key goes in before its value, which the outer loop reads next.
                    if (tree != nullptr) tree->add_key(key);
                    break;
                }
            } else {
                auto more = spend_depth ? next_element() : next_element_impl();
                if (!more) return std::unexpected(more.error());
                if (*more) break;
            }
            // A closed container is itself a finished value of its parent, so the loop goes round
            // again to see what follows it there.
            if (tree != nullptr) tree->close();
            open.pop_back();
        }
    }
}

// Without this call, text after the first value, as in "1 2", would go unnoticed. White space at
// the end is allowed.
std::expected<void, JsonError> JsonReader::finish() {
    if (peek() != -1) return std::unexpected(form_error("trailing characters"));
    return {};
}

// Checks UTF-8 only, not JSON syntax; empty text is valid. The same utf8_sequence serves
// read_string, so both agree on what is well formed.
bool json_utf8_valid(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight ASCII bytes at a time, the common case.
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            // The test asks only whether some byte has its high bit set, so byte order does not
            // matter. A block with such a byte is walked singly, and whole blocks are tried again
            // after each step.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8_sequence(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// On failure the tree is not cleared and may hold the nodes added before the error, so its
// contents count only when an index is returned.
std::expected<JsonTree::Index, JsonError> parse_json(std::string_view text, JsonTree& tree,
                                                     std::size_t depth_budget) {
    JsonReader reader(text, depth_budget);
    auto root = reader.read_value(tree);
    if (!root) return root;
    if (auto e = reader.finish(); !e) return std::unexpected(e.error());
    return root;
}

}  // namespace kestrava::vault
