// Pairing code, client names, point forms, and that both ends derive the same keys.
#include <gtest/gtest.h>

#include "kestrava/bridge/pairing_crypto.hpp"
#include "kestrava/vault/support/sha256.hpp"

namespace kestrava::bridge {
namespace {

// The four bytes are read as a big-endian number and its last six decimal digits are kept, padded
// with zeros. 0x2A is 42 and gives "000042"; 0xFFFFFFFF is 4294967295 and gives "967295".
TEST(BridgePairingCrypto, CodeKeepsSixDigitsWithLeadingZeros) {
    const std::array<std::uint8_t, 4> small = {0x00, 0x00, 0x00, 0x2A};
    const std::array<std::uint8_t, 4> large = {0xFF, 0xFF, 0xFF, 0xFF};
    const std::array<std::uint8_t, 4> zero = {0, 0, 0, 0};
    EXPECT_EQ(code_from_okm(small), "000042");
    EXPECT_EQ(code_from_okm(large), "967295");
    EXPECT_EQ(code_from_okm(zero), "000000");
}

// Controls go before the length is counted: ten of them followed by forty letters keep all forty.
// Trimming has to follow the cut to 40 as well, since the cut itself can leave a space at the end.
// Accented letters stay, a byte that is not valid UTF-8 is dropped, and a name of nothing but
// spaces or controls becomes empty.
TEST(BridgePairingCrypto, ClientNamesAreCleaned) {
    // One input is split after \x85 because the next letter, a, is a hex digit and would otherwise
    // be read as part of the escape.
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string(50, 'a'), std::string(40, 'a')},
        {"  Chrome\x01 on\x7f desk  ", "Chrome on desk"},
        {"    ", ""},
        {"\t\n", ""},
        {std::string(10, '\x02') + std::string(40, 'b'), std::string(40, 'b')},
        {"N\xc2\x85"
         "ame \xc3\xa9t\xc3\xa9",
         "Name \xc3\xa9t\xc3\xa9"},                                       // U+0085 is a control
        {std::string(39, 'c') + " \xe2\x80\x83x", std::string(39, 'c')},  // 40th is a space, trimmed
        {"bad\xff byte", "bad byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_client_name(c.in), c.out) << c.in;
}

TEST(BridgePairingCrypto, BothEndsReachTheSameSecretInEveryPointForm) {
    auto app = draw_scalar();
    auto ext = draw_scalar();
    ASSERT_TRUE(app && ext);
    auto app_public = public_key_bytes(*app);
    auto ext_public = public_key_bytes(*ext);
    ASSERT_TRUE(app_public && ext_public);
    // The uncompressed form is 65 bytes: this prefix, then 32 bytes of x and 32 bytes of y. The
    // offsets used below rely on that layout.
    EXPECT_EQ((*app_public)[0], 0x04);
    auto s1 = shared_secret(*app, *ext_public);
    auto s2 = shared_secret(*ext, *app_public);
    ASSERT_TRUE(s1 && s2);
    EXPECT_TRUE(std::equal(s1->data(), s1->data() + 32, s2->data()));

    // Compressed: the parity of y in the prefix.
    std::vector<std::uint8_t> compressed(ext_public->begin(), ext_public->begin() + 33);
    // Index 64 is the last byte of y, so its lowest bit is the parity: an even y gives prefix
    // 0x02, an odd one 0x03.
    compressed[0] = static_cast<std::uint8_t>(0x02 | ((*ext_public)[64] & 1));
    auto s3 = shared_secret(*app, compressed);
    ASSERT_TRUE(s3);
    EXPECT_TRUE(std::equal(s1->data(), s1->data() + 32, s3->data()));
    // Compact: x alone; both roots give the same x-coordinate of the product, so either way
    // the secret matches.
    compressed[0] = 0x05;
    // Only the prefix has changed; the 32 bytes of x are still those of the extension's key.
    auto s4 = shared_secret(*app, compressed);
    ASSERT_TRUE(s4);
    EXPECT_TRUE(std::equal(s1->data(), s1->data() + 32, s4->data()));
}

TEST(BridgePairingCrypto, InvalidPointsAreRefused) {
    auto app = draw_scalar();
    auto ext = draw_scalar();
    ASSERT_TRUE(app && ext);
    auto ext_public = public_key_bytes(*ext);
    ASSERT_TRUE(ext_public);
    auto off = *ext_public;
    // Flipping the lowest bit of y while x stays the same takes the point off the curve, since an
    // x has at most two matching y values.
    off[64] ^= 1;
    EXPECT_FALSE(shared_secret(*app, off));
    // A single zero byte is the standard encoding of the point at infinity, which would give no
    // usable secret.
    std::vector<std::uint8_t> infinity = {0x00};
    EXPECT_FALSE(shared_secret(*app, infinity));
    std::vector<std::uint8_t> wrong_prefix(ext_public->begin(), ext_public->begin() + 33);
    wrong_prefix[0] = 0x06;
    EXPECT_FALSE(shared_secret(*app, wrong_prefix));
    // With every byte of x at 0xFF the number is larger than the prime of a 256-bit field, so it
    // is no valid coordinate even though the prefix and the length are right.
    std::vector<std::uint8_t> x_too_big(33, 0xFF);
    x_too_big[0] = 0x05;
    EXPECT_FALSE(shared_secret(*app, x_too_big));
    // One byte short of the uncompressed form, with its prefix still 0x04.
    EXPECT_FALSE(shared_secret(*app, std::span<const std::uint8_t>(ext_public->data(), 64)));
}

TEST(BridgePairingCrypto, CommitmentCodeProofAndSessionKeys) {
    const std::vector<std::uint8_t> pub(65, 4), nonce(32, 1);
    // Rebuilds the hash input by hand: label, public key, nonce, in that order. Changing the label
    // or the order breaks agreement with the other end.
    std::vector<std::uint8_t> input(kCommitmentLabel.begin(), kCommitmentLabel.end());
    input.insert(input.end(), pub.begin(), pub.end());
    input.insert(input.end(), nonce.begin(), nonce.end());
    EXPECT_EQ(commitment_of(pub, nonce), vault::sha256(input));

    vault::Key shared;
    shared[0] = 9;
    const std::vector<std::uint8_t> app_pub(65, 5), app_nonce(32, 2);
    const auto a = pairing_code(shared, pub, app_pub, nonce, app_nonce);
    const auto b = pairing_code(shared, pub, app_pub, nonce, app_nonce);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.code.size(), 6u);
    // Only the two nonces trade places, so the derivation must tell the ends apart. The keys are
    // compared and not the codes, because two six-digit codes can be equal by chance.
    const auto c = pairing_code(shared, pub, app_pub, app_nonce, nonce);
    EXPECT_FALSE(std::equal(a.pairing_key.data(), a.pairing_key.data() + 32, c.pairing_key.data()));

    EXPECT_NE(pairing_proof(a.pairing_key, "00"), pairing_proof(a.pairing_key, "01"));
    const auto k1 = derive_session_keys(a.pairing_key, nonce, app_nonce);
    // Changes the second nonce alone; that must be enough to give new session keys from the same
    // pairing key.
    const auto k2 = derive_session_keys(a.pairing_key, nonce, std::vector<std::uint8_t>(32, 3));
    EXPECT_FALSE(std::equal(k1.send_key.data(), k1.send_key.data() + 32, k2.send_key.data()));
    // Each direction has its own key, so the two ends never encrypt under the same key with the
    // same counter.
    EXPECT_FALSE(std::equal(k1.send_key.data(), k1.send_key.data() + 32, k1.receive_key.data()));
    EXPECT_EQ(k1.send_counter, 0u);

    auto id = new_pairing_id();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);
    // 32 characters, all lower-case hex, stand for 16 bytes.
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace kestrava::bridge
