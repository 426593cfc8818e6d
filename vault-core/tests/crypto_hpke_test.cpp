// HPKE against RFC 9180 appendix A.2.1, and the key wraps: every transcript field binds.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/hpke_internal.hpp"
#include "crypto_test_util.hpp"
#include "kestrava/vault/crypto/hpke.hpp"

namespace kestrava::vault {
namespace {
using test::hex;
using test::id_of;
using test::to_hex;

// "name: value" lines of the vector file, and its encryption rows.
struct EncryptionRow {
    // The number is parsed because the nonce is computed from it; the other fields stay hex text,
    // as they stand in the file.
    std::uint64_t seq = 0;
    std::string aad, nonce, ct;
};
struct HpkeVector {
    std::map<std::string, std::string> values;
    std::string pt;
    std::vector<EncryptionRow> rows;
};

// Sorts lines by shape: one containing "(pt = " gives the plaintext, one starting with "seq " is
// an encryption row, and "name: value" goes into the map. Anything else is ignored, so headings
// and remarks in the file do no harm.
HpkeVector read_vector() {
    HpkeVector v;
    std::ifstream in(std::string(KESTRAVA_VECTORS_DIR) + "/hpke-base-x25519-sha256-chacha20poly1305.txt");
    // A fatal assertion cannot be used in a function that returns a value. If the file is absent
    // an empty vector comes back, and callers have to notice that themselves.
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        if (auto p = line.find("(pt = "); p != std::string::npos) {
            // Skips the six characters of "(pt = " and reads up to the next white space.
            std::istringstream s(line.substr(p + 6));
            s >> v.pt;
        } else if (line.rfind("seq ", 0) == 0) {
            std::istringstream s(line);
            std::string word;
            EncryptionRow row;
            // Each label is followed by its value, so the fields may come in any order, and
            // unknown words are passed over.
            while (s >> word) {
                if (word == "seq")
                    s >> row.seq;
                else if (word == "aad")
                    s >> row.aad;
                else if (word == "nonce")
                    s >> row.nonce;
                else if (word == "ct")
                    s >> row.ct;
            }
            v.rows.push_back(row);
        } else if (auto colon = line.find(": "); colon != std::string::npos && line.find(' ') > colon) {
            // The first space must come after the colon, which limits names to a single word. In
            // "enc: 12" the colon is at 3 and the space at 4, so the line is kept; a sentence with
            // a colon later on is not. A name that occurs twice keeps its last value.
            v.values[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    return v;
}

TEST(Hpke, Rfc9180BaseX25519Sha256ChaCha20Poly1305) {
    const HpkeVector v = read_vector();
    // These checks stop the test early when the file was not read; otherwise the row access and
    // the map lookups below would run on an empty vector.
    ASSERT_FALSE(v.pt.empty());
    ASSERT_EQ(v.rows.size(), 6u);
    ASSERT_EQ(v.rows[0].seq, 0u);
    const auto& m = v.values;

    // Both key pairs are derived from the input material of the vector, which tests the derivation
    // before anything is built on it.
    const auto eph = detail::hpke_derive_key_pair(hex(m.at("ikmE")));
    EXPECT_EQ(to_hex(eph.private_key.span()), m.at("skEm"));
    EXPECT_EQ(to_hex(eph.public_key), m.at("pkEm"));
    const auto rec = detail::hpke_derive_key_pair(hex(m.at("ikmR")));
    EXPECT_EQ(to_hex(rec.private_key.span()), m.at("skRm"));
    EXPECT_EQ(to_hex(rec.public_key), m.at("pkRm"));

    PublicKey enc{};
    // Passing the ephemeral input material makes the encapsulation repeatable; enc is filled in as
    // an output.
    auto shared = detail::hpke_encap(rec.public_key, hex(m.at("ikmE")), enc);
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(to_hex(enc), m.at("enc"));
    EXPECT_EQ(to_hex(shared->span()), m.at("shared_secret"));
    // The recipient reaches the same secret from its private key and enc alone.
    auto decapped = detail::hpke_decap(rec.private_key, enc);
    ASSERT_TRUE(decapped.has_value());
    EXPECT_TRUE(*decapped == *shared);

    const auto ctx = detail::hpke_key_schedule(*shared, hex(m.at("info")));
    EXPECT_EQ(to_hex(ctx.key.span()), m.at("key"));
    EXPECT_EQ(to_hex(ctx.base_nonce.span()), m.at("base_nonce"));
    // Sequence number 0 leaves the base nonce unchanged under XOR, so the first row must show it
    // as it is.
    EXPECT_EQ(to_hex(ctx.base_nonce.span()), v.rows[0].nonce);

    // The encryptions of the vector, each under base_nonce XOR its sequence number (the wraps
    // themselves only ever use sequence 0).
    const Bytes pt = hex(v.pt);
    for (const auto& row : v.rows) {
        SCOPED_TRACE(row.seq);
        std::array<std::uint8_t, 12> nonce{};
        std::copy_n(ctx.base_nonce.data(), 12, nonce.begin());
        // Places the sequence number big-endian in the last eight of the twelve nonce bytes. For
        // 256, i = 0 leaves nonce[11] alone and i = 1 flips the lowest bit of nonce[10].
        for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<std::uint8_t>(row.seq >> (8 * i));
        EXPECT_EQ(to_hex(nonce), row.nonce);
        const Bytes aad = hex(row.aad);
        Bytes ct(pt.size() + 16);
        // Calls libsodium directly with the scheduled key, so the key schedule is tested apart
        // from the seal function. The ciphertext buffer has 16 extra bytes for the tag.
        crypto_aead_chacha20poly1305_ietf_encrypt(ct.data(), nullptr, pt.data(), pt.size(), aad.data(),
                                                  aad.size(), nullptr, nonce.data(), ctx.key.data());
        EXPECT_EQ(to_hex(ct), row.ct);
    }

    // The whole seal with the ephemeral key derived from the vector's input opens again with the
    // recipient's key.
    auto sealed = detail::hpke_seal_with_ephemeral(rec.public_key, hex(m.at("info")), {}, pt, eph);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(to_hex(sealed->enc), m.at("enc"));
    auto opened = hpke_open(rec.private_key, hex(m.at("info")), sealed->enc, sealed->ciphertext);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(to_hex(*opened), v.pt);
}

// The seal and open used by the wraps, run on the vector's keys: the single-shot API uses one
// context per message, so only the sequence-0 encryption is theirs to reproduce.
TEST(Hpke, SealAndOpenReproduceTheVectorsFirstEncryption) {
    const HpkeVector v = read_vector();
    const auto& m = v.values;
    // Takes the keys straight from the vector, so a fault in key derivation cannot affect this
    // test.
    detail::HpkeKeyPair ephemeral;
    ephemeral.private_key = test::secret_hex<32>(m.at("skEm"));
    ephemeral.public_key = test::hex_array<32>(m.at("pkEm"));
    const PublicKey recipient = test::hex_array<32>(m.at("pkRm"));
    const Key recipient_private = test::secret_hex<32>(m.at("skRm"));
    const Bytes info = hex(m.at("info"));
    const Bytes pt = hex(v.pt);

    std::size_t checked = 0;
    for (const auto& row : v.rows) {
        if (row.seq != 0) continue;
        ++checked;
        const Bytes aad = hex(row.aad);
        auto sealed = detail::hpke_seal_with_ephemeral(recipient, info, aad, pt, ephemeral);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_EQ(to_hex(sealed->enc), m.at("enc"));
        EXPECT_EQ(to_hex(sealed->ciphertext), row.ct);

        auto opened = detail::hpke_open_with_aad(recipient_private, info, aad,
                                                 test::hex_array<32>(m.at("enc")), hex(row.ct));
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(to_hex(*opened), v.pt);
        // The same open with the recipient's public key given rather than derived.
        auto given = detail::hpke_open_with_aad(recipient_private, recipient, info, aad,
                                                test::hex_array<32>(m.at("enc")), hex(row.ct));
        ASSERT_TRUE(given.has_value());
        EXPECT_EQ(to_hex(*given), v.pt);
    }
    // Without this count the test would pass with nothing checked if the file had no row for
    // sequence 0.
    EXPECT_EQ(checked, 1u);
}

// Holds one recipient and one item key of epoch 7. recipient_public is computed from
// recipient_private during member initialisation, so the private key must stay declared first.
class Wraps : public ::testing::Test {
  protected:
    Key recipient_private = test::filled<32>(0x11);
    PublicKey recipient_public = x25519_public_key(recipient_private);
    ItemKey item_key{test::filled<32>(0x22), 7};
};

TEST_F(Wraps, ItemKeyUnwrapsOnlyForItsTranscript) {
    const Grantee grantee{GranteeKind::Group, id_of(5)};
    auto wrapped = wrap_item_key(item_key, id_of(1), grantee, 3, recipient_public);
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(wrapped->size(), kWrappedKeySize);
    // The caller supplies the item key epoch, and it comes back in the result. The wrapped
    // plaintext is a bare 32-byte key, so the epoch is protected by the transcript and not carried
    // in the ciphertext.
    auto ok = unwrap_item_key(recipient_private, id_of(1), 7, grantee, 3, *wrapped);
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(ok->key == item_key.key);
    EXPECT_EQ(ok->epoch, 7u);

    struct Case {
        const char* name;
        Key own;
        IdBytes item;
        std::uint64_t item_epoch;
        Grantee grantee;
        std::uint64_t grantee_epoch;
    };
    // One argument differs per row. The kind row keeps id 5 but changes Group to Space, so a group
    // and a space that happen to share an id cannot open each other's wraps. The last row has all
    // fields right but the wrong private key.
    const Case cases[] = {
        {"item id", recipient_private, id_of(2), 7, grantee, 3},
        {"item key epoch", recipient_private, id_of(1), 8, grantee, 3},
        {"grantee kind team to org", recipient_private, id_of(1), 7, {GranteeKind::Space, id_of(5)}, 3},
        {"grantee id", recipient_private, id_of(1), 7, {GranteeKind::Group, id_of(6)}, 3},
        {"grantee key epoch", recipient_private, id_of(1), 7, grantee, 4},
        {"recipient", test::filled<32>(0x12), id_of(1), 7, grantee, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = unwrap_item_key(c.own, c.item, c.item_epoch, c.grantee, c.grantee_epoch, *wrapped);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), CryptoError::Corrupted);
    }
    // The first 32 bytes are the ephemeral public key and the rest is ciphertext with its tag.
    // Damage to the former changes the derived secret, damage to the latter fails authentication,
    // and both end in the same error.
    for (std::size_t i = 0; i < wrapped->size(); ++i) {
        Bytes damaged = *wrapped;
        damaged[i] ^= 0x40;
        auto r = unwrap_item_key(recipient_private, id_of(1), 7, grantee, 3, damaged);
        ASSERT_FALSE(r.has_value()) << "byte " << i;
        EXPECT_EQ(r.error(), CryptoError::Corrupted);
    }
}

TEST_F(Wraps, ItemKeyOpenedWithTheGivenPublicKeyOnlyWhenItIsTheRecipients) {
    const Grantee grantee{GranteeKind::User, id_of(5)};
    auto wrapped = wrap_item_key(item_key, id_of(1), grantee, 3, recipient_public);
    ASSERT_TRUE(wrapped.has_value());
    // This overload takes the recipient's public key from the caller instead of deriving it from
    // the private one.
    auto ok = unwrap_item_key(recipient_private, recipient_public, id_of(1), 7, grantee, 3, *wrapped);
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(ok->key == item_key.key);
    EXPECT_EQ(ok->epoch, 7u);
    // HPKE mixes the recipient's public key into the shared secret, so a key that does not belong
    // to the private one leads to a refusal and not to a wrong item key.
    const PublicKey other = x25519_public_key(test::filled<32>(0x12));
    auto r = unwrap_item_key(recipient_private, other, id_of(1), 7, grantee, 3, *wrapped);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CryptoError::Corrupted);
}

TEST_F(Wraps, GroupAndSpaceKeysBindTheirTranscripts) {
    const Member member{MemberKind::User, id_of(4)};
    // The arguments name the group, the member who receives the key and that member's own key
    // epoch; the group key epoch comes from item_key and is 7.
    auto group = wrap_group_key(item_key, id_of(1), member, 2, recipient_public);
    ASSERT_TRUE(group.has_value());
    EXPECT_TRUE(unwrap_group_key(recipient_private, id_of(1), 7, member, 2, *group).has_value());
    auto space = wrap_space_key(item_key, id_of(1), id_of(4), 2, recipient_public);
    ASSERT_TRUE(space.has_value());
    EXPECT_TRUE(unwrap_space_key(recipient_private, id_of(1), 7, id_of(4), 2, *space).has_value());

    struct Case {
        const char* name;
        std::expected<EpochKey, CryptoError> result;
    };
    // All results are computed before the loop starts. The row that opens a group wrap as a space
    // wrap passes the same ids and epochs, so what separates the two is the kind of transcript
    // alone.
    const Case cases[] = {
        {"group id", unwrap_group_key(recipient_private, id_of(2), 7, member, 2, *group)},
        {"group epoch", unwrap_group_key(recipient_private, id_of(1), 6, member, 2, *group)},
        {"member kind",
         unwrap_group_key(recipient_private, id_of(1), 7, {MemberKind::Space, id_of(4)}, 2, *group)},
        {"member id",
         unwrap_group_key(recipient_private, id_of(1), 7, {MemberKind::User, id_of(3)}, 2, *group)},
        {"member epoch", unwrap_group_key(recipient_private, id_of(1), 7, member, 1, *group)},
        {"group wrap as space", unwrap_space_key(recipient_private, id_of(1), 7, id_of(4), 2, *group)},
        {"space id", unwrap_space_key(recipient_private, id_of(2), 7, id_of(4), 2, *space)},
        {"space epoch", unwrap_space_key(recipient_private, id_of(1), 8, id_of(4), 2, *space)},
        {"user id", unwrap_space_key(recipient_private, id_of(1), 7, id_of(5), 2, *space)},
        {"user epoch", unwrap_space_key(recipient_private, id_of(1), 7, id_of(4), 3, *space)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(c.result.error(), CryptoError::Corrupted);
    }
}

TEST_F(Wraps, ShapeAndRecipientFailures) {
    // 0 and 31 bytes are too short for the 32-byte ephemeral key; 32 bytes hold the key but leave
    // no ciphertext.
    for (std::size_t n : {0, 31, 32}) {
        SCOPED_TRACE(n);
        const Bytes wrapped(n, 1);
        EXPECT_EQ(split_wrapped_key(wrapped).error(), CryptoError::Corrupted);
        EXPECT_EQ(unwrap_space_key(recipient_private, id_of(1), 1, id_of(2), 1, wrapped).error(),
                  CryptoError::Corrupted);
    }
    // Another sender's plaintext of the wrong length is refused after opening.
    const Transcript info = space_key_transcript(id_of(1), 1, id_of(2), 1);
    for (std::size_t n : {31, 33}) {
        SCOPED_TRACE(n);
        // The transcript and recipient are right, so opening succeeds and the length check on the
        // plaintext has to refuse 31 and 33 bytes.
        auto sealed = hpke_seal(recipient_public, info, Bytes(n, 9));
        ASSERT_TRUE(sealed.has_value());
        const Bytes wrapped = concat_parts({sealed->enc, sealed->ciphertext});
        EXPECT_EQ(unwrap_space_key(recipient_private, id_of(1), 1, id_of(2), 1, wrapped).error(),
                  CryptoError::Corrupted);
    }
    EXPECT_EQ(hpke_seal(PublicKey{}, info, Bytes(32, 1)).error(), CryptoError::Corrupted);
    // Placed last because the seals above need random bytes for their ephemeral keys, and such
    // calls fail while this object exists.
    test::FailingRandom failing;
    EXPECT_EQ(wrap_space_key(item_key, id_of(1), id_of(2), 1, recipient_public).error(), CryptoError::Random);
}

TEST_F(Wraps, TwoWrapsDifferAndBothOpen) {
    const Grantee grantee{GranteeKind::User, id_of(5)};
    auto a = wrap_item_key(item_key, id_of(1), grantee, 1, recipient_public);
    auto b = wrap_item_key(item_key, id_of(1), grantee, 1, recipient_public);
    ASSERT_TRUE(a && b);
    // The leading 32 bytes are the ephemeral public key. It is drawn anew for each wrap, so equal
    // inputs still give different output, and equal wraps cannot be expected when comparing stored
    // ones.
    EXPECT_NE(Bytes(a->begin(), a->begin() + 32), Bytes(b->begin(), b->begin() + 32));
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(unwrap_item_key(recipient_private, id_of(1), 7, grantee, 1, *a).has_value());
    EXPECT_TRUE(unwrap_item_key(recipient_private, id_of(1), 7, grantee, 1, *b).has_value());
}

}  // namespace
}  // namespace kestrava::vault
