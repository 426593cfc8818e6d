// The account keyset, its recovery copy and the unlock check.
#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/account/recovery.hpp"
#include "kestrava/vault/account/unlock.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault {
namespace {
using test::id_of;

// Gives the tests a keyset whose three keys are filled with different values, so a mix-up of two
// fields shows as a mismatch. GoogleTest builds a new fixture for each test, so a test may change
// or wipe the keyset without affecting the next.
class KeysetTest : public ::testing::Test {
  protected:
    KeysetTest() {
        keyset.signing_key = SigningKey::from_seed(test::filled<32>(1));
        keyset.encryption_key = test::filled<32>(2);
        keyset.vault_key = test::filled<32>(3);
    }
    // Compares the signing public key as well as the seed. The encoded form has room for the seed
    // only, so a match shows that decoding rebuilt the public half from it.
    static bool same_keys(const Keyset& a, const Keyset& b) {
        return a.signing_key.seed() == b.signing_key.seed() &&
               a.signing_key.public_key() == b.signing_key.public_key() &&
               a.encryption_key == b.encryption_key && a.vault_key == b.vault_key;
    }
    Keyset keyset;
    Key unlock_key = test::filled<32>(9);
    IdBytes account = id_of(0x42);
};

TEST_F(KeysetTest, EncodeDecodeRoundTrip) {
    const auto plain = encode_keyset(keyset);
    // The encoding is a version byte followed by three 32-byte keys: signing seed at 1, encryption
    // key at 33, vault key at 65. The last vault key byte is therefore at 96, and the whole is 1 +
    // 3 × 32 = 97 bytes.
    EXPECT_EQ(plain[0], 1);
    EXPECT_EQ(plain[33], 2);
    EXPECT_EQ(plain[96], 3);
    auto back = decode_keyset(plain.span());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(same_keys(*back, keyset));
}

TEST_F(KeysetTest, DecodeRefusesWrongShape) {
    // Each input has a single defect: this one has the right length but version 2, the other two
    // carry version 1 and are one byte short or long.
    Bytes v2(97, 0);
    v2[0] = 2;
    Bytes short_one(96, 0), long_one(98, 0);
    short_one[0] = long_one[0] = 1;
    for (const Bytes* b : {&v2, &short_one, &long_one}) {
        SCOPED_TRACE(b->size());
        auto r = decode_keyset(*b);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), CryptoError::Corrupted);
    }
}

TEST_F(KeysetTest, SealedKeysetOpensOnlyWithItsTranscriptAndKey) {
    auto sealed = seal_keyset(keyset, unlock_key, account, 1);
    ASSERT_TRUE(sealed.has_value());
    // The sealed form adds 40 bytes to the 97 of the encoded keyset.
    EXPECT_EQ(join_blob(*sealed).size(), 137u);
    auto opened = open_keyset(*sealed, unlock_key, account, 1);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(same_keys(*opened, keyset));

    struct Case {
        const char* name;
        Key key;
        IdBytes account;
        std::uint64_t version;
        bool recovery_label;
    };
    // Each row changes one thing and keeps the rest right. The last one uses the correct key,
    // account and version but opens through the recovery function, so a sealed account keyset
    // cannot pass for a recovery copy. All of them report WrongPassword, because failed
    // authentication does not tell which input was wrong.
    const Case cases[] = {
        {"version 2", unlock_key, account, 2, false},
        {"account id", unlock_key, id_of(0x43), 1, false},
        {"unlock key", test::filled<32>(8), account, 1, false},
        {"recovery label", unlock_key, account, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.recovery_label ? open_recovery_keyset(*sealed, c.key, c.account, c.version)
                                  : open_keyset(*sealed, c.key, c.account, c.version);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), CryptoError::WrongPassword);
    }
    const Bytes blob = join_blob(*sealed);
    // Flips one bit in each byte of the blob in turn, so no part of it, wherever it lies, can
    // change unnoticed.
    for (std::size_t i = 0; i < blob.size(); ++i) {
        Bytes damaged = blob;
        damaged[i] ^= 0x80;
        // Splitting may be dereferenced without a check because the damage leaves the length
        // unchanged.
        auto r = open_keyset(*split_blob(damaged), unlock_key, account, 1);
        ASSERT_FALSE(r.has_value()) << "byte " << i;
        EXPECT_EQ(r.error(), CryptoError::WrongPassword);
    }
}

TEST_F(KeysetTest, OpenedButMalformedPlaintextIsCorrupted) {
    // Correct length with a wrong version byte; the 96 and 98 byte inputs in the loop have version
    // 1 and a wrong length.
    Bytes v2(97, 7);
    v2[0] = 2;
    for (const Bytes& plain : {Bytes(96, 1), Bytes(98, 1), v2}) {
        SCOPED_TRACE(plain.size());
        // Sealed directly with the right key and transcript, so authentication succeeds and the
        // decoder is what refuses the content. That is why Corrupted is expected here and not
        // WrongPassword.
        auto sealed = aead_seal(unlock_key, keyset_transcript(account, 1), plain);
        ASSERT_TRUE(sealed.has_value());
        auto r = open_keyset(*sealed, unlock_key, account, 1);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), CryptoError::Corrupted);
    }
}

TEST_F(KeysetTest, PasswordChangeResealsTheSameKeys) {
    auto old_blob = seal_keyset(keyset, unlock_key, account, 1);
    const Key new_key = test::filled<32>(10);
    // The same keys go under a new unlock key and the next version. Data protected by those keys
    // needs no re-encryption when the password changes.
    auto new_blob = seal_keyset(keyset, new_key, account, 2);
    ASSERT_TRUE(old_blob && new_blob);
    // Opened with the new version number, so the old unlock key is the sole cause of the failure.
    EXPECT_EQ(open_keyset(*new_blob, unlock_key, account, 2).error(), CryptoError::WrongPassword);
    auto reopened = open_keyset(*new_blob, new_key, account, 2);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_TRUE(same_keys(*reopened, keyset));
}

TEST_F(KeysetTest, GeneratedKeysetsAndRandomFailure) {
    auto a = generate_keyset();
    auto b = generate_keyset();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->vault_key == b->vault_key);
    EXPECT_FALSE(a->encryption_key == a->vault_key);
    // Declared after the two successful keysets, since from here to the end of the scope calls
    // that need random bytes fail. Both generating and sealing must pass that failure on.
    test::FailingRandom failing;
    EXPECT_EQ(generate_keyset().error(), CryptoError::Random);
    EXPECT_EQ(seal_keyset(keyset, unlock_key, account, 1).error(), CryptoError::Random);
}

TEST_F(KeysetTest, LocalCacheKeyIsBoundToTheAccount) {
    // The derivation is repeatable, so the cache key can be recomputed from the vault key and need
    // not be stored. Another account id gives another key even for the same vault key.
    const Key a = derive_local_cache_key(keyset.vault_key, account);
    EXPECT_TRUE(a == derive_local_cache_key(keyset.vault_key, account));
    EXPECT_FALSE(a == derive_local_cache_key(keyset.vault_key, id_of(0x43)));
    EXPECT_FALSE(a == keyset.vault_key);
}

TEST_F(KeysetTest, ZeroKeysetSecrets) {
    zero_keyset_secrets(keyset);
    EXPECT_TRUE(keyset.vault_key == Key{});
    EXPECT_TRUE(keyset.encryption_key == Key{});
    // The signing key also holds a 64-byte expanded form, and the wipe has to reach that too.
    EXPECT_TRUE(keyset.signing_key.expanded() == SecretArray<64>{});
}

class UnlockTest : public KeysetTest {
  protected:
    // Builds a consistent row, sealed again on each call; tests alter a copy to create one
    // mismatch.
    AccountKeysetRow row() {
        AccountKeysetRow r;
        r.account_id = account;
        r.keyset_version = 3;
        // The version sealed in must equal keyset_version in the row, since opening takes the
        // version from there.
        r.keyset = *seal_keyset(keyset, unlock_key, account, 3);
        r.encryption_public_key = x25519_public_key(keyset.encryption_key);
        r.signing_public_key = keyset.signing_key.public_key();
        return r;
    }
};

TEST_F(UnlockTest, ChecksTheRowsPublicKeys) {
    auto ok = open_account_keyset(row(), unlock_key);
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(same_keys(*ok, keyset));

    AccountKeysetRow enc_bit = row();
    enc_bit.encryption_public_key[31] ^= 0x01;
    AccountKeysetRow sign_bit = row();
    sign_bit.signing_public_key[0] ^= 0x01;
    // The row now claims version 4 while its keyset was sealed as version 3.
    AccountKeysetRow version = row();
    version.keyset_version = 4;
    struct Case {
        const char* name;
        AccountKeysetRow row;
        Key key;
        CryptoError error;
    };
    // The two kinds of error mark two stages. With a wrong key or version the keyset does not open
    // at all, giving WrongPassword. With a changed public key it opens, but its keys do not match
    // those in the row, giving Corrupted.
    const Case cases[] = {
        {"encryption key differs by one bit", enc_bit, unlock_key, CryptoError::Corrupted},
        {"signing key differs", sign_bit, unlock_key, CryptoError::Corrupted},
        {"wrong unlock key", row(), test::filled<32>(1), CryptoError::WrongPassword},
        {"wrong version", version, unlock_key, CryptoError::WrongPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = open_account_keyset(c.row, c.key);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Recovery, KeysAndRecoveryCopy) {
    const RecoveryCode code = test::filled<16>(0x5a);
    // One recovery code and an account id yield two keys: one that seals the recovery copy and one
    // that signs for the recovery login. The checks below show that both are repeatable and that
    // the first depends on the account.
    const RecoveryKeys a = derive_recovery_keys(code, id_of(1));
    const RecoveryKeys again = derive_recovery_keys(code, id_of(1));
    const RecoveryKeys other_account = derive_recovery_keys(code, id_of(2));
    const RecoveryKeys other_code = derive_recovery_keys(test::filled<16>(0x5b), id_of(1));
    EXPECT_TRUE(a.recovery_key == again.recovery_key);
    EXPECT_EQ(a.recovery_login_key.public_key(), again.recovery_login_key.public_key());
    EXPECT_FALSE(a.recovery_key == other_account.recovery_key);
    EXPECT_FALSE(a.recovery_key == a.recovery_login_key.seed());

    Keyset keyset;
    keyset.signing_key = SigningKey::from_seed(test::filled<32>(1));
    keyset.vault_key = test::filled<32>(3);
    // The last argument is the identity epoch; the copy opens again only when the same number is
    // given.
    auto sealed = seal_recovery_keyset(keyset, a.recovery_key, id_of(1), 4);
    ASSERT_TRUE(sealed.has_value());
    auto opened = open_recovery_keyset(*sealed, a.recovery_key, id_of(1), 4);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->vault_key == keyset.vault_key);
    struct Case {
        const char* name;
        std::expected<Keyset, CryptoError> result;
    };
    // The results are computed while the table is built, and the loop merely inspects them. The
    // last row opens the recovery copy as an ordinary keyset, the reverse of the label check on
    // sealed account keysets.
    const Case cases[] = {
        {"another account's code", open_recovery_keyset(*sealed, other_account.recovery_key, id_of(1), 4)},
        {"another code", open_recovery_keyset(*sealed, other_code.recovery_key, id_of(1), 4)},
        {"another identity epoch", open_recovery_keyset(*sealed, a.recovery_key, id_of(1), 5)},
        {"account label", open_keyset(*sealed, a.recovery_key, id_of(1), 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(c.result.error(), CryptoError::WrongPassword);
    }
    // The recovery-login key proves itself over its statement.
    const Transcript statement =
        recovery_login_key_transcript(id_of(1), 4, a.recovery_login_key.public_key());
    const Signature sig = ed25519_sign(a.recovery_login_key, statement);
    EXPECT_TRUE(ed25519_verify(a.recovery_login_key.public_key(), statement, sig).has_value());
}

TEST(AddDeviceLink, TrimsAndFormEncodes) {
    const AccountKey key = test::filled<16>(0);
    const std::string key_text = "C1-000000-00000-00000-00000-00000";
    struct Case {
        const char* name;
        const char* email;
        std::optional<std::string_view> name_value;
        std::string link;
    };
    // Outer white space is trimmed, inner spaces become "+", and other bytes outside the kept set
    // become upper-case percent codes, one per UTF-8 byte. The characters * - . _ stay, while ~
    // turns into %7E. A name that is blank after trimming drops the whole parameter instead of
    // leaving it empty.
    const Case cases[] = {
        {"trimmed e-mail, no name", "  jo ann@example.com\n", std::nullopt,
         "kestrava://add-device?email=jo+ann%40example.com&key=" + key_text},
        {"blank name is left out", "a@b.c", "  \t", "kestrava://add-device?email=a%40b.c&key=" + key_text},
        {"name", "a@b.c", " Jo & Co ", "kestrava://add-device?email=a%40b.c&name=Jo+%26+Co&key=" + key_text},
        {"kept characters and UTF-8", "x*-._~@b", "Zo\xc3\xab",
         "kestrava://add-device?email=x*-._%7E%40b&name=Zo%C3%AB&key=" + key_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(add_device_link(c.email, c.name_value, key).view(), c.link);
    }
}

}  // namespace
}  // namespace kestrava::vault
