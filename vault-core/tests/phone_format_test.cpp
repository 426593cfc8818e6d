/*
 * Checks phone formatting: lookup by region or calling code, formatting while a number is typed,
 * and the full international form. find_country gives a pointer to an entry, or null when the
 * region is unknown. Text that cannot be formatted comes back as text rather than as an error. The
 * region decides how a national number is read, but after a leading plus the calling code in the
 * text decides instead.
 */
#include <gtest/gtest.h>

#include "kestrava/vault/phone/phone.hpp"

namespace kestrava::vault {
namespace {

TEST(PhoneCountry, FindsRegionsCaseInsensitively) {
    const auto* br = find_country("br");
    ASSERT_NE(br, nullptr);
    // Compares pointers, so both spellings must lead to the same entry, not to equal copies.
    EXPECT_EQ(br, find_country("BR"));
    EXPECT_EQ(br->region_code, "BR");
    EXPECT_EQ(br->calling_code, 55);
    EXPECT_EQ(br->national_prefix, "0");
    EXPECT_EQ(find_country("ZZ"), nullptr);
    EXPECT_EQ(find_country("001"), nullptr);
    EXPECT_EQ(find_country(""), nullptr);
}

TEST(PhoneCountry, MainRegionForCallingCode) {
    struct Case {
        const char* digits;
        std::size_t count;
        std::optional<std::string> want;
    };
    // The count says how many digits after an optional plus form the code: `+4420` with 2 reads 44
    // and gives GB. A count of 0, or one beyond the digits present, gives no region.
    const Case kCases[] = {
        {"1", 1, "US"},    // shared by many regions; the US is marked main
        {"+44", 2, "GB"},  // shared with the Channel Islands and the Isle of Man
        {"+4420", 2, "GB"},      {"55119", 2, "BR"},         {"351", 3, "PT"},
        {"7", 1, "RU"},          {"42", 2, std::nullopt},  // not assigned
        {"4a", 2, std::nullopt},                           // not a digit
        {"01", 2, std::nullopt},                           // calling codes never start with 0
        {"44", 3, std::nullopt},                           // fewer digits than asked for
        {"44", 0, std::nullopt}, {"99999", 5, std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.digits) + "/" + std::to_string(c.count));
        EXPECT_EQ(main_region_for_calling_code(c.digits, c.count), c.want);
    }
}

TEST(PhoneFormat, AsTyped) {
    struct Case {
        const char* name;
        const char* text;
        const char* region;
        const char* want;
    };
    // A typed national prefix follows the country's rule: GB keeps the 0 of 02079460000, BR drops
    // it from 011987654321. Text the formatter gives up on keeps its outer spaces, as in ` 650a `,
    // yet spaces alone become empty. A US number with a plus gets the US international form even
    // under DE.
    const Case kCases[] = {
        {"us full", "6502530000", "US", "(650) 253-0000"},
        {"us partial takes the first format that holds it", "650253", "US", "650-253"},
        {"us partial 4", "6502", "US", "650-2"},
        {"us too long stays plain", "65025300001", "US", "65025300001"},
        {"us typed prefix goes in front", "16502530000", "US", "1(650) 253-0000"},
        {"br mobile", "11987654321", "BR", "(11) 98765-4321"},
        {"br region in lower case", "11987654321", "br", "(11) 98765-4321"},
        {"br rule without the prefix drops it", "011987654321", "BR", "(11) 98765-4321"},
        {"gb national prefix", "02079460000", "GB", "020 7946 0000"},
        {"gb without prefix", "2079460000", "GB", "20 7946 0000"},
        {"two digits: no format", "65", "US", "65"},
        {"separators allowed", " (650) 253-0000 ", "US", "(650) 253-0000"},
        {"letter gives up", " 650a ", "US", " 650a "},
        {"hash gives up", "650#1", "US", "650#1"},
        {"trailing tab gives up", "650253\t", "US", "650253\t"},
        {"white space only", "   ", "US", ""},
        {"unknown region", "6502530000", "ZZ", "6502530000"},
        {"plus alone", "+", "US", "+"},
        {"plus and code", "+44", "US", "+44"},
        {"unknown calling code", "+8098", "US", "+8098"},
        {"international gb", "+442079460000", "US", "+44 20 7946 0000"},
        {"international us uses intl formats", "+16502530000", "DE", "+1 650-253-0000"},
        {"international br partial", "+55119876", "US", "+55 11 9876"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_phone_number(c.text, c.region), c.want);
    }
}

TEST(PhoneFormat, DigitByDigitGrowsWithoutTrailingSeparator) {
    const std::string number = "6502530000";
    // Seven digits fill the short local format; the eighth moves to the area-code format.
    const char* const kWant[] = {"6",       "65",       "650",          "650-2",         "650-25",
                                 "650-253", "650-2530", "(650) 253-00", "(650) 253-000", "(650) 253-0000"};
    // n is a prefix length, so its expected text sits at n - 1. Four digits give `650-2`, but
    // three give a bare `650`: the separator waits for a digit behind it.
    for (std::size_t n = 1; n <= number.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(format_phone_number(number.substr(0, n), "US"), kWant[n - 1]);
    }
}

TEST(PhoneFormat, International) {
    struct Case {
        const char* text;
        const char* region;
        const char* want;
    };
    // National numbers take the calling code from the region, and GB loses its leading 0: 020 7946
    // 0000 becomes +44 20 7946 0000. Unlike in AsTyped, text that is no number comes back without
    // its outer spaces.
    const Case kCases[] = {
        {"(650) 253-0000", "US", "+1 650-253-0000"},
        {"020 7946 0000", "gb", "+44 20 7946 0000"},
        {"+55 11 98765-4321", "US", "+55 11 98765-4321"},
        {"  not a number  ", "US", "not a number"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_phone_international(c.text, c.region), c.want);
    }
}

}  // namespace
}  // namespace kestrava::vault
