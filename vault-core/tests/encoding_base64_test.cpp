/*
 * Checks the text encodings of binary data: Base64 with padding, its URL form without padding, and
 * hex. The decoders are strict, so a malformed text gives no result instead of a best guess, and
 * the tests check for a result before they read it. Encoding and decoding run over the same cases,
 * so the two directions must agree.
 */
#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "kestrava/vault/encoding/base64.hpp"

namespace kestrava::vault {
namespace {

using test::bytes_of;

// Builds the string from the range of bytes, so a zero byte would not end it early.
std::string text_of(const SecretBytes& b) {
    return {b.begin(), b.end()};
}

// RFC 4648 section 10 vectors, in both alphabets.
TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* padded;
        const char* url;
    };
    // The lengths run through the three possible remainders: one byte left over gives two symbols
    // and "==", two give three symbols and "=", and none gives no padding. The URL form is the
    // same text without the padding.
    const Case kCases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(base64_encode(bytes_of(c.plain)), c.padded);
        EXPECT_EQ(base64url_encode(bytes_of(c.plain)), c.url);
        auto p = base64_decode(c.padded);
        ASSERT_TRUE(p);
        EXPECT_EQ(text_of(*p), c.plain);
        auto u = base64url_decode(c.url);
        ASSERT_TRUE(u);
        EXPECT_EQ(text_of(*u), c.plain);
    }
}

TEST(Base64, StrictDecodingRefuses) {
    struct Case {
        const char* name;
        const char* text;
        bool url;
    };
    // "Zg" and "Zh" differ just in the four bits left over after the first byte. If "Zh" were
    // accepted, two texts would stand for the same data. A single "Z" holds six bits, too few for
    // one byte.
    const Case kCases[] = {
        {"padding in url form", "Zg==", true},
        {"standard alphabet in url form", "+/8", true},
        {"non-zero spare bits", "Zh", true},
        {"impossible length", "Z", true},
        {"white space", "Zm9v Yg", true},
        {"missing padding in standard form", "Zg", false},
        {"url alphabet in standard form", "-_8=", false},
        {"spare bits in standard form", "Zh==", false},
        // libsodium 1.0.18 reads every byte from 0x80 up as a symbol of the alphabet.
        {"a byte above ASCII in standard form", "QUJD\xe3GGG", false},
        {"a UTF-8 letter in url form", "QUJD\xc3\xa9GG", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.url ? base64url_decode(c.text) : base64_decode(c.text));
    }
    // The symbols are 62, 63 and 60, or 111110 111111 111100 in bits. The first sixteen bits are
    // fb ff, and the two left over are zero as required.
    EXPECT_EQ(text_of(*base64url_decode("-_8")), "\xfb\xff");
}

TEST(Hex, RoundTripAndRefusals) {
    const std::uint8_t raw[] = {0x00, 0xab, 0xff, 0x10};
    EXPECT_EQ(hex_encode(raw), "00abff10");
    // Either case is read, but the encoder writes lower case.
    auto back = hex_decode("00ABff10");
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::equal(back->begin(), back->end(), raw));
    auto empty = hex_decode("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // An odd number of digits, a letter past "f" and a space inside are each refused.
    for (const char* bad : {"0", "0g", "00 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(hex_decode(bad));
    }
}

}  // namespace
}  // namespace kestrava::vault
