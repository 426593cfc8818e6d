// The permanent identifier of a vault item: 16 bytes holding a UUID, written as 36 lower-case
// hexadecimal characters in groups of 8-4-4-4-12.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrava::vault {

struct ItemId {
    std::array<std::uint8_t, 16> bytes{};

    friend auto operator<=>(const ItemId&, const ItemId&) = default;
    friend bool operator==(const ItemId&, const ItemId&) = default;
};

// The hyphenated lower-case text form (36 characters).
std::string item_id_text(const ItemId& id);

// Why a text is not an identifier. message() names the fault.
struct ItemIdError {
    enum class Kind : std::uint8_t {
        InvalidCharacter,  // `found` at byte `index` is neither a hexadecimal digit nor a hyphen in place
        GroupCount,        // `count` groups where 5 were expected
        GroupLength,       // group `group` (from 1) has `count` digits where `expected` were expected
        Length,            // overall length `count` fits none of the four forms
    };
    Kind kind;
    char found = 0;
    std::size_t index = 0;
    std::size_t group = 0;
    std::size_t count = 0;
    std::size_t expected = 0;

    std::string message() const;
    friend bool operator==(const ItemIdError&, const ItemIdError&) = default;
};

// Reads the 32-digit, hyphenated, braced ({...}) and "urn:uuid:" forms, digits in either case.
// Version and variant bits are not checked.
[[nodiscard]] std::expected<ItemId, ItemIdError> parse_item_id(std::string_view text);

// A fresh version-4 identifier from the operating system's random source. Stops the program
// with "could not retrieve random bytes for uuid: ..." when the source fails.
ItemId new_item_id();

}  // namespace kestrava::vault
