// Card field typing helpers used by the item form.
#include "kestrava/vault/draft/card_typing.hpp"

#include <array>
#include <optional>
#include <span>
#include <tuple>

#include "item/text_util.hpp"
#include "kestrava/vault/item/card_number.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "support/ascii.hpp"

namespace kestrava::vault {
namespace {

// Expects 0 to 99, since a larger value would give a first character that is not a digit. 7
// becomes "07".
std::string two_digit_month(unsigned v) {
    return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// Value of a 1- or 2-digit text when it is a month 1..12.
std::optional<unsigned> month_value(std::string_view digits) {
    // The length limit also keeps the sum below from overflowing. The text must already be ASCII
    // digits, as the loop does not check. "0" and "00" pass the length test but fail the range.
    if (digits.empty() || digits.size() > 2) return std::nullopt;
    unsigned v = 0;
    for (char ch : digits) v = v * 10 + static_cast<unsigned>(ch - '0');
    if (v < 1 || v > 12) return std::nullopt;
    return v;
}

}  // namespace

// Drops everything but digits, then regroups them, so already grouped text can be passed in again.
// Sixteen digits of an issuer without its own layout become 4-4-4-4.
std::string format_card_number(std::string_view text) {
    const std::string digits = detail::ascii_digits(text);
    const CardIssuer issuer = detect_card_issuer(digits);
    static constexpr std::array<std::size_t, 3> kAmex{4, 6, 5};
    static constexpr std::array<std::size_t, 3> kDinersShort{4, 6, 4};
    static constexpr std::array<std::size_t, 5> kOther{4, 4, 4, 4, 3};
    std::span<const std::size_t> groups = kOther;
    // A Diners Club number of 15 or more digits does not fit 4-6-4 and takes the general layout.
    if (issuer == CardIssuer::AmericanExpress)
        groups = kAmex;
    else if (issuer == CardIssuer::DinersClub && digits.size() < 15)
        groups = kDinersShort;

    std::string out;
    std::size_t pos = 0;
    // Stopping once the digits run out avoids a trailing space after a full group.
    for (std::size_t g = 0; g < groups.size() && pos < digits.size(); ++g) {
        if (!out.empty()) out.push_back(' ');
        const bool last = g + 1 == groups.size();
        // The last group takes all that remains, so no digit is lost: 20 digits end in a group of
        // four instead of three.
        const std::size_t take = last ? digits.size() - pos : std::min(groups[g], digits.size() - pos);
        out.append(digits, pos, take);
        pos += take;
    }
    return out;
}

// The issuer is detected before cutting because it sets the limit. This is where surplus digits
// are dropped; format_card_number keeps them all.
std::string type_card_number(std::string_view typed) {
    std::string digits = detail::ascii_digits(typed);
    const CardIssuer issuer = detect_card_issuer(digits);
    const std::size_t keep = issuer == CardIssuer::DinersClub        ? 14
                             : issuer == CardIssuer::AmericanExpress ? 15
                                                                     : 19;
    if (digits.size() > keep) digits.resize(keep);
    return format_card_number(digits);
}

std::string type_security_code(std::string_view typed, std::string_view number) {
    const CardIssuer issuer = detect_card_issuer(detail::ascii_digits(number));
    // A number with no recognised issuer also allows four digits, so a longer code is not cut
    // short while the issuer is still open.
    const std::size_t keep = issuer == CardIssuer::AmericanExpress || issuer == CardIssuer::Unknown ? 4 : 3;
    std::string digits = detail::ascii_digits(typed);
    if (digits.size() > keep) digits.resize(keep);
    return digits;
}

// Expects digits only and splits them into month and year. "1227" gives "12" and "27", "527" gives
// "05" and "27", and "135" gives "01" and "35" because 13 is no month.
std::pair<std::string, std::string> split_expiry_digits(std::string_view d) {
    if (d.empty()) return {};
    while (d.size() >= 2 && d[0] == '0' && d[1] == '0') d.remove_prefix(1);
    // A lone 0 or 1 may still be the first half of a month and stays as typed, while 2 to 9 can
    // only be a whole month and gets its zero.
    if (d.size() == 1) {
        if (d[0] <= '1') return {std::string(d), {}};
        return {std::string{'0', d[0]}, {}};
    }
    // Leading zeros were collapsed above, so the second digit here is 1 to 9 and the month is
    // valid.
    if (d[0] == '0') return {std::string(d.substr(0, 2)), std::string(d.substr(2))};
    if (d[0] == '1') {
        if (d[1] <= '2') return {std::string(d.substr(0, 2)), std::string(d.substr(2))};
        return {"01", std::string(d.substr(1))};
    }
    return {std::string{'0', d[0]}, std::string(d.substr(1))};
}

std::string type_card_expiry(std::string_view typed) {
    std::string month;
    std::string year;
    const std::string_view trimmed = trim_white_space(typed);
    // The month has been deleted but the year is kept: "/27" stays "/27".
    if (!trimmed.empty() && trimmed.front() == '/') {
        year = detail::ascii_digits(trimmed.substr(1));
    } else {
        std::size_t start = 0;
        while (start < typed.size() && !detail::is_ascii_digit(typed[start])) ++start;
        if (start < typed.size()) {
            std::size_t end = start;
            while (end < typed.size() && detail::is_ascii_digit(typed[end])) ++end;
            const std::string_view run = typed.substr(start, end - start);
            // One unbroken run of digits has no separator to tell month from year, so the split
            // goes by the digits alone.
            if (end == typed.size()) {
                std::tie(month, year) = split_expiry_digits(run);
            } else {
                const std::string rest = detail::ascii_digits(typed.substr(end));
                const auto rest_month = month_value(rest);
                const auto run_month = month_value(run);
                // Must come before the run_month case, which would pad the month: "1/27" stays
                // "1/27", leaving room for a second month digit.
                if (run.size() == 1 && run[0] <= '1' && !rest.empty()) {
                    month = std::string(run);
                    year = rest;
                } else if (run.size() == 3 && !rest.empty()) {
                    month = split_expiry_digits(run).first;
                    year = rest;
                } else if (run.size() == 4 && rest_month) {
                    month = two_digit_month(*rest_month);
                    year = std::string(run);
                } else if (run_month) {
                    month = two_digit_month(*run_month);
                    year = rest;
                } else {
                    // The first run is no usable month, so the separators are ignored and all
                    // digits are split again: "13/27" is read as "1327" and becomes "01/327".
                    std::tie(month, year) = split_expiry_digits(detail::ascii_digits(typed.substr(start)));
                }
            }
        }
    }
    if (year.size() > 4) year.resize(4);
    // Without a year the slash goes too, so "12/" comes back as "12".
    if (year.empty()) return month;
    return month + "/" + year;
}

}  // namespace kestrava::vault
