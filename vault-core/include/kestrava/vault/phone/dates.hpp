// Calendar dates of instants, strict RFC 3339 date-times, the wall clock, and the digit lists
// used to mask card numbers. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

inline constexpr std::int64_t kMillisPerDay = 86'400'000;

// The UTC calendar date of `millis` (since 1970, negative allowed): "YYYY-MM-DD" with
// `year_first`, else "DD/MM/YYYY"; the year has at least four digits. Cannot fail.
[[nodiscard]] std::string format_date(std::int64_t millis, bool year_first);

// A date of the proleptic Gregorian calendar (month 1..12).
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};
// The date `days` after 1970-01-01 (negative allowed).
[[nodiscard]] CivilDate civil_from_days(std::int64_t days);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month 1..12).
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The number of days in a month (1..12) of the proleptic Gregorian calendar.
[[nodiscard]] unsigned days_in_month(std::int64_t year, std::int64_t month);

// Milliseconds since 1970 of an RFC 3339 style date-time with a required zone; none for any
// malformed text.
[[nodiscard]] std::optional<std::int64_t> parse_timestamp(std::string_view text);

// The wall clock in milliseconds since 1970; 0 before 1970, at most 2^63 - 1.
[[nodiscard]] std::int64_t now_millis();

// Card digits may pass through these lists, so they wipe themselves.
using CharList = std::vector<char32_t, ZeroingAllocator<char32_t>>;

// The ASCII digits of a UTF-8 text, in order; every other character is skipped.
[[nodiscard]] CharList collect_digits(std::string_view text);

// `text` with each character appended in UTF-8.
[[nodiscard]] std::string append_chars(std::string text, std::span<const char32_t> chars);

}  // namespace kestrava::vault
