// Identities, safety codes and the proofs signed over challenges.
#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "kestrava/vault/account/identity.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault {
namespace {
using test::id_of;

// The three keys come from seed, seed + 1 and seed + 2, so keysets share no key input only when
// their seeds lie at least three apart: 1 gives 1, 2, 3 and 5 gives 5, 6, 7. The casts bring the
// int sums back to a byte, so 255 + 1 becomes 0.
Keyset keyset_of(std::uint8_t seed) {
    Keyset k;
    k.signing_key = SigningKey::from_seed(test::filled<32>(seed));
    k.encryption_key = test::filled<32>(static_cast<std::uint8_t>(seed + 1));
    k.vault_key = test::filled<32>(static_cast<std::uint8_t>(seed + 2));
    return k;
}

// The epoch is the literal 1 while sign_identity is passed none, so the two must agree or even an
// unchanged identity would fail to verify.
AccountIdentity identity_of(const Keyset& k, const IdBytes& user) {
    return AccountIdentity{user, 1, x25519_public_key(k.encryption_key), k.signing_key.public_key(),
                           sign_identity(k, user)};
}

TEST(AccountIdentity, SelfSignatureBindsIdEpochAndKeys) {
    const Keyset k = keyset_of(1);
    const AccountIdentity id = identity_of(k, id_of(7));
    // The unchanged identity has to pass first; otherwise the failures below could come from a bad
    // fixture and not from the change.
    EXPECT_TRUE(verify_identity(id).has_value());
    struct Case {
        const char* name;
        void (*change)(AccountIdentity&);
    };
    const Case cases[] = {
        {"epoch 2", [](AccountIdentity& i) { i.epoch = 2; }},
        {"user id", [](AccountIdentity& i) { i.user_id[0] ^= 1; }},
        {"encryption key", [](AccountIdentity& i) { i.encryption_public_key[5] ^= 1; }},
        {"signature", [](AccountIdentity& i) { i.signature[10] ^= 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new copy, so exactly one field differs from what was signed.
        AccountIdentity changed = id;
        c.change(changed);
        auto r = verify_identity(changed);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), CryptoError::BadSignature);
    }
    // This overload accepts keys and signatures of other lengths: a 31-byte key, and below a
    // 65-byte signature where Ed25519 has 64, end in the same BadSignature as a wrong signature.
    const Bytes short_key(31, 0);
    auto r = verify_identity(id.user_id, 1, short_key, id.signing_public_key, id.signature);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CryptoError::BadSignature);
    auto long_sig =
        verify_identity(id.user_id, 1, id.encryption_public_key, id.signing_public_key, Bytes(65, 0));
    EXPECT_EQ(long_sig.error(), CryptoError::BadSignature);
}

TEST(SafetyCode, SymmetricSixtyDigits) {
    const AccountIdentity a = identity_of(keyset_of(1), id_of(0x10));
    const AccountIdentity b = identity_of(keyset_of(5), id_of(0x02));
    const std::string ab = safety_code(a, b);
    EXPECT_EQ(ab, safety_code(b, a));
    ASSERT_EQ(ab.size(), 60u);
    for (char c : ab) EXPECT_TRUE(c >= '0' && c <= '9');

    // b has the smaller id: its digits come first. Changing b's key changes only those.
    AccountIdentity b2 = b;
    // The identity is not signed again, so this also shows that safety_code gives a code without a
    // matching self-signature.
    b2.signing_public_key[3] ^= 1;
    const std::string ab2 = safety_code(a, b2);
    EXPECT_NE(ab.substr(0, 30), ab2.substr(0, 30));
    EXPECT_EQ(ab.substr(30), ab2.substr(30));
    AccountIdentity a2 = a;
    // The mirror case uses the other public key: a has the larger id, 0x10 against 0x02, so the
    // last 30 digits change.
    a2.encryption_public_key[0] ^= 1;
    const std::string a2b = safety_code(a2, b);
    EXPECT_EQ(ab.substr(0, 30), a2b.substr(0, 30));
    EXPECT_NE(ab.substr(30), a2b.substr(30));

    // Equal ids keep the argument order.
    AccountIdentity same_id = a;
    // With nothing to order by, swapping the arguments swaps the two halves, so the symmetry
    // checked above needs distinct ids.
    same_id.signing_public_key = b.signing_public_key;
    const std::string x = safety_code(a, same_id), y = safety_code(same_id, a);
    EXPECT_EQ(x.substr(0, 30), y.substr(30));
    EXPECT_EQ(x.substr(30), y.substr(0, 30));
}

TEST(Proofs, StepsAndKindsDoNotVerifyForEachOther) {
    const SigningKey key = SigningKey::from_seed(test::filled<32>(4));
    PublicKey device_pk;
    device_pk.fill(3);
    // Start and Keyset share challenge and user id, so the step alone must keep a signature on one
    // from verifying for the other.
    const Transcript start = recovery_proof_transcript("challenge", id_of(1), RecoveryStep::Start);
    const Transcript keyset = recovery_proof_transcript("challenge", id_of(1), RecoveryStep::Keyset);
    const Transcript complete =
        recovery_proof_transcript("challenge", id_of(1), RecoveryStep::Complete, id_of(2), device_pk);
    const Signature on_start = ed25519_sign(key, start);
    EXPECT_TRUE(ed25519_verify(key.public_key(), start, on_start).has_value());
    EXPECT_EQ(ed25519_verify(key.public_key(), keyset, on_start).error(), CryptoError::BadSignature);
    EXPECT_EQ(ed25519_verify(key.public_key(), complete, on_start).error(), CryptoError::BadSignature);
    // Both transcripts get identical arguments, so the refusal below rests on the kind of proof
    // being part of what is signed.
    const Transcript reauth = reauth_transcript("challenge", id_of(1), id_of(2));
    const Transcript session = device_session_transcript("challenge", id_of(1), id_of(2));
    EXPECT_EQ(ed25519_verify(key.public_key(), session, ed25519_sign(key, reauth)).error(),
              CryptoError::BadSignature);
}

}  // namespace
}  // namespace kestrava::vault
