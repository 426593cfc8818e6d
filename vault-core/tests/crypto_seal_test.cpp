// Sealing and opening: padding sizes, refusal of any changed byte or field, random failures.
#include <gtest/gtest.h>

#include <string>

#include "crypto_test_util.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault {
namespace {
using test::bytes_of;
using test::id_of;

// Seals data, opens it again and checks that anything other than the exact blob, key and described
// fields is refused. Items go through seal_item, which pads them to whole blocks of 512 bytes;
// records go through seal_record, which keeps their length; aead_seal is also tested directly. An
// opener must be given the same id, version and key as the sealer, and a mismatch reports
// Corrupted without telling which one differed. The last tests cover the random source that nonces
// and new keys depend on.
ItemKey item_key(std::uint8_t fill, std::uint64_t epoch) {
    return ItemKey{test::filled<32>(fill), epoch};
}

TEST(Seal, ItemPaddingSizes) {
    struct Case {
        const char* name;
        std::size_t plaintext;
        std::size_t padded;
    };
    const Case cases[] = {
        {"empty", 0, 512},  {"one", 1, 512}, {"block", 512, 512}, {"block plus one", 513, 1024},
        {"600", 600, 1024},
    };
    const ItemKey key = item_key(1, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json(c.plaintext, '{');
        auto blob = seal_item(key, id_of(7), 2, bytes_of(json));
        ASSERT_TRUE(blob.has_value());
        // The stored size reveals only the number of blocks: 1 and 512 bytes both give 512 padded
        // bytes, while 513 gives 1024. Empty input still takes one full block.
        EXPECT_EQ(blob->size(), kNonceSize + c.padded + kTagSize);
        auto opened = open_item(key, id_of(7), 2, *blob);
        ASSERT_TRUE(opened.has_value());
        ASSERT_EQ(opened->size(), c.padded);
        const std::string text(opened->begin(), opened->end());
        // Opening does not strip the padding. One byte comes back as that byte and 511 spaces,
        // which JSON allows after a value.
        EXPECT_EQ(text, json + std::string(c.padded - c.plaintext, ' '));
    }
}

TEST(Seal, RecordsAreNotPadded) {
    Keyset keyset;
    keyset.vault_key = test::filled<32>(4);
    auto blob = seal_record(keyset, id_of(1), "security", 3, bytes_of("0123456789"));
    ASSERT_TRUE(blob.has_value());
    // Ten bytes of text plus 40 bytes for nonce and tag.
    EXPECT_EQ(blob->size(), 50u);
    auto opened = open_record(keyset, id_of(1), "security", 3, *blob);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "0123456789");
}

TEST(Seal, OpenRefusesAnyChangedTranscriptField) {
    const ItemKey key = item_key(1, 5);
    const IdBytes item = id_of(7);
    auto blob = seal_item(key, item, 9, bytes_of("{\"a\":1}"));
    ASSERT_TRUE(blob.has_value());
    IdBytes other_item = item;
    other_item[15] ^= 1;
    struct Case {
        const char* name;
        ItemKey key;
        IdBytes item;
        std::uint64_t version;
        bool conflict;
    };
    // Each case departs from the sealing call in one respect. The epoch case keeps the key bytes
    // and changes only the number, so the epoch itself must be authenticated; the label case
    // passes identical values but opens them as a conflict.
    const Case cases[] = {
        {"item id", key, other_item, 9, false},
        {"version", key, item, 10, false},
        {"key epoch", item_key(1, 6), item, 9, false},
        {"key", item_key(2, 5), item, 9, false},
        {"label", key, item, 9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = c.conflict ? open_conflict(c.key, c.item, c.version, *blob)
                                 : open_item(c.key, c.item, c.version, *blob);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), CryptoError::Corrupted);
    }
    // Shows that the unchanged values still open the blob, so the refusals above come from the
    // changes.
    EXPECT_TRUE(open_item(key, item, 9, *blob).has_value());
}

TEST(Seal, RecordOpenRefusesChangedFields) {
    Keyset keyset;
    keyset.vault_key = test::filled<32>(4);
    auto blob = seal_record(keyset, id_of(1), "security", 3, bytes_of("x"));
    ASSERT_TRUE(blob.has_value());
    struct Case {
        const char* name;
        IdBytes account;
        const char* record;
        std::uint64_t version;
    };
    const Case cases[] = {
        {"account", id_of(2), "security", 3},
        {"name", id_of(1), "securitz", 3},
        {"version", id_of(1), "security", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = open_record(keyset, c.account, c.record, c.version, *blob);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), CryptoError::Corrupted);
    }
}

TEST(Seal, EveryFlippedByteIsRefused) {
    const ItemKey key = item_key(3, 1);
    auto blob = seal_item(key, id_of(1), 1, bytes_of("{}"));
    ASSERT_TRUE(blob.has_value());
    for (std::size_t i = 0; i < blob->size(); ++i) {
        // A new copy each round keeps the damage to one bit. The loop runs through nonce, padded
        // ciphertext and tag, so no part of the blob may go unchecked.
        Bytes damaged = *blob;
        damaged[i] ^= 0x01;
        auto opened = open_item(key, id_of(1), 1, damaged);
        ASSERT_FALSE(opened.has_value()) << "byte " << i;
        EXPECT_EQ(opened.error(), CryptoError::Corrupted);
    }
}

TEST(Seal, ShortBlobsAreCorrupted) {
    const ItemKey key = item_key(3, 1);
    // The lengths stop around the nonce's end at 24 and at 39, one byte less than nonce and tag
    // need with no ciphertext at all.
    for (std::size_t n : {0, 1, 23, 24, 24 + 15}) {
        SCOPED_TRACE(n);
        const Bytes blob(n, 0);
        auto opened = open_item(key, id_of(1), 1, blob);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), CryptoError::Corrupted);
    }
}

TEST(Seal, EachSealDrawsAFreshNonce) {
    const Key key = test::filled<32>(8);
    auto a = aead_seal(key, bytes_of("ad"), bytes_of("same"));
    auto b = aead_seal(key, bytes_of("ad"), bytes_of("same"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->ciphertext, b->ciphertext);
    auto opened = aead_open(key, bytes_of("ad"), *a);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "same");
    // The associated data is not part of the sealed result, so the caller must supply it again;
    // here it differs by one letter.
    auto wrong_ad = aead_open(key, bytes_of("ae"), *a);
    ASSERT_FALSE(wrong_ad.has_value());
    EXPECT_EQ(wrong_ad.error(), CryptoError::Corrupted);
}

TEST(Seal, RandomFailureSealsNothing) {
    // Stays in force until the test ends. Each call below must pass the failure on as Random;
    // sealing with an unfilled nonce could repeat one under the same key.
    test::FailingRandom failing;
    const Key key = test::filled<32>(8);
    auto sealed = aead_seal(key, {}, bytes_of("secret"));
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), CryptoError::Random);
    auto item = seal_item(item_key(1, 1), id_of(1), 1, bytes_of("{}"));
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error(), CryptoError::Random);
    auto fresh = new_epoch_key(4);
    ASSERT_FALSE(fresh.has_value());
    EXPECT_EQ(fresh.error(), CryptoError::Random);
}

TEST(Seal, FreshKeysDiffer) {
    auto a = random_key();
    auto b = new_epoch_key(12);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(*a == b->key);
    EXPECT_EQ(b->epoch, 12u);
}

}  // namespace
}  // namespace kestrava::vault
