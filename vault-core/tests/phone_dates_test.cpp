/*
 * Checks the conversion between epoch milliseconds and text in both directions, the clock, and the
 * digit helpers. format_date has an answer even at both ends of the 64-bit range, while
 * parse_timestamp refuses text outside its form with an empty optional. Times are milliseconds in
 * UTC, so the same instant written with different offsets must parse to the same number.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kestrava/vault/phone/dates.hpp"

namespace kestrava::vault {
namespace {

TEST(FormatDate, BothStylesAcrossTheEpoch) {
    struct Case {
        std::int64_t millis;
        const char* year_first;
        const char* day_first;
    };
    // Days are rounded down, not toward zero: -1 ms belongs to 1969-12-31, and 86399999 ms is
    // still the first day. Years are padded to four digits but may grow longer or negative.
    const Case kCases[] = {
        {0, "1970-01-01", "01/01/1970"},
        {-1, "1969-12-31", "31/12/1969"},
        {86'400'000 - 1, "1970-01-01", "01/01/1970"},
        {951'782'400'000, "2000-02-29", "29/02/2000"},
        {1'798'675'200'000, "2026-12-31", "31/12/2026"},
        {-62'135'596'800'000, "0001-01-01", "01/01/0001"},
        {253'402'300'800'000, "10000-01-01", "01/01/10000"},
        // The whole 64-bit range converts without wrapping.
        {std::numeric_limits<std::int64_t>::max(), "292278994-08-17", "17/08/292278994"},
        {std::numeric_limits<std::int64_t>::min(), "-292275055-05-16", "16/05/-292275055"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.millis);
        EXPECT_EQ(format_date(c.millis, true), c.year_first);
        EXPECT_EQ(format_date(c.millis, false), c.day_first);
    }
}

TEST(ParseTimestamp, StrictRfc3339) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    };
    const std::int64_t base = 1'700'000'000'000;  // 2023-11-14T22:13:20Z
    // Fractions are cut to milliseconds, so .123456 adds 123. Offsets are subtracted:
    // 23:13:20+01:00 and 20:43:20-01:30 both mean 22:13:20Z. Second 60 runs into the next minute,
    // 40 s after second 20, hence 40000.
    const Case kCases[] = {
        {"2023-11-14T22:13:20Z", base},
        {"2023-11-14T22:13:20+00:00", base},
        {"  2023-11-14t22:13:20z\n", base},
        {"2023-11-14 22:13:20.5Z", base + 500},
        {"2023-11-14T22:13:20.123456Z", base + 123},
        {"2023-11-14T23:13:20+01:00", base},
        {"2023-11-14T20:43:20-01:30", base},
        {"2023-11-14T22:13:60Z", base + 40'000},
        {"+2023-11-14T22:13:20Z", std::nullopt},  // the date is the first ten characters
        {"2023-11-14", std::nullopt},
        {"2023-11-14T22:13:20", std::nullopt},
        {"2023-11-14X22:13:20Z", std::nullopt},
        {"2023-11-14T24:00:00Z", std::nullopt},
        {"2023-11-14T22:60:00Z", std::nullopt},
        {"2023-11-14T22:13Z", std::nullopt},
        {"2023-11-14T22:13:2aZ", std::nullopt},
        {"2023-11-14T22:13:20.1aZ", std::nullopt},
        {"2023-02-30T00:00:00Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-02-29T00:00:00Z", 1'709'164'800'000},
        {"2023-11-14T22:13:20+0100", std::nullopt},
        {"2023-11-14T22:13:20Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_timestamp(c.text), c.want);
    }
}

TEST(NowMillis, IsAfterThisCodeWasWritten) {
    EXPECT_GT(now_millis(), 1'700'000'000'000);
}

TEST(Digits, CollectAndAppend) {
    const CharList digits =
        collect_digits("4111 1111-1111 \xD9\xA1\xD9\xA2 1111");  // Arabic-Indic digits skipped
    // The last(4) below needs at least four digits.
    EXPECT_EQ(digits.size(), 16u);
    EXPECT_EQ(append_chars("•••• ", std::span(digits).last(4)), "•••• 1111");
    const char32_t mixed[] = {U'é', U'€', U'😀', U'7'};
    // The code points take 2, 3, 4 and 1 bytes in UTF-8, so each encoded length is covered.
    EXPECT_EQ(append_chars("", mixed), "é€😀7");
}

}  // namespace
}  // namespace kestrava::vault
