// Calendar dates, RFC 3339 date-times and the wall clock, all in UTC milliseconds.
#include "kestrava/vault/phone/dates.hpp"

#include <ctime>
#include <limits>

#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::vault {
namespace {

// Converts between UTC milliseconds and calendar dates, reads RFC 3339 date-times, reads the wall
// clock and handles digits and code points for text fields. civil_from_days and days_from_civil
// are inverses and share one scheme: years start in March, so the leap day comes last, and days
// are counted within 400-year eras. format_date and parse_timestamp build on that pair, and floor
// division keeps dates before 1970 on the right day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ division rounds toward zero, so a negative inexact quotient is one too high: -1 / 146097
    // gives 0 and is corrected to -1. The callers rely on this for a remainder that is never
    // negative before they cast it to unsigned.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

// Days since 1970-01-01 to the proleptic Gregorian date, in 400-year eras from 0000-03-01.
CivilDate civil_from_days(std::int64_t z) {
    // Moves the origin from 1970-01-01 to 0000-03-01. For z = 0 this gives 719468, so era 4, day
    // 135080 of the era, year 369 of the era and day 306 of the March-based year, which comes out
    // as 1970-01-01.
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);
    // Takes the era's leap days out of the count so that dividing by 365 gives a year from 0 to
    // 399. The last term keeps the era's final day, 146096, in year 399.
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // March to July has 153 days, and the pattern repeats every five months, so this linear
    // formula finds the month with March as 0.
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year that began before them, so the calendar
    // year is one higher.
    return {y + (m <= 2), m, d};
}

namespace {

// Calendar years stay far inside the 64-bit range, so negating one cannot overflow.
std::string padded(std::int64_t value, std::size_t width) {
    // Zeros go between sign and digits, so -5 at width 4 becomes -0005. Longer numbers are not
    // cut.
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

// A non-empty run of ASCII digits, at most 9 of them.
std::optional<std::int64_t> decimal(std::string_view s) {
    // Nine digits at most keep the value below 10^9, so neither this loop nor the offset
    // arithmetic in parse_timestamp can overflow 64 bits.
    if (s.empty() || s.size() > 9) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::optional<std::int64_t> date_field(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return decimal(s);
}

bool is_leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

// The month must be 1 to 12, since it indexes the table directly.
unsigned days_in_month(std::int64_t y, std::int64_t m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const auto yoe = static_cast<std::uint64_t>(y - era * 400);
    const std::uint64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::uint64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Floor division puts -1 ms on 1969-12-31; plain division would give 1970-01-01.
std::string format_date(std::int64_t millis, bool year_first) {
    const CivilDate c = civil_from_days(floor_div(millis, kMillisPerDay));
    const std::string year = padded(c.year, 4), month = padded(c.month, 2), day = padded(c.day, 2);
    return year_first ? year + "-" + month + "-" + day : day + "/" + month + "/" + year;
}

// Gives none for text it cannot read. A time and a zone are required, so a bare date is refused.
std::optional<std::int64_t> parse_timestamp(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    if (t.size() < 10) return std::nullopt;

    const std::string_view date = t.substr(0, 10);
    const auto dash1 = date.find('-');
    if (dash1 == std::string_view::npos) return std::nullopt;
    const auto dash2 = date.find('-', dash1 + 1);
    if (dash2 == std::string_view::npos) return std::nullopt;
    const auto year = date_field(date.substr(0, dash1));
    const auto month = date_field(date.substr(dash1 + 1, dash2 - dash1 - 1));
    const auto day = date_field(date.substr(dash2 + 1));
    if (!year || !month || !day) return std::nullopt;
    // The month is tested first because days_in_month indexes with it. 2023-02-29 fails here,
    // 2024-02-29 passes.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;

    if (t.size() == 10 || (t[10] != 'T' && t[10] != 't' && t[10] != ' ')) return std::nullopt;
    const std::string_view after = t.substr(11);
    // The clock part holds digits, colons and a dot, so the first of these characters starts the
    // zone.
    const auto zone_at = after.find_first_of("Zz+-");
    if (zone_at == std::string_view::npos) return std::nullopt;
    const std::string_view time = after.substr(0, zone_at);
    const std::string_view zone = after.substr(zone_at);

    const auto dot = time.find('.');
    const std::string_view clock = time.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view{} : time.substr(dot + 1);
    std::int64_t fields[3];
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        if (start > clock.size()) return std::nullopt;
        const auto colon = clock.find(':', start);
        const auto field = decimal(
            clock.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (!field) return std::nullopt;
        fields[i] = *field;
        if (colon == std::string_view::npos) {
            if (i < 2) return std::nullopt;
            start = clock.size() + 1;
        } else {
            start = colon + 1;
        }
    }
    // Second 60 is let through for leap seconds and lands on the first second of the next minute.
    if (fields[0] > 23 || fields[1] > 59 || fields[2] > 60) return std::nullopt;
    for (char c : fraction) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t millis = 0;
    // Missing digits count as zero and digits past the third are dropped: .5 is 500 ms, .1239 is
    // 123 ms.
    for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);

    std::int64_t offset_minutes = 0;
    if (zone == "Z" || zone == "z") {
        offset_minutes = 0;
    } else if (zone.front() == '+' || zone.front() == '-') {
        const std::string_view hhmm = zone.substr(1);
        const auto colon = hhmm.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const auto hours = decimal(hhmm.substr(0, colon));
        const auto minutes = decimal(hhmm.substr(colon + 1));
        if (!hours || !minutes) return std::nullopt;
        // A positive offset means local time is ahead of UTC, so it is subtracted below:
        // 12:00+02:00 is 10:00 UTC.
        offset_minutes = (*hours * 60 + *minutes) * (zone.front() == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }
    const std::int64_t days =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    return days * kMillisPerDay + (fields[0] * 3600 + fields[1] * 60 + fields[2]) * 1000 + millis -
           offset_minutes * 60'000;
}

std::int64_t now_millis() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The 999 leaves room for the milliseconds added below, so the sum cannot overflow.
    if (ts.tv_sec > (kMax - 999) / 1000) return kMax;
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

CharList collect_digits(std::string_view text) {
    CharList out;
    // Bytes of multi-byte UTF-8 sequences are all >= 0x80, so a byte walk sees ASCII digits only.
    for (char c : text) {
        if (c >= '0' && c <= '9') out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string append_chars(std::string text, std::span<const char32_t> chars) {
    for (char32_t c : chars) {
        // Surrogates and values past U+10FFFF have no UTF-8 form, so each becomes U+FFFD. Below,
        // 0xE9 is written as C3 A9.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            text.push_back(static_cast<char>(0xE0 | (c >> 12)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            text.push_back(static_cast<char>(0xF0 | (c >> 18)));
            text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

}  // namespace kestrava::vault
