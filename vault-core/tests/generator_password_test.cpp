/*
 * Checks the password generator in its random and easy-to-type styles, with the helpers that a
 * settings form needs. A PasswordRecipe goes in, and make_password returns either a password or an
 * error that carries the allowed length range. The output is random, so the tests repeat the call
 * and check properties that must hold in each run. Entropy and the slot pattern depend on the
 * recipe alone and are compared with exact values.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kestrava/vault/generator/generator.hpp"

namespace kestrava::vault {
namespace {

// The 17 symbols of the random style. Together with 26 + 26 letters and 10 digits they make a pool
// of 79.
constexpr std::string_view kSymbols = "!#$%&*+-.:;=?@^_~";

PasswordRecipe easy(std::uint64_t length, bool uppercase, bool digits, bool hyphens) {
    PasswordRecipe r;
    r.style = PasswordStyle::EasyToType;
    r.length = length;
    r.uppercase = uppercase;
    r.digits = digits;
    // In the easy style the symbols flag means hyphens between groups, so the parameter is named
    // after its effect.
    r.symbols = hyphens;
    return r;
}

// Reduces a password to its pattern, so that random output can be compared with a fixed shape.
// Capitals count like small letters, and whatever is no digit, vowel or hyphen becomes "c".
std::string shape_of(std::string_view password) {
    std::string out;
    for (char c : password) {
        // The cast is needed because tolower is undefined for negative values, which a plain char
        // can hold.
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '-')
            out += '-';
        else if (c >= '0' && c <= '9')
            out += 'd';
        else if (std::string_view("aeiou").find(lower) != std::string_view::npos)
            out += 'v';
        else
            out += 'c';
    }
    return out;
}

TEST(Generator, DefaultRecipeHasEveryClassAndOnlyAllowedCharacters) {
    const PasswordRecipe recipe;
    // A password that lacks a class by chance would be rare, so one run would prove little. Many
    // runs make a missing guarantee show up.
    for (int i = 0; i < 10000; ++i) {
        auto password = make_password(recipe);
        ASSERT_TRUE(password.has_value());
        const std::string_view p = password->view();
        ASSERT_EQ(p.size(), 20u);
        bool lower = false, upper = false, digit = false, symbol = false;
        for (char c : p) {
            if (c >= 'a' && c <= 'z')
                lower = true;
            else if (c >= 'A' && c <= 'Z')
                upper = true;
            else if (c >= '0' && c <= '9')
                digit = true;
            else if (kSymbols.find(c) != std::string_view::npos)
                symbol = true;
            else
                FAIL() << "unexpected character " << int(c);
        }
        ASSERT_TRUE(lower && upper && digit && symbol) << p;
    }
}

TEST(Generator, AvoidAmbiguousAndExcludedCharactersNeverAppear) {
    PasswordRecipe r;
    r.avoid_ambiguous = true;
    // The last character is not in the pool and takes several bytes in UTF-8. Excluding it must
    // not remove anything else, which is why the pool below shrinks by four.
    r.excluded = "xyz#é";
    r.length = 128;
    std::size_t pool = 0;
    for (const auto& c : usable_classes(r)) pool += c.size();
    EXPECT_EQ(pool, 73u - 4u);  // 73 without ambiguous characters, minus x, y, z and #
    for (int i = 0; i < 200; ++i) {
        auto p = make_password(r);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->view().find_first_of("Il1O0oxyz#"), std::string_view::npos) << p->view();
    }
}

TEST(Generator, ErrorsComeInOrderWithTheStyleLimits) {
    struct Case {
        const char* name;
        PasswordRecipe recipe;
        GeneratorError want;
    };
    PasswordRecipe none;
    none.lowercase = none.uppercase = none.digits = none.symbols = false;
    none.length = 2;  // the class check comes before the length check
    PasswordRecipe symbols_gone = none;
    // This recipe still has length 2 from the copy, so its error also shows that an emptied pool
    // is reported before a bad length.
    symbols_gone.symbols = true;
    symbols_gone.excluded = std::string(kSymbols);
    PasswordRecipe short_random;
    short_random.length = 3;
    PasswordRecipe long_random;
    long_random.length = 129;
    // The range in the error depends on the style: random passwords start at 4 characters, easy
    // ones at 10, and both end at 128.
    const Case kCases[] = {
        {"no class", none, {GeneratorError::Kind::NoCharacterTypes}},
        {"all excluded", symbols_gone, {GeneratorError::Kind::NothingToUse}},
        {"random 3", short_random, {GeneratorError::Kind::LengthOutOfRange, 4, 128}},
        {"random 129", long_random, {GeneratorError::Kind::LengthOutOfRange, 4, 128}},
        {"easy 9", easy(9, true, true, true), {GeneratorError::Kind::LengthOutOfRange, 10, 128}},
        {"easy 129", easy(129, true, true, true), {GeneratorError::Kind::LengthOutOfRange, 10, 128}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto r = make_password(c.recipe);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.want);
    }
    EXPECT_EQ(generator_error_message({GeneratorError::Kind::LengthOutOfRange, 10, 128}),
              "length must be between 10 and 128");
    // Both ends of each range are accepted.
    PasswordRecipe four;
    four.length = 4;
    EXPECT_TRUE(make_password(four).has_value());
    EXPECT_TRUE(make_password(easy(10, false, false, false)).has_value());
    EXPECT_TRUE(make_password(easy(128, true, true, true)).has_value());
}

TEST(Generator, ExcludedDigitsLeaveThePasswordWithoutDigits) {
    PasswordRecipe r;
    r.excluded = "0123456789";
    // The digits flag is still on, but no digit is left to draw. Such a class cannot be toggled
    // and does not count as enabled, so three of the four remain and passwords come from those.
    EXPECT_TRUE(class_is_emptied(r, CharacterClass::Digits));
    EXPECT_FALSE(toggle_character_class(r, CharacterClass::Digits).has_value());
    EXPECT_EQ(enabled_class_count(r), 3u);
    for (int i = 0; i < 50; ++i) {
        auto p = make_password(r);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->view().find_first_of("0123456789"), std::string_view::npos);
    }
}

TEST(Generator, EasyShapes) {
    struct Case {
        const char* name;
        PasswordRecipe recipe;
        const char* shape;
    };
    // Letters alternate in groups of six, starting again with a consonant after each hyphen, and
    // digits take the last two places. For 20 that is 6 + 1 + 6 + 1 + 6. For 14 a second hyphen
    // would fall on the last place, so a letter goes there and the group has seven.
    const Case kCases[] = {
        {"20 hyphens digits", easy(20, true, true, true), "cvcvcv-cvcvcv-cvcvdd"},
        {"10 plain", easy(10, false, false, false), "cvcvcvcvcv"},
        {"12 digits", easy(12, false, true, false), "cvcvcvcvcvdd"},
        {"13 hyphens", easy(13, false, false, true), "cvcvcv-cvcvcv"},
        {"14 hyphens: no trailing hyphen, the last group has seven", easy(14, false, false, true),
         "cvcvcv-cvcvcvc"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string pattern;
        // The slot kind is used as an index into "cv-d", so its values must stay in the order
        // consonant, vowel, hyphen, digit.
        for (SlotKind k : easy_slot_pattern(c.recipe)) pattern += "cv-d"[static_cast<int>(k)];
        EXPECT_EQ(pattern, c.shape);
        auto p = make_password(c.recipe);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(shape_of(p->view()), c.shape);
    }
    // The pattern function sets no minimum of its own, so a length that make_password refuses
    // still shows the rule: a hyphen at index 6 would be the last character and becomes a
    // consonant.
    PasswordRecipe seven = easy(7, false, false, true);
    std::string pattern;
    for (SlotKind k : easy_slot_pattern(seven)) pattern += "cv-d"[static_cast<int>(k)];
    EXPECT_EQ(pattern, "cvcvcvc");
}

TEST(Generator, EasyCapitalOnlyAtGroupStartsAndDigitsFromTwo) {
    std::set<std::size_t> capital_positions;
    for (int i = 0; i < 300; ++i) {
        auto p = make_password(easy(10, true, true, false));
        ASSERT_TRUE(p.has_value());
        const std::string_view s = p->view();
        ASSERT_EQ(shape_of(s), "cvcvcvcvdd");
        int capitals = 0;
        for (std::size_t j = 0; j < s.size(); ++j) {
            if (s[j] >= 'A' && s[j] <= 'Z') {
                ++capitals;
                capital_positions.insert(j);
            }
        }
        EXPECT_EQ(capitals, 1) << s;
        // The final digits avoid 0 and 1, and the letters leave out l, q, w, x and y, even though
        // the recipe does not ask for ambiguous characters to be avoided.
        EXPECT_EQ(s.substr(8).find_first_of("01"), std::string_view::npos) << s;
        EXPECT_EQ(s.find_first_of("lqwxy"), std::string_view::npos) << s;
    }
    // Groups of six count even without hyphens, so in eight letters the capital stands at index 0
    // or 6. Over 300 runs both places must turn up, which shows that the place is chosen at
    // random.
    EXPECT_EQ(capital_positions, (std::set<std::size_t>{0, 6}));
}

TEST(Generator, EasyIgnoresExclusions) {
    // 128 places without digits or hyphens give 64 vowels per password. If "o" is allowed it turns
    // up almost at once, and the loop stops at the first one.
    PasswordRecipe r = easy(128, false, false, false);
    r.excluded = "o";
    r.avoid_ambiguous = true;
    bool saw_o = false;
    for (int i = 0; i < 20 && !saw_o; ++i)
        saw_o = make_password(r)->view().find('o') != std::string_view::npos;
    EXPECT_TRUE(saw_o);
}

TEST(Generator, EntropyBits) {
    struct Case {
        const char* name;
        PasswordRecipe recipe;
        std::uint32_t bits;
    };
    // Results are rounded down: ten digits give 10 * log2 10 = 33.2 and so 33. In the random
    // style, passwords that lack a class are not counted, so the default has 125 bits and not the
    // 126 of 20 free draws from 79 characters.
    PasswordRecipe digits_only;
    digits_only.lowercase = digits_only.uppercase = digits_only.symbols = false;
    digits_only.length = 10;
    PasswordRecipe four_of_four;
    four_of_four.length = 4;  // 4! * 26 * 26 * 10 * 17 = 2758080
    PasswordRecipe too_short = four_of_four;
    // Three places cannot hold four classes, so no password fits the recipe and the entropy is 0.
    too_short.length = 3;
    PasswordRecipe emptied;
    emptied.lowercase = emptied.uppercase = emptied.symbols = false;
    emptied.excluded = "0123456789";
    PasswordRecipe huge_length;
    // One more than a 32-bit number can hold, so the length must not be cut down on the way. The
    // answer is 0.
    huge_length.length = 1ull << 32;
    PasswordRecipe very_long = digits_only;
    very_long.digits = false;
    very_long.lowercase = true;
    very_long.length = 1000000;                 // 10^6 * log2 26 = 4700439.7
    PasswordRecipe eight_digits = digits_only;  // a power-of-two pool of one class is exact
    // Without 0 and 1 eight digits are left, exactly 3 bits each, so 200000 places must give
    // 600000. A small rounding error before rounding down would show as 599999.
    eight_digits.avoid_ambiguous = true;
    eight_digits.length = 200000;
    // Easy 10 adds up by slot: four consonants of 16 give 16 bits, four vowels of 5 give 9.3, two
    // digits of 8 give 6, and the choice between two capital places gives 1. That is 32.3, so 32.
    const Case kCases[] = {
        {"default", PasswordRecipe{}, 125},
        {"ten digits", digits_only, 33},
        {"length four, four classes", four_of_four, 21},
        {"shorter than the class count", too_short, 0},
        {"all emptied", emptied, 0},
        {"length 2^32", huge_length, 0},
        {"very long", very_long, 4700439},
        {"power-of-two pool", eight_digits, 600000},
        {"easy 20 full", easy(20, true, true, true), 58},
        {"easy 10 digits capital", easy(10, true, true, false), 32},
        {"easy 9", easy(9, true, true, true), 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(generator_entropy_bits(c.recipe), c.bits);
    }
}

TEST(Generator, ToggleCharacterClass) {
    PasswordRecipe only_lower;
    only_lower.uppercase = only_lower.digits = only_lower.symbols = false;
    // The last enabled class cannot be switched off, because the recipe would have nothing left to
    // draw from.
    EXPECT_FALSE(toggle_character_class(only_lower, CharacterClass::Lowercase).has_value());
    auto with_upper = toggle_character_class(only_lower, CharacterClass::Uppercase);
    ASSERT_TRUE(with_upper.has_value());
    EXPECT_TRUE(with_upper->uppercase);
    EXPECT_EQ(enabled_class_count(*with_upper), 2u);

    PasswordRecipe e = easy(20, false, true, true);
    e.excluded = "abc";
    // The easy style is built on small letters, so that class is fixed. Changing the capitals
    // still works and must leave the exclusions as they are, even though this style does not use
    // them.
    EXPECT_FALSE(toggle_character_class(e, CharacterClass::Lowercase).has_value());
    auto toggled = toggle_character_class(e, CharacterClass::Uppercase);
    ASSERT_TRUE(toggled.has_value());
    EXPECT_TRUE(toggled->uppercase);
    EXPECT_EQ(toggled->excluded, "abc");
    // Digits and hyphens are on in this recipe but do not add to the count in the easy style.
    EXPECT_EQ(enabled_class_count(e), 1u);
}

}  // namespace
}  // namespace kestrava::vault
