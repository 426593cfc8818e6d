// Payment card numbers: the issuer recognised from the leading digits, and the masked form
// shown in lists. Typed separators and non-ASCII digits are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::vault {

enum class CardIssuer : std::uint8_t {
    Visa = 0,
    Mastercard = 1,
    AmericanExpress = 2,
    Elo = 3,
    Hipercard = 4,
    DinersClub = 5,
    Discover = 6,
    Jcb = 7,
    UnionPay = 8,
    Maestro = 9,
    Unknown = 255,
};

// Unknown when no rule fits, including a text without digits. Cannot fail.
[[nodiscard]] CardIssuer detect_card_issuer(std::string_view number);

// The fixed English name; none for Unknown and any code outside the table.
[[nodiscard]] std::optional<std::string_view> issuer_name(CardIssuer issuer) noexcept;

// "•••• " and the last four digits; none with fewer than four digits.
[[nodiscard]] std::optional<std::string> mask_card_number(std::string_view number);

// The number written by the first n characters of a digit string; none when it is shorter
// (or n is too large to fit 64 bits).
[[nodiscard]] std::optional<std::uint64_t> leading_digits_number(std::string_view digits,
                                                                 std::size_t n) noexcept;

}  // namespace kestrava::vault
