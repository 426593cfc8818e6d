/*
 * Checks how a card number typed by a person is turned into an issuer, an issuer name and a masked
 * form. Detection and masking both ignore characters that are not ASCII digits, so spacing, dashes
 * and letters do not change the result. Detection works on prefixes, where a narrow range must win
 * over a broader one that contains it. The number tables run in loops that name the failing input.
 */
#include <gtest/gtest.h>

#include "kestrava/vault/item/card_number.hpp"

using namespace kestrava::vault;

TEST(CardNumber, DetectsIssuer) {
    struct Case {
        const char* number;
        CardIssuer expected;
    };
    // Several rows sit at the edge of a range. `401178` is Elo, but `40117` lacks the sixth digit
    // and falls back to Visa on its leading 4. Likewise 506778 is Elo and 506779 is Maestro.
    const Case cases[] = {
        {"4111 1111 1111 1111", CardIssuer::Visa},
        {"4111-1111-1111-1111", CardIssuer::Visa},
        {"4111111111111111", CardIssuer::Visa},
        {"4", CardIssuer::Visa},
        {"", CardIssuer::Unknown},
        {"abc -", CardIssuer::Unknown},
        {"401178", CardIssuer::Elo},
        {"40117", CardIssuer::Visa},
        {"5067 7800 0000 0000", CardIssuer::Elo},
        {"5067 7900 0000 0000", CardIssuer::Maestro},
        {"6062 8200 0000 0000", CardIssuer::Hipercard},
        {"6011 0000 0000 0000", CardIssuer::Discover},
        {"6500 3200 0000 0000", CardIssuer::Elo},
        {"6500 3400 0000 0000", CardIssuer::Discover},
        {"2221 0000 0000 0000", CardIssuer::Mastercard},
        {"2720 9900 0000 0000", CardIssuer::Mastercard},
        {"2721 0000 0000 0000", CardIssuer::Unknown},
        {"5500 0000 0000 0004", CardIssuer::Mastercard},
        {"3400 000000 00009", CardIssuer::AmericanExpress},
        {"3782 822463 10005", CardIssuer::AmericanExpress},
        {"3528 0000", CardIssuer::Jcb},
        {"3589 0000", CardIssuer::Jcb},
        {"3590 0000", CardIssuer::Unknown},
        {"36", CardIssuer::DinersClub},
        {"38", CardIssuer::DinersClub},
        {"3050 0000", CardIssuer::DinersClub},
        {"3841 0000 0000 00", CardIssuer::Hipercard},
        {"6200 0000", CardIssuer::UnionPay},
        {"6440", CardIssuer::Discover},
        {"6700", CardIssuer::Maestro},
        {"\xd9\xa4"
         "111",
         CardIssuer::Unknown},  // Arabic-Indic four is not a digit here
        {"x5x5", CardIssuer::Mastercard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(detect_card_issuer(c.number), c.expected);
    }
}

TEST(CardNumber, IssuerNames) {
    EXPECT_EQ(issuer_name(CardIssuer::AmericanExpress), "American Express");
    EXPECT_EQ(issuer_name(CardIssuer::Jcb), "JCB");
    EXPECT_EQ(issuer_name(CardIssuer::DinersClub), "Diners Club");
    EXPECT_EQ(issuer_name(CardIssuer::Unknown), std::nullopt);
    EXPECT_EQ(issuer_name(static_cast<CardIssuer>(42)), std::nullopt);
}

TEST(CardNumber, Masks) {
    struct Case {
        const char* number;
        std::optional<std::string> expected;
    };
    // At least four digits are needed, counted after separators are dropped: `12-34` is masked,
    // `123` gives nullopt.
    const Case cases[] = {
        {"4111 1111 1111 1234", "\u2022\u2022\u2022\u2022 1234"},
        {"123", std::nullopt},
        {"12-34", "\u2022\u2022\u2022\u2022 1234"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(mask_card_number(c.number), c.expected);
    }
}

TEST(CardNumber, LeadingDigits) {
    EXPECT_EQ(leading_digits_number("401178", 6), 401178u);
    EXPECT_EQ(leading_digits_number("40117", 6), std::nullopt);
    // Asking for zero digits succeeds with 0, whereas too few digits gives nullopt.
    EXPECT_EQ(leading_digits_number("123", 0), 0u);
}
