// Key codes: formatting, forgiving parsing, and refusal of anything else.
#include <gtest/gtest.h>

#include <string>

#include "crypto_test_util.hpp"
#include "kestrava/vault/crypto/key_code.hpp"

namespace kestrava::vault {
namespace {
using test::secret_hex;

// Writes 16-byte keys as dashed codes with format_secret_key and reads them back with
// parse_key_code, comparing both the text and the returned bytes. After the two-character prefix
// come 26 base32 characters; they carry 130 bits for a 128-bit key, so the last one has two spare
// bits, which must be zero. Later tests take recovery codes, the base32 decoder and blank trimming
// on their own.
const Key16 kKey = secret_hex<16>("0123456789abcdeffedcba9876543210");

TEST(KeyCode, FormatsKnownValues) {
    struct Case {
        const char* name;
        Key16 key;
        const char* prefix;
        const char* text;
    };
    // With an all-ones key, 25 characters are Z (11111) and three bits remain for the last: 111
    // and two zero bits make 11100, or 28, which the alphabet writes as W.
    const Case cases[] = {
        {"zeros", test::filled<16>(0), "C1", "C1-000000-00000-00000-00000-00000"},
        {"ones, last character keeps two zero bits", test::filled<16>(0xff), "R1",
         "R1-ZZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_secret_key(c.key, c.prefix).view(), c.text);
    }
}

TEST(KeyCode, FormattedTextShapeAndRoundTrip) {
    for (int i = 0; i < 64; ++i) {
        auto key = random_key();
        ASSERT_TRUE(key.has_value());
        const Key16 k(std::span<const std::uint8_t, 16>(key->data(), 16));
        const SecretString text = format_secret_key(k, "C1");
        ASSERT_EQ(text.size(), 33u);
        // Positions count from 1. The prefix is followed by a group of six and four groups of
        // five, each after a dash: 2 + (1 + 6) + 4 × (1 + 5) = 33 characters.
        for (std::size_t pos : {3, 10, 16, 22, 28}) EXPECT_EQ(text.view()[pos - 1], '-');
        auto back = parse_key_code("C1", text.view());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == k);
    }
}

TEST(KeyCode, ForgivingAndStrictReading) {
    // Copied to a std::string in the same statement, because the SecretString behind the view is a
    // temporary that ends with it.
    const std::string canonical(format_secret_key(kKey, "C1").view());
    std::string no_dashes;
    for (char c : canonical)
        if (c != '-') no_dashes.push_back(c);
    std::string lower = canonical;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string spaced = canonical, lines = canonical, unicode_space = canonical;
    for (char& c : spaced)
        if (c == '-') c = ' ';
    for (char& c : lines)
        if (c == '-') c = '\n';
    // The dash at index 2 becomes three blanks in a row, two of them longer than one byte, so a
    // separator need not be a single character.
    unicode_space.replace(2, 1, "\u3000\u00a0\t");
    // An overlong two-byte form of a space is ill-formed UTF-8, not a blank.
    std::string overlong_space = canonical;
    overlong_space.replace(2, 1, "\xC0\xA0");
    // Look-alikes: the text with its 0 and 1 digits swapped for O, I and L.
    const Key16 ones_zeros = secret_hex<16>("00000000000000000000000000000000");
    auto with = [](std::string s, std::size_t at, char c) {
        s[at] = c;
        return s;
    };
    // The characters are 0 apart from prefix and dashes, so writing 1 (00001) or 2 (00010) at
    // index 32 sets just one spare bit and no key bit. If spare bits were ignored, several texts
    // would read as the same key.
    const std::string zeros(format_secret_key(ones_zeros, "C1").view());
    struct Case {
        const char* name;
        std::string text;
        const char* prefix;
        bool parses;
    };
    const Case cases[] = {
        {"canonical", canonical, "C1", true},
        {"lower case", lower, "C1", true},
        {"no separators", no_dashes, "C1", true},
        {"spaces for dashes", spaced, "C1", true},
        {"line breaks for dashes", lines, "C1", true},
        {"unicode blanks", unicode_space, "C1", true},
        {"overlong blank", overlong_space, "C1", false},
        {"surrounding blanks", "  " + canonical + "\r\n", "C1", true},
        {"wrong prefix", canonical, "R1", false},
        {"one character short", canonical.substr(0, 32), "C1", false},
        {"one character long", canonical + "0", "C1", false},
        {"U is refused", with(canonical, 4, 'U'), "C1", false},
        {"underscore", with(canonical, 4, '_'), "C1", false},
        {"dot", with(canonical, 4, '.'), "C1", false},
        {"last character low bit", with(zeros, 32, '1'), "C1", false},
        {"last character second bit", with(zeros, 32, '2'), "C1", false},
        {"empty", "", "C1", false},
        {"blanks and dashes", " - -\t", "C1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_key_code(c.prefix, c.text);
        ASSERT_EQ(r.has_value(), c.parses);
        if (r) {
            EXPECT_TRUE(*r == kKey);
        }
    }
}

TEST(KeyCode, LookAlikesReadAsDigits) {
    // All-zero key: the zeros may be typed as O, and a key with ones as I or L.
    const std::string zeros(format_secret_key(test::filled<16>(0), "R1").view());
    std::string with_o = zeros;
    // Starting at 3 leaves the prefix and its dash alone. Odd indexes get O and even ones o, so
    // one parse covers both letter cases.
    for (std::size_t i = 3; i < with_o.size(); ++i)
        if (with_o[i] == '0') with_o[i] = (i % 2) ? 'O' : 'o';
    auto r = parse_key_code("R1", with_o);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(*r == test::filled<16>(0));

    // "1" then zeros is 0x08 followed by zero bytes.
    const Key16 one = secret_hex<16>("08000000000000000000000000000000");
    const std::string text(format_secret_key(one, "R1").view());
    // The first character holds the top five bits of 0x08 (00001 000), which is why it is 1; the
    // loop replaces this one character at index 3.
    ASSERT_EQ(text.substr(0, 4), "R1-1");
    for (char look : {'I', 'L', 'i', 'l'}) {
        SCOPED_TRACE(look);
        std::string t = text;
        t[3] = look;
        auto parsed = parse_key_code("R1", t);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_TRUE(*parsed == one);
    }
}

TEST(KeyCode, RecoveryCodeErrors) {
    const std::string r1(format_secret_key(kKey, "R1").view());
    // Both texts carry the same key, so only the prefix can make the readers below refuse.
    const std::string c1(format_secret_key(kKey, "C1").view());
    auto ok = parse_recovery_code(r1);
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(*ok == kKey);
    auto wrong = parse_recovery_code(c1);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), CryptoError::InvalidRecoveryCode);
    EXPECT_FALSE(parse_key_code("C1", r1).has_value());
}

TEST(KeyCode, Base32DecoderRules) {
    struct Case {
        const char* name;
        const char* text;
        const char* hex;  // nullptr: refused
    };
    // Z0 is 11111 00000: eight bits give f8 and the two spare bits are zero. IL reads as 00001
    // 00001, leaving spare bits 01, so it fails although both letters are readable. One character
    // has too few bits for a byte, and a third adds no second byte to the first two, so both
    // lengths are refused. Lower case fails here even though parse_key_code takes it.
    const Case cases[] = {
        {"empty", "", ""},
        {"one byte", "Z0", "f8"},
        {"O reads as 0", "O0", "00"},
        {"I and L read as 1, spare bits then set", "IL", nullptr},
        {"one character", "Z", nullptr},
        {"three characters", "ZZZ", nullptr},
        {"lower case is not in the alphabet", "z0", nullptr},
        {"U", "U0", nullptr},
        {"spare bits set", "Z1", nullptr},
        {"two bytes", "ZZZG", "ffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = key_code_base32().decode(c.text);
        ASSERT_EQ(r.has_value(), c.hex != nullptr);
        if (r) {
            EXPECT_EQ(test::to_hex(*r), c.hex);
        }
    }
}

TEST(KeyCode, TrimWhiteSpace) {
    // Blanks go from the two ends only; the space between a and b stays.
    EXPECT_EQ(trim_white_space("\u3000 a b\u00a0\n"), "a b");
    EXPECT_EQ(trim_white_space(" \t "), "");
    EXPECT_EQ(trim_white_space("x"), "x");
}

}  // namespace
}  // namespace kestrava::vault
