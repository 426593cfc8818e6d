/*
 * Checks the P-256 layer under the passkeys: signatures against RFC 6979 vectors, the limits of
 * private scalars, and the key and signature encodings. Two further tests fix the bytes of the
 * client data JSON and the attestation object. The vector file also supplies the private key for
 * the key encoding test, so that test depends on read_vectors as well.
 */
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <map>
#include <sstream>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/passkey/webauthn.hpp"
#include "passkey/p256.hpp"

using namespace kestrava::vault;
using namespace kestrava::vault::detail;

namespace {

// Bad hex is recorded as a failure together with the text, and the empty vector lets the test go
// on.
std::vector<std::uint8_t> unhex(std::string_view h) {
    auto v = hex_decode(h);
    EXPECT_TRUE(v) << h;
    return v ? std::vector<std::uint8_t>(v->begin(), v->end()) : std::vector<std::uint8_t>{};
}

std::string lower(std::string s) {
    // The cast matters because std::tolower is undefined for negative char values.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads the RFC 6979 vector file: "private key x: ...", then per message its r and s.
struct Rfc6979File {
    std::string x;
    std::map<std::string, std::pair<std::string, std::string>> rs;  // message -> (r, s)
};
Rfc6979File read_vectors() {
    std::ifstream in(KESTRAVA_VECTORS_DIR "/ecdsa-p256-sha256-rfc6979.txt");
    EXPECT_TRUE(in);
    Rfc6979File f;
    std::string line, message;
    while (std::getline(in, line)) {
        auto value = [&] { return lower(line.substr(line.find(':') + 2)); };
        // A message line sets the map key for the r and s lines after it, so the order of lines
        // counts. The offsets are prefix lengths: `message "` has 9 characters, `  r = ` has 6.
        // The message keeps its case, since it is hashed as it stands.
        if (line.starts_with("private key x:"))
            f.x = value();
        else if (line.starts_with("message \""))
            message = line.substr(9, line.find('"', 9) - 9);
        else if (line.starts_with("  r = "))
            f.rs[message].first = lower(line.substr(6));
        else if (line.starts_with("  s = "))
            f.rs[message].second = lower(line.substr(6));
    }
    return f;
}

}  // namespace

TEST(PasskeyP256, Rfc6979Vectors) {
    const auto f = read_vectors();
    // Stops the test when the file is missing or its lines do not match, as the loop below would
    // then pass without checking a signature.
    ASSERT_EQ(f.rs.size(), 2u);
    const auto x = unhex(f.x);
    for (const auto& [message, rs] : f.rs) {
        SCOPED_TRACE(message);
        const auto digest = sha256({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
        const auto sig = p256_sign_rfc6979(x, digest);
        ASSERT_TRUE(sig);
        EXPECT_EQ(hex_encode(sig->r), rs.first);
        EXPECT_EQ(hex_encode(sig->s), rs.second);
    }
}

TEST(PasskeyP256, DerEncodingIsShortest) {
    P256Signature sig;
    sig.r.fill(0);
    sig.r[31] = 0x01;  // a one-byte integer
    sig.s.fill(0xFF);  // high bit set: a leading zero byte
    const auto der = ecdsa_der(sig);
    // r shrinks to 02 01 01 and s grows to 02 21 00 ff..., which makes 3 + 35 = 38 bytes, the 26
    // in the outer head.
    EXPECT_EQ(hex_encode(der), "3026020101022100" + std::string(64, 'f'));
    sig.r.fill(0x80);
    EXPECT_EQ(ecdsa_der(sig).size(), 72u);
}

TEST(PasskeyP256, ScalarValidity) {
    std::array<std::uint8_t, 32> zero{};
    EXPECT_FALSE(p256_scalar_valid(zero));
    auto order = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    EXPECT_FALSE(p256_scalar_valid(order));
    // One below the group order, the largest valid scalar.
    order[31] = 0x50;
    EXPECT_TRUE(p256_scalar_valid(order));
    // The first 31 bytes still form a non-zero number below the order, so it is the length that is
    // refused.
    EXPECT_FALSE(p256_scalar_valid(std::span(order).first(31)));
}

TEST(PasskeyP256, KeyEncodingsRoundTrip) {
    const auto f = read_vectors();
    P256Key key;
    const auto x = unhex(f.x);
    key.scalar.assign(x.begin(), x.end());
    key.public_point = *p256_public_point(key.scalar);
    EXPECT_EQ(hex_encode(key.public_point),
              "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628"
              "bc64f2f1b20c2d7e9f5177a3c294d4462299");
    const auto pkcs8 = p256_pkcs8(key);
    ASSERT_TRUE(pkcs8);
    EXPECT_EQ(pkcs8->size(), 138u);
    const auto back = p256_key_from_pkcs8(*pkcs8);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->scalar, key.scalar);
    const auto spki = p256_spki(key.public_point);
    ASSERT_TRUE(spki);
    EXPECT_EQ(spki->size(), 91u);

    // Trailing bytes, truncation and random bytes are refused.
    SecretBytes longer = *pkcs8;
    longer.push_back(0);
    EXPECT_FALSE(p256_key_from_pkcs8(longer));
    EXPECT_FALSE(p256_key_from_pkcs8(std::span(*pkcs8).first(100)));
    std::vector<std::uint8_t> junk(138, 0x5A);
    EXPECT_FALSE(p256_key_from_pkcs8(junk));
}

TEST(PasskeyP256, RefusesOtherCurves) {
    EVP_PKEY* k = EVP_EC_gen("secp384r1");
    ASSERT_TRUE(k);
    unsigned char* buf = nullptr;
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(k);
    // With a null buf OpenSSL allocates the buffer, so it is copied and then released with
    // OPENSSL_free. The key is well formed, which leaves the curve as the reason for refusal.
    const int len = i2d_PKCS8_PRIV_KEY_INFO(info, &buf);
    std::vector<std::uint8_t> der(buf, buf + len);
    OPENSSL_free(buf);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(k);
    EXPECT_FALSE(p256_key_from_pkcs8(der));
}

TEST(PasskeyWebauthn, ClientDataJson) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> challenge;
        std::string origin;
        std::string expected;
    };
    // FB FF shows the URL alphabet without padding: `-_8`, where plain base64 gives `+/8=`. In the
    // origin, quotes, backslashes and control characters below 0x20 are escaped, while the slash,
    // 7F and é pass through unchanged.
    const Case cases[] = {
        {"plain",
         {0xFB, 0xFF},
         "https://example.com",
         R"({"type":"webauthn.get","challenge":"-_8","origin":"https://example.com","crossOrigin":false})"},
        {"empty challenge",
         {},
         "https://a.b",
         R"({"type":"webauthn.get","challenge":"","origin":"https://a.b","crossOrigin":false})"},
        {"escapes",
         {1},
         std::string("a\"b\\c\x01\x1f/\x7f\xC3\xA9", 11),
         "{\"type\":\"webauthn.get\",\"challenge\":\"AQ\",\"origin\":\"a\\\"b\\\\c\\u0001\\u001f/"
         "\x7f\xC3\xA9\",\"crossOrigin\":false}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(passkey_client_data("webauthn.get", c.challenge, c.origin), c.expected);
    }
}

TEST(PasskeyWebauthn, AttestationObjectHeads) {
    struct Case {
        std::size_t length;
        const char* head;
    };
    // Lengths under 24 still take the two-byte head 58 xx, though CBOR has a shorter one. 256
    // needs 59 and two length bytes, 70000 (0x11170) needs 5a and four.
    const Case cases[] = {{0, "5800"},   {23, "5817"},    {164, "58a4"},
                          {255, "58ff"}, {256, "590100"}, {70000, "5a00011170"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::vector<std::uint8_t> data(c.length, 7);
        const auto obj = passkey_attestation_object(data);
        EXPECT_EQ(hex_encode(std::span(obj).first(28)),
                  "a363666d74646e6f6e656761747453746d74a068617574684461746"
                  "1");
        // Whatever stands between the 28 fixed bytes and the data is the head: 2, 3 or 5 bytes.
        EXPECT_EQ(hex_encode(std::span(obj).subspan(28, obj.size() - 28 - c.length)), c.head);
    }
}
