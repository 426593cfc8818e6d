// Ed25519 against RFC 8032 section 7.1, strict verification, and the item signatures.
#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/crypto/signature.hpp"

namespace kestrava::vault {
namespace {
using test::bytes_of;
using test::hex;
using test::id_of;
using test::to_hex;

// Tests signatures from the bottom up: plain Ed25519 against published vectors, then inputs that
// strict verification must turn down, then the signatures over item versions and access grants.
// Most keys come from fixed seeds, so a failure repeats on the next run; only the key generation
// test draws random ones. A refused signature reports BadSignature whatever the cause, so the
// cases change one thing at a time to show what was noticed.
TEST(Ed25519, Rfc8032Vectors) {
    struct Case {
        const char* name;
        const char* seed;
        const char* public_key;
        const char* message;
        const char* signature;
    };
    const Case cases[] = {
        {"test 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25"
         "bf5f0595bbe24655141438e7a100b"},
        {"test 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387"
         "b2eaeb4302aeeb00d291612bb0c00"},
        {"test 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7"
         "c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SigningKey key = SigningKey::from_seed(test::secret_hex<32>(c.seed));
        EXPECT_EQ(to_hex(key.public_key()), c.public_key);
        EXPECT_TRUE(key.seed() == test::secret_hex<32>(c.seed));
        // The empty message of test 1 is built directly, so the vector does not depend on how
        // hex_decode treats empty text.
        const Bytes msg = std::string_view(c.message).empty() ? Bytes{} : hex(c.message);
        const Signature sig = ed25519_sign(key, msg);
        EXPECT_EQ(to_hex(sig), c.signature);
        EXPECT_TRUE(ed25519_verify(key.public_key(), msg, sig).has_value());
    }
}

TEST(Ed25519, StrictVerificationRefuses) {
    const SigningKey key = SigningKey::from_seed(test::filled<32>(7));
    const Bytes msg = hex("0102");
    const Signature good = ed25519_sign(key, msg);
    // Ed25519 signing uses no randomness: the same key and message give the same 64 bytes.
    EXPECT_EQ(good, ed25519_sign(key, msg));

    Signature high_bit = good;
    // A signature is R in bytes 0 to 31 and the scalar s in bytes 32 to 63, lowest byte first. A
    // valid s is below the group order, a little over 2^252, so the top bit of byte 63 is clear;
    // setting it puts s out of range.
    high_bit[63] |= 0x80;
    Signature flipped_r = good;
    flipped_r[0] ^= 1;
    // The identity point (small order) as public key, and as R with s = 0: the equation holds
    // for any message, which strict verification must still refuse.
    PublicKey identity{};
    // A point is stored as its y coordinate, lowest byte first, with the sign of x in the top bit.
    // The identity is x = 0, y = 1, hence a single 1 and then zeros.
    identity[0] = 1;
    Signature identity_sig{};
    identity_sig[0] = 1;
    const Bytes other = hex("0103");
    struct Case {
        const char* name;
        PublicKey pk;
        // The span owns nothing, so msg and other must stay alive until the loop is done.
        std::span<const std::uint8_t> msg;
        Signature sig;
    };
    const Case cases[] = {
        {"scalar top bit set", key.public_key(), msg, high_bit},
        {"R changed", key.public_key(), msg, flipped_r},
        {"message changed", key.public_key(), other, good},
        {"small-order key", identity, msg, identity_sig},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = ed25519_verify(c.pk, c.msg, c.sig);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), CryptoError::BadSignature);
    }
}

TEST(Ed25519, GenerateUsesRandomSource) {
    auto a = generate_signing_key();
    auto b = generate_signing_key();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->public_key(), b->public_key());
    // Created only after a and b, which need a working random source.
    test::FailingRandom failing;
    auto c = generate_signing_key();
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error(), CryptoError::Random);
}

// Gives each test a new author key and a filled-in version, so changes in one test do not reach
// the next. The sealed content is 600 filler bytes rather than a real blob: signing and verifying
// treat it as plain bytes and never open it. The tests sign as the author and verify with the
// matching public key, changing the facts or the label in between.
class ItemSignatures : public ::testing::Test {
  protected:
    SigningKey author = SigningKey::from_seed(test::filled<32>(3));
    ItemVersion version{.item_id = id_of(1),
                        .owner = {MemberKind::User, id_of(2)},
                        .version = 4,
                        .key_epoch = 5,
                        .author_id = id_of(6),
                        .sealed_content = Bytes(600, 0x42)};
};

TEST_F(ItemSignatures, VersionSignatureBindsEveryFact) {
    const Signature sig = sign_item_version(author, version);
    ASSERT_TRUE(verify_item_version(author.public_key(), version, sig).has_value());
    struct Case {
        const char* name;
        void (*change)(ItemVersion&);
    };
    // Together the cases touch every field of ItemVersion, with the owner split into kind and id.
    // The content case flips a bit in byte 599, the last one, so a signature over only the
    // beginning would be caught.
    const Case cases[] = {
        {"version", [](ItemVersion& v) { v.version++; }},
        {"key epoch", [](ItemVersion& v) { v.key_epoch++; }},
        {"author", [](ItemVersion& v) { v.author_id[0] ^= 1; }},
        {"owner kind", [](ItemVersion& v) { v.owner.kind = MemberKind::Space; }},
        {"owner id", [](ItemVersion& v) { v.owner.id[15] ^= 1; }},
        {"item id", [](ItemVersion& v) { v.item_id[3] ^= 1; }},
        {"sealed content", [](ItemVersion& v) { v.sealed_content[599] ^= 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Changes go into a copy, because the next case must again start from the facts that were
        // signed.
        ItemVersion changed = version;
        c.change(changed);
        auto r = verify_item_version(author.public_key(), changed, sig);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), CryptoError::BadSignature);
    }
}

TEST_F(ItemSignatures, ConflictAndVersionLabelsDoNotMix) {
    const Signature as_version = sign_item_version(author, version);
    const Signature as_conflict = sign_conflict_version(author, version);
    EXPECT_TRUE(verify_conflict_version(author.public_key(), version, as_conflict).has_value());
    // Key and facts are the same in both signatures, so only the label in the signed bytes keeps
    // them apart. Without it, a signed conflict copy could be presented as a regular version of
    // the item.
    EXPECT_EQ(verify_conflict_version(author.public_key(), version, as_version).error(),
              CryptoError::BadSignature);
    EXPECT_EQ(verify_item_version(author.public_key(), version, as_conflict).error(),
              CryptoError::BadSignature);
}

TEST_F(ItemSignatures, AccessGrantAcceptsFillOnlyForView) {
    ItemAccessGrant grant{.item_id = id_of(1),
                          .grantee = {GranteeKind::Group, id_of(9)},
                          .permission = ShareLevel::View,
                          .item_key_epoch = 2,
                          .grantee_key_epoch = 3,
                          .wrapped_key = Bytes(80, 1),
                          .granter_id = id_of(6)};
    // sign_item_access takes no permission word, so this builds the transcript by hand. That
    // allows a valid signature whose word does not match the grant's own permission.
    auto sign_word = [&](const ItemAccessGrant& g, std::string_view word) {
        return ed25519_sign(
            author, item_access_transcript(g.item_id, g.grantee, word, g.item_key_epoch, g.grantee_key_epoch,
                                           wrapped_key_digest(g.wrapped_key), g.granter_id));
    };
    ItemAccessGrant edit = grant;
    edit.permission = ShareLevel::Edit;
    struct Case {
        const char* name;
        // A reference, not a copy: grant and edit must outlive the table and stay unchanged while
        // it is in use.
        const ItemAccessGrant& grant;
        Signature sig;
        bool verifies;
    };
    // A View grant verifies under either "view" or "fill", an Edit grant only under "edit". The
    // signatures are genuine in all five cases, so the word alone decides. If Edit also accepted
    // "view", a grant signed for viewing could be raised to editing by changing its permission
    // field.
    const Case cases[] = {
        {"view signed as view", grant, sign_item_access(author, grant), true},
        {"view signed as fill", grant, sign_word(grant, "fill"), true},
        {"edit signed as fill", edit, sign_word(edit, "fill"), false},
        {"edit signed as edit", edit, sign_item_access(author, edit), true},
        {"edit signed as view", edit, sign_word(edit, "view"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = verify_item_access(author.public_key(), c.grant, c.sig);
        EXPECT_EQ(r.has_value(), c.verifies);
        if (!r) {
            EXPECT_EQ(r.error(), CryptoError::BadSignature);
        }
    }
    // The signature binds the grantee kind and the wrapped key too.
    const Signature sig = sign_item_access(author, grant);
    ItemAccessGrant other_kind = grant;
    other_kind.grantee.kind = GranteeKind::Space;
    EXPECT_EQ(verify_item_access(author.public_key(), other_kind, sig).error(), CryptoError::BadSignature);
    ItemAccessGrant other_key = grant;
    // The transcript holds a digest of the wrapped key, not the key, so one flipped bit must show
    // through wrapped_key_digest.
    other_key.wrapped_key[0] ^= 1;
    EXPECT_EQ(verify_item_access(author.public_key(), other_key, sig).error(), CryptoError::BadSignature);
}

}  // namespace
}  // namespace kestrava::vault
