/*
 * Creates a passkey for a fixed request, signs with it and checks the results byte by byte, with
 * OpenSSL as an independent judge of the signatures. The fixture runs create_passkey anew for
 * every test, so no test sees another's key or counter. Signing goes either through
 * sign_passkey_assertion, which takes the request and returns the client data too, or through
 * passkey_sign, which takes a ready hash. passkey_sign also writes the sign counter back into the
 * passkey it is given, so tests sign with a copy.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/passkey/passkey.hpp"

using namespace kestrava::vault;

namespace {

// ES256 verification with OpenSSL: signature over authenticator data || client data hash.
bool verify(std::span<const std::uint8_t> spki, std::span<const std::uint8_t> auth_data,
            std::span<const std::uint8_t, 32> client_hash, std::span<const std::uint8_t> der) {
    // d2i_PUBKEY moves the pointer it is given past the parsed bytes, so it gets a local one.
    const unsigned char* p = spki.data();
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    if (!pub) return false;
    std::vector<std::uint8_t> msg(auth_data.begin(), auth_data.end());
    msg.insert(msg.end(), client_hash.begin(), client_hash.end());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The comparison with 1 matters because OpenSSL may report an error as a negative value, which
    // would count as true.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
                    EVP_DigestVerify(ctx, der.data(), der.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pub);
    return ok;
}

std::array<std::uint8_t, 32> hash_of(std::string_view s) {
    return sha256({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

class PasskeyTest : public ::testing::Test {
  protected:
    PasskeyRequest request{"example.com", "https://example.com", {1, 2, 3, 4}};
    // Depends on `request` being declared above: members are initialised in declaration order, and
    // the lambda reads it.
    PasskeyRegistration reg = [this] {
        const std::uint8_t handle[] = {9, 9, 9};
        auto r = create_passkey(request, handle, "alice", "Alice A.", 1700000000000);
        EXPECT_TRUE(r);
        return std::move(*r);
    }();
};

}  // namespace

TEST_F(PasskeyTest, CreationHasStatedSizesAndLayout) {
    // 164 is 32 (relying party hash) + 1 (flags) + 4 (counter) + 16 + 2 (id length) + 32 (id) + 77
    // (public key), and the offsets below follow from these sums. The attestation object adds 30
    // bytes in front: 28 fixed ones and a two-byte length head.
    EXPECT_EQ(reg.authenticator_data.size(), 164u);
    EXPECT_EQ(reg.attestation_object.size(), 194u);
    EXPECT_EQ(reg.public_key_spki.size(), 91u);
    EXPECT_EQ(reg.passkey.private_key.size(), 138u);
    EXPECT_EQ(reg.passkey.credential_id.size(), 32u);
    const auto& ad = reg.authenticator_data;
    const auto rp = hash_of("example.com");
    EXPECT_TRUE(std::equal(rp.begin(), rp.end(), ad.begin()));
    EXPECT_EQ(ad[32], 0x5D);
    EXPECT_EQ(hex_encode(std::span(ad).subspan(33, 4)), "00000000");
    EXPECT_EQ(hex_encode(std::span(ad).subspan(37, 16)), std::string(32, '0'));
    EXPECT_EQ(hex_encode(std::span(ad).subspan(53, 2)), "0020");
    EXPECT_TRUE(std::equal(reg.credential_id.begin(), reg.credential_id.end(), ad.begin() + 55));
    EXPECT_EQ(hex_encode(std::span(ad).subspan(87, 10)), "a5010203262001215820");
    // The COSE coordinates are the SPKI's point (its last 64 bytes).
    EXPECT_TRUE(std::equal(ad.begin() + 97, ad.begin() + 129, reg.public_key_spki.end() - 64));
    EXPECT_EQ(hex_encode(std::span(ad).subspan(129, 3)), "225820");
    EXPECT_TRUE(std::equal(ad.begin() + 132, ad.end(), reg.public_key_spki.end() - 32));
    EXPECT_EQ(hex_encode(std::span(reg.attestation_object).first(5)), "a363666d74");
    EXPECT_EQ(
        reg.client_data_json,
        R"({"type":"webauthn.create","challenge":"AQIDBA","origin":"https://example.com","crossOrigin":false})");
    EXPECT_EQ(reg.passkey.rp_id.view(), "example.com");
    EXPECT_EQ(reg.passkey.user_name.view(), "alice");
    EXPECT_EQ(reg.passkey.user_display_name.view(), "Alice A.");
    EXPECT_EQ(reg.passkey.user_handle, SecretBytes({9, 9, 9}));
    EXPECT_EQ(reg.passkey.sign_count, 0u);
    EXPECT_EQ(reg.passkey.created_at, 1700000000000);
}

TEST_F(PasskeyTest, AssertionsAreDeterministicAndVerify) {
    Passkey pk = reg.passkey;
    // The passkey is new, so its counter is 0 and stays 0 when signing (see SignCounterRules). A
    // counter that moved would change the authenticator data and with it the signature.
    const auto a = sign_passkey_assertion(request, pk);
    const auto b = sign_passkey_assertion(request, pk);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->client_data_json, b->client_data_json);
    EXPECT_EQ(a->authenticator_data, b->authenticator_data);
    EXPECT_EQ(a->signature, b->signature);
    // The longest DER form has 2 bytes of outer head and two integers of 2 + 33 bytes, 72 in all.
    EXPECT_LE(a->signature.size(), 72u);
    // Equal to the 0x5D of creation without bit 0x40, the WebAuthn flag for attached credential
    // data.
    EXPECT_EQ(a->authenticator_data[32], 0x1D);
    EXPECT_EQ(
        a->client_data_json,
        R"({"type":"webauthn.get","challenge":"AQIDBA","origin":"https://example.com","crossOrigin":false})");
    EXPECT_TRUE(
        verify(reg.public_key_spki, a->authenticator_data, hash_of(a->client_data_json), a->signature));
    // A flipped byte of the authenticator data no longer verifies.
    auto tampered = a->authenticator_data;
    tampered[36] ^= 1;
    EXPECT_FALSE(verify(reg.public_key_spki, tampered, hash_of(a->client_data_json), a->signature));
    // A different challenge gives a different signature that also verifies.
    PasskeyRequest other = request;
    other.challenge = {5};
    const auto c = sign_passkey_assertion(other, pk);
    ASSERT_TRUE(c);
    EXPECT_NE(c->signature, a->signature);
    EXPECT_TRUE(
        verify(reg.public_key_spki, c->authenticator_data, hash_of(c->client_data_json), c->signature));
}

TEST_F(PasskeyTest, SignCounterRules) {
    struct Case {
        std::uint32_t before;
        std::uint32_t written;
    };
    // Zero stays zero, other values go up by one, and the 32-bit maximum stays where it is instead
    // of wrapping to 0.
    const Case cases[] = {{0, 0}, {7, 8}, {4294967294u, 4294967295u}, {4294967295u, 4294967295u}};
    const auto client_hash = hash_of("client data");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        Passkey pk = reg.passkey;
        pk.sign_count = c.before;
        const auto r = passkey_sign(pk, client_hash);
        ASSERT_TRUE(r);
        EXPECT_EQ(pk.sign_count, c.written);
        // The counter is big-endian. Its bytes are widened before shifting because a uint8_t
        // promotes to int, where a shift by 24 can reach the sign bit.
        const std::uint32_t in_data = (std::uint32_t{r->authenticator_data[33]} << 24) |
                                      (std::uint32_t{r->authenticator_data[34]} << 16) |
                                      (std::uint32_t{r->authenticator_data[35]} << 8) |
                                      r->authenticator_data[36];
        EXPECT_EQ(in_data, c.written);
        EXPECT_TRUE(verify(reg.public_key_spki, r->authenticator_data, client_hash, r->signature));
    }
}

TEST_F(PasskeyTest, Failures) {
    Passkey pk = reg.passkey;
    // Starts at 7 because a counter of 0 would look unchanged even after a successful signature.
    pk.sign_count = 7;
    PasskeyRequest upper = request;
    upper.rp_id = "Example.com";
    EXPECT_EQ(sign_passkey_assertion(upper, pk).error(), PasskeyError::RelyingPartyMismatch);
    EXPECT_EQ(pk.sign_count, 7u);

    // 138 bytes is the size of a real key here, so the contents and not the length cause the
    // refusal.
    SecretBytes junk(138);
    random_bytes(junk.data(), junk.size());
    pk.private_key = junk;
    EXPECT_EQ(sign_passkey_assertion(request, pk).error(), PasskeyError::InvalidPrivateKey);
    EXPECT_EQ(passkey_sign(pk, hash_of("x")).error(), PasskeyError::InvalidPrivateKey);
    EXPECT_EQ(pk.sign_count, 7u);
    pk.private_key.clear();
    EXPECT_EQ(passkey_sign(pk, hash_of("x")).error(), PasskeyError::InvalidPrivateKey);
}

TEST_F(PasskeyTest, TwoCreationsDiffer) {
    const std::uint8_t handle[] = {1};
    // Empty names and a creation time of 0 are accepted.
    const auto other = create_passkey(request, handle, "", "", 0);
    ASSERT_TRUE(other);
    EXPECT_NE(other->credential_id, reg.credential_id);
    EXPECT_NE(other->public_key_spki, reg.public_key_spki);
}
