// Text forms of item identifiers and making fresh ones.
#include "kestrava/vault/item/item_id.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/ascii.hpp"

namespace kestrava::vault {
namespace {

// Reads item ids from their text forms, writes the lower-case hyphenated form and makes random
// ids. parse_item_id picks the form by length, strips braces or the URN prefix and passes on how
// many characters it removed in front, so the index in an error counts from the start of the whole
// text. The hyphenated form gets a quick table-driven reading first; only when that fails does a
// slower walk run to find which fault to report. ItemIdError carries the details, and its message
// puts them into words.
ItemIdError invalid_char(std::string_view text, std::size_t index, std::size_t offset) {
    return ItemIdError{
        .kind = ItemIdError::Kind::InvalidCharacter, .found = text[index], .index = index + offset};
}

// The 32-digit form.
std::expected<ItemId, ItemIdError> parse_simple(std::string_view text, std::size_t offset) {
    ItemId id;
    for (std::size_t i = 0; i < 32; ++i) {
        int v = detail::hex_digit_value(text[i]);
        if (v < 0) return std::unexpected(invalid_char(text, i, offset));
        // Even digits fill the high half of a byte and odd ones the low half: "a3" gives 0xa0,
        // then 0xa3. The OR relies on the bytes starting at zero.
        id.bytes[i / 2] = static_cast<std::uint8_t>(id.bytes[i / 2] | (v << ((i % 2) ? 0 : 4)));
    }
    return id;
}

// Each byte's value as a hexadecimal digit, or -1: every stored item starts with its id.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
    std::array<std::int8_t, 256> t{};
    // The counter is an int because an 8-bit one could never reach 256 and end the loop. Lookups
    // must index by unsigned char to match.
    for (int c = 0; c < 256; ++c)
        t[c] = static_cast<std::int8_t>(detail::hex_digit_value(static_cast<char>(c)));
    return t;
}();

// Where each byte of the id starts in the hyphenated form.
constexpr std::array<std::uint8_t, 16> kHyphenatedByteAt{0,  2,  4,  6,  9,  11, 14, 16,
                                                         19, 21, 24, 26, 28, 30, 32, 34};

// The hyphenated form when it is well-formed (hyphens at 8, 13, 18 and 23, digits elsewhere);
// false otherwise, for the full reading to name the fault.
bool parse_well_formed_hyphenated(std::string_view text, ItemId& id) {
    // The length is tested first, which keeps the fixed positions read here and below within the
    // text.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return false;
    int bad = 0;
    for (std::size_t b = 0; b < 16; ++b) {
        const int high = kHexValue[static_cast<unsigned char>(text[kHyphenatedByteAt[b]])];
        const int low = kHexValue[static_cast<unsigned char>(text[kHyphenatedByteAt[b] + 1u])];
        // A bad digit is -1, all bits set, so a single one turns the whole OR negative, while
        // valid digits of 0 to 15 never do. A stray hyphen in a digit's place is caught the same
        // way.
        bad |= high | low;
        id.bytes[b] = static_cast<std::uint8_t>(((high & 0xf) << 4) | (low & 0xf));
    }
    // The id has been written to even when this is false, so a caller may use it only on true.
    return bad >= 0;
}

// The hyphenated 8-4-4-4-12 form (36 characters).
std::expected<ItemId, ItemIdError> parse_hyphenated(std::string_view text, std::size_t offset) {
    // This id lives only within the if; the slower walk below starts from a fresh one.
    if (ItemId id; parse_well_formed_hyphenated(text, id)) return id;
    static constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};
    // Count the groups first so that a wrong count is named as such.
    std::size_t groups = 1;
    for (char c : text) groups += c == '-';
    std::size_t pos = 0;
    std::size_t digit = 0;
    ItemId id;
    // Stops at the last group there is when there are fewer than five, and leaves any after the
    // fifth unread.
    for (std::size_t g = 0; g < 5 && g < groups; ++g) {
        std::size_t start = pos;
        while (pos < text.size() && text[pos] != '-') {
            int v = detail::hex_digit_value(text[pos]);
            if (v < 0) return std::unexpected(invalid_char(text, pos, offset));
            // An overlong group can bring more than 32 digits; the extra ones are counted but not
            // stored, as they would land past the 16 bytes.
            if (digit < 32)
                id.bytes[digit / 2] =
                    static_cast<std::uint8_t>(id.bytes[digit / 2] | (v << ((digit % 2) ? 0 : 4)));
            ++digit;
            ++pos;
        }
        // Group lengths are judged only when there are five groups; otherwise the wrong count is
        // the fault reported, after the loop. The group number in the error starts at one.
        if (pos - start != kGroupLengths[g] && groups == 5) {
            return std::unexpected(ItemIdError{.kind = ItemIdError::Kind::GroupLength,
                                               .group = g + 1,
                                               .count = pos - start,
                                               .expected = kGroupLengths[g]});
        }
        ++pos;  // the hyphen
    }
    if (groups != 5)
        return std::unexpected(
            ItemIdError{.kind = ItemIdError::Kind::GroupCount, .count = groups, .expected = 5});
    return id;
}

}  // namespace

std::string item_id_text(const ItemId& id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits,
        // 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[id.bytes[i] >> 4]);
        out.push_back(kHex[id.bytes[i] & 0xf]);
    }
    return out;
}

std::string ItemIdError::message() const {
    switch (kind) {
        case Kind::InvalidCharacter: {
            std::string shown =
                (static_cast<unsigned char>(found) >= 0x20 && static_cast<unsigned char>(found) < 0x7f)
                    ? std::string(1, found)
                    : "\\x" + std::to_string(static_cast<unsigned char>(found));
            // The stored index starts at zero and the message counts from one.
            return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
                   "found `" +
                   shown + "` at " + std::to_string(index + 1);
        }
        case Kind::GroupCount:
            return "invalid group count: expected " + std::to_string(expected) + ", found " +
                   std::to_string(count);
        case Kind::GroupLength:
            return "invalid group length in group " + std::to_string(group) + ": expected " +
                   std::to_string(expected) + ", found " + std::to_string(count);
        case Kind::Length:
            return "invalid length: expected length 32 for simple format, found " + std::to_string(count);
    }
    return {};
}

std::expected<ItemId, ItemIdError> parse_item_id(std::string_view text) {
    switch (text.size()) {
        case 32:
            return parse_simple(text, 0);
        case 36:
            return parse_hyphenated(text, 0);
        case 38:
            if (text.front() != '{') return std::unexpected(invalid_char(text, 0, 0));
            if (text.back() != '}') return std::unexpected(invalid_char(text, 37, 0));
            // The offset of 1 stands for the brace: a bad character at index 3 of the inner text
            // is reported at index 4.
            return parse_hyphenated(text.substr(1, 36), 1);
        case 45:
            // The prefix matches in either case. The loop below runs only on a mismatch, to find
            // the first character that differs.
            if (!detail::equal_ignoring_ascii_case(text.substr(0, 9), "urn:uuid:")) {
                for (std::size_t i = 0; i < 9; ++i) {
                    char c = text[i];
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                    if (c != "urn:uuid:"[i]) return std::unexpected(invalid_char(text, i, 0));
                }
            }
            return parse_hyphenated(text.substr(9), 9);
        default:
            break;
    }
    // A text of some other length: name a bad character when there is one, else the length.
    std::size_t groups = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-') {
            ++groups;
        } else if (detail::hex_digit_value(text[i]) < 0) {
            return std::unexpected(invalid_char(text, i, 0));
        }
    }
    // The count starts at one, so a text without hyphens, the empty one included, passes both
    // group tests and gets the length error.
    if (groups > 1 && groups != 5)
        return std::unexpected(
            ItemIdError{.kind = ItemIdError::Kind::GroupCount, .count = groups, .expected = 5});
    // All characters are known to be digits or hyphens here and the length is not 36, so some
    // group has the wrong length and this call names it: a last group of 11 digits gives group 5,
    // expected 12, found 11.
    if (groups == 5) return parse_hyphenated(text, 0);
    return std::unexpected(
        ItemIdError{.kind = ItemIdError::Kind::Length, .count = text.size(), .expected = 32});
}

ItemId new_item_id() {
    ItemId id;
    // Without random bytes the process stops, since an id made from anything else could repeat one
    // already in use.
    if (getentropy(id.bytes.data(), id.bytes.size()) != 0) {
        std::fprintf(stderr, "could not retrieve random bytes for uuid: %s\n", std::strerror(errno));
        std::abort();
    }
    // Sets the version 4 and variant bits of a random UUID, leaving 122 random bits. The third
    // group of the text thus starts with 4 and the fourth with 8, 9, a or b.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

}  // namespace kestrava::vault
