// Card issuer table and masking.
#include "kestrava/vault/item/card_number.hpp"

#include <array>
#include <utility>

#include "item/text_util.hpp"

namespace kestrava::vault {
namespace {

// Finds a card's issuer from its leading digits, names the issuer and masks the number for
// display. Detection and masking both reduce the input to its ASCII digits first. Detection then
// goes from the narrowest test to the widest: the six-digit tables, the leading 4 of Visa, then
// the shorter prefixes in kRules, and the first match wins. Neither the length nor a check digit
// is tested, so an issuer says nothing about whether the number is valid.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 23> kEloRanges{{
    {401178, 401179}, {431274, 431274}, {438935, 438935}, {451416, 451416}, {457393, 457393},
    {457631, 457632}, {504175, 504175}, {506699, 506778}, {509000, 509999}, {627780, 627780},
    {636297, 636297}, {636368, 636368}, {650031, 650033}, {650035, 650051}, {650405, 650439},
    {650485, 650538}, {650541, 650598}, {650700, 650718}, {650720, 650727}, {650901, 650978},
    {651652, 651679}, {655000, 655019}, {655021, 655058},
}};

// Exact six-digit prefixes, tested before kRules: 384100 would otherwise match the 38 to 39 row
// and come out as Diners Club.
constexpr std::array<std::uint32_t, 9> kHipercard{606282, 384100, 384140, 384160, 637095,
                                                  637568, 637599, 637609, 637612};

// A row matches when the first `digits` digits, read as one number, lie between from and to, both
// included.
struct Rule {
    std::size_t digits;
    std::uint32_t from;
    std::uint32_t to;
    CardIssuer issuer;
};

// No two rows here match the same number, so their order does not matter; a new row that overlaps
// another would make it matter.
constexpr std::array<Rule, 15> kRules{{
    {2, 34, 34, CardIssuer::AmericanExpress},
    {2, 37, 37, CardIssuer::AmericanExpress},
    {2, 51, 55, CardIssuer::Mastercard},
    {4, 2221, 2720, CardIssuer::Mastercard},
    {3, 300, 305, CardIssuer::DinersClub},
    {2, 36, 36, CardIssuer::DinersClub},
    {2, 38, 39, CardIssuer::DinersClub},
    {4, 6011, 6011, CardIssuer::Discover},
    {3, 644, 649, CardIssuer::Discover},
    {2, 65, 65, CardIssuer::Discover},
    {4, 3528, 3589, CardIssuer::Jcb},
    {2, 62, 62, CardIssuer::UnionPay},
    {2, 50, 50, CardIssuer::Maestro},
    {2, 56, 58, CardIssuer::Maestro},
    {2, 67, 67, CardIssuer::Maestro},
}};

}  // namespace

std::optional<std::uint64_t> leading_digits_number(std::string_view digits, std::size_t n) noexcept {
    // Nineteen digits fit in 64 unsigned bits whatever they are, while twenty may not. A text
    // shorter than n gives none, not a partial number.
    if (digits.size() < n || n > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char ch = digits[i];
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return v;
}

CardIssuer detect_card_issuer(std::string_view number) {
    const std::string digits = detail::ascii_digits(number);
    if (digits.empty()) return CardIssuer::Unknown;
    // With fewer than six digits both tables are skipped, so a number being typed can change
    // issuer: 40117 gives Visa and 401178 gives Elo.
    if (const auto six = leading_digits_number(digits, 6)) {
        for (const auto& [from, to] : kEloRanges)
            if (*six >= from && *six <= to) return CardIssuer::Elo;
        for (const auto prefix : kHipercard)
            if (*six == prefix) return CardIssuer::Hipercard;
    }
    // Has to stay below the Elo table, which holds several ranges that start with 4.
    if (digits[0] == '4') return CardIssuer::Visa;
    for (const auto& rule : kRules) {
        const auto lead = leading_digits_number(digits, rule.digits);
        if (lead && *lead >= rule.from && *lead <= rule.to) return rule.issuer;
    }
    return CardIssuer::Unknown;
}

std::optional<std::string_view> issuer_name(CardIssuer issuer) noexcept {
    switch (issuer) {
        case CardIssuer::Visa:
            return "Visa";
        case CardIssuer::Mastercard:
            return "Mastercard";
        case CardIssuer::AmericanExpress:
            return "American Express";
        case CardIssuer::Elo:
            return "Elo";
        case CardIssuer::Hipercard:
            return "Hipercard";
        case CardIssuer::DinersClub:
            return "Diners Club";
        case CardIssuer::Discover:
            return "Discover";
        case CardIssuer::Jcb:
            return "JCB";
        case CardIssuer::UnionPay:
            return "UnionPay";
        case CardIssuer::Maestro:
            return "Maestro";
        case CardIssuer::Unknown:
            break;
    }
    return std::nullopt;
}

// The four bullets are fixed, so the result does not show how long the number was: "4111 1111 1111
// 1234" ends in 1234 after them. Fewer than four digits give none, which also keeps the
// subtraction below from wrapping.
std::optional<std::string> mask_card_number(std::string_view number) {
    const std::string digits = detail::ascii_digits(number);
    if (digits.size() < 4) return std::nullopt;
    return "\u2022\u2022\u2022\u2022 " + digits.substr(digits.size() - 4);
}

}  // namespace kestrava::vault
