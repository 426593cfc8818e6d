/*
 * Checks the functions that reshape card text while it is typed: number grouping, the length
 * limits for number and security code, and the expiry. Each call gets the whole text and returns
 * the whole replacement. format_card_number groups digits without cutting them, while
 * type_card_number also enforces a maximum that depends on the leading digits. split_expiry_digits
 * shows the month rule that the expiry cases also follow.
 */
#include <gtest/gtest.h>

#include "kestrava/vault/draft/card_typing.hpp"

using namespace kestrava::vault;

TEST(CardTyping, FormatsNumber) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    // Groups follow the leading digits: 4-6-5 for Amex, 4-6-4 for Diners and fours otherwise. The
    // Diners layout ends at 14 digits, so a 15th switches the whole number to fours.
    const Case cases[] = {
        {"visa 16", "4111111111111111", "4111 1111 1111 1111"},
        {"amex 15", "378282246310005", "3782 822463 10005"},
        {"diners 14", "36000000000008", "3600 000000 0008"},
        {"diners 15 uses default", "360000000000081", "3600 0000 0000 081"},
        {"other 19", "6011000000000000123", "6011 0000 0000 0000 123"},
        {"20th digit joins last", "60110000000000001234", "6011 0000 0000 0000 1234"},
        {"partial", "41111", "4111 1"},
        {"separators dropped", "4111-11 11", "4111 1111"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_card_number(c.text), c.expected);
    }
}

TEST(CardTyping, TypesNumberAndSecurityCode) {
    // Letters and separators go first, then the limit applies: 17 digits are cut to 15 here. The
    // next two lines show limits of 14 and 19.
    EXPECT_EQ(type_card_number("3782-8224a6310005 99"), "3782 822463 10005");
    EXPECT_EQ(type_card_number("36000000000008123"), "3600 000000 0008");
    EXPECT_EQ(type_card_number("41111111111111111111111"), "4111 1111 1111 1111 111");
    // The number typed so far sets the length of the code: three digits for the Visa start, four
    // for the Amex start, and four while the number is still empty.
    EXPECT_EQ(type_security_code("12345", "4111 1111"), "123");
    EXPECT_EQ(type_security_code("12345", "3782 822463"), "1234");
    EXPECT_EQ(type_security_code("1a2 3-4 5", ""), "1234");
}

TEST(CardTyping, TypesExpiry) {
    struct Case {
        const char* typed;
        const char* expected;
    };
    // "1" waits because 10 to 12 are still possible, while "5" can only be May and becomes "05".
    // "13" is no month, so it is read as January and the first digit of a year. A year typed first
    // is moved behind the month, and a year is cut at four digits.
    const Case cases[] = {
        {"1", "1"},
        {"12", "12"},
        {"123", "12/3"},
        {"1227", "12/27"},
        {"5", "05"},
        {"527", "05/27"},
        {"13", "01/3"},
        {"00", "0"},
        {"1/", "01"},
        {"1/2", "1/2"},
        {"12-27", "12/27"},
        {"2027/05", "05/2027"},
        {"12/20271", "12/2027"},
        {"/27", "/27"},
        {"abc", ""},
        {"", ""},
        {"  /2 7", "/27"},
        {"123/45", "12/45"},
        {"7.2027", "07/2027"},
        {"99/9", "09/99"},
        {"0000", "0"},
        {"0012", "01/2"},
        {"ab12", "12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(type_card_expiry(c.typed), c.expected);
    }
}

TEST(CardTyping, SplitsExpiryDigits) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(split_expiry_digits(""), P());
    EXPECT_EQ(split_expiry_digits("0"), P("0", ""));
    EXPECT_EQ(split_expiry_digits("9"), P("09", ""));
    EXPECT_EQ(split_expiry_digits("0527"), P("05", "27"));
    // 15 is not a month, so the 1 becomes "01" and the 5 goes back to the rest, giving "527".
    EXPECT_EQ(split_expiry_digits("1527"), P("01", "527"));
    // Repeated leading zeros shrink to a single "0" that still waits for the month's second digit.
    EXPECT_EQ(split_expiry_digits("000"), P("0", ""));
}
