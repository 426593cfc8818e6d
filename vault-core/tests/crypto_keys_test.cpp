// Key types: wiping on move, X25519 public keys (RFC 7748), and the transcript size guard.
#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault {
namespace {
using test::to_hex;

TEST(Keys, MovedFromSecretsAreZero) {
    Key a = test::filled<32>(7);
    Key b = std::move(a);
    EXPECT_TRUE(a == Key{});
    EXPECT_TRUE(b == test::filled<32>(7));
    Key c;
    c = std::move(b);
    EXPECT_TRUE(b == Key{});
    c.wipe();
    EXPECT_TRUE(c == Key{});
}

TEST(Keys, X25519PublicKeyRfc7748) {
    const Key alice =
        test::secret_hex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    EXPECT_EQ(to_hex(x25519_public_key(alice)),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(Keys, SigningKeySeedRoundTrip) {
    const Key seed = test::filled<32>(0x33);
    const SigningKey k = SigningKey::from_seed(seed);
    EXPECT_TRUE(k.seed() == seed);
    EXPECT_EQ(SigningKey::from_seed(k.seed()).public_key(), k.public_key());
}

TEST(Keys, TryRandomBytesFillsBeyondOneCall) {
    // More than the 256 bytes that one getentropy call may give.
    std::array<std::uint8_t, 600> a{}, b{};
    ASSERT_TRUE(try_random_bytes(a.data(), a.size()));
    ASSERT_TRUE(try_random_bytes(b.data(), b.size()));
    EXPECT_NE(a, b);
    EXPECT_NE(std::vector<std::uint8_t>(a.begin() + 512, a.end()), std::vector<std::uint8_t>(88, 0));
}

TEST(TranscriptDeathTest, PartOf4GiBStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const std::uint8_t byte = 0;
    // Only the length is looked at before the program stops; the bytes are never read.
    EXPECT_DEATH(
        {
            Transcript t;
            transcript_append(t, std::span<const std::uint8_t>(&byte, std::size_t{1} << 32));
        },
        "fields are smaller than 4 GiB");
}

}  // namespace
}  // namespace kestrava::vault
