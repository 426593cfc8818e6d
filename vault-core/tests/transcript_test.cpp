// Transcript bytes are shared with the service: check exact encodings and sizes.
#include "kestrava/vault/transcript/transcript.hpp"

#include <gtest/gtest.h>

#include "crypto_test_util.hpp"

namespace kestrava::vault {
namespace {
using test::hex;
using test::id_of;
using test::to_hex;

// Pins every byte. Each part is a four-byte big-endian length and then its content: 4 + 18 for the
// label, 4 + 16 for the account and 4 + 8 for the number make 54.
TEST(Transcript, KeysetTranscriptOfZeroAccountIsExact) {
    Transcript t = keyset_transcript(IdBytes{}, 1);
    Bytes expected = hex("00000012");
    for (char c : std::string_view("kestrava/keyset/v1")) expected.push_back(static_cast<std::uint8_t>(c));
    Bytes rest =
        hex("00000010"
            "00000000000000000000000000000000"
            "00000008"
            "0000000000000001");
    expected.insert(expected.end(), rest.begin(), rest.end());
    ASSERT_EQ(t.size(), 54u);
    EXPECT_EQ(t, expected);
}

// A number is a part like the others, with a length of 8 in front of its big-endian bytes. An
// empty text still writes its four zero bytes, so leaving a part out and passing an empty one give
// different transcripts.
TEST(Transcript, EncodesPartsWithBigEndianLengths) {
    Transcript t;
    transcript_append_u64(t, 0x0102030405060708ull);
    transcript_append(t, std::string_view(""));
    transcript_append(t, std::string_view("ab"));
    EXPECT_EQ(to_hex(t),
              "00000008"
              "0102030405060708"
              "00000000"
              "00000002"
              "6162");
}

TEST(Transcript, FixedTranscriptSizes) {
    PublicKey k{};
    struct Case {
        const char* name;
        Transcript t;
        std::size_t size;
    };
    // Behind the label, an id takes 4 + 16 = 20 bytes, a number 4 + 8 = 12 and a public key 4 + 32
    // = 36. The space key transcript is thus 4 + 19 + 20 + 12 + 20 + 12 = 87, and the identity one
    // 4 + 20 + 20 + 12 + 36 + 36 = 128. A part added or dropped changes the sum.
    const Case cases[] = {
        {"keyset", keyset_transcript(id_of(1), 7), 54},
        {"keyset recovery", keyset_recovery_transcript(id_of(1), 7), 4 + 27 + 20 + 12},
        {"space key", space_key_transcript(id_of(1), 2, id_of(3), 4), 87},
        {"identity", identity_transcript(id_of(1), 1, k, k), 128},
        {"safety code", safety_code_transcript(id_of(1), k, k), 119},
        {"item", item_transcript(id_of(1), 1, 2), 4 + 16 + 20 + 24},
        {"login key", login_key_transcript(id_of(1), 1, k), 4 + 21 + 20 + 12 + 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.t.size(), c.size);
    }
}

TEST(Transcript, EmptyTextIsWrittenAsZeroLength) {
    Transcript t = reauth_transcript("", id_of(1), id_of(2));
    // label part, then an empty part of four zero bytes, then the two ids.
    const std::size_t label_end = 4 + label::kReauth.size();
    ASSERT_EQ(t.size(), label_end + 4 + 20 + 20);
    // These eight bytes are the zero length of the empty text followed by the length 16 of the
    // first id, which shows that nothing lies between them.
    EXPECT_EQ(to_hex(std::span(t).subspan(label_end, 8)), "0000000000000010");
}

TEST(Transcript, HolderWords) {
    struct Case {
        const char* name;
        Transcript t;
        const char* expected_hex;
    };
    // The id is the same throughout, so the transcripts differ just in the word in front of it.
    // That word is part of the shared bytes and is not the enumerator's name: Group gives a
    // four-byte word and Space a three-byte one. Space must give the same word as grantee and as
    // member.
    const IdBytes id = id_of(0xab);
    Transcript user, team, org_grantee, org_member;
    append_grantee(user, GranteeKind::User, id);
    append_grantee(team, GranteeKind::Group, id);
    append_grantee(org_grantee, GranteeKind::Space, id);
    append_member(org_member, MemberKind::Space, id);
    const Case cases[] = {
        {"user", user, "0000000475736572"},
        {"group grantee", team, "000000047465616d"},
        {"space grantee", org_grantee, "000000036f7267"},
        {"space member", org_member, "000000036f7267"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string h = to_hex(c.t);
        // The last 40 hex digits are the id part, 4 length bytes and 16 id bytes. What stands
        // before them is the holder word with its length.
        EXPECT_EQ(h.substr(0, h.size() - 40), c.expected_hex);
        EXPECT_EQ(h.substr(h.size() - 40), "00000010" + to_hex(id));
    }
}

TEST(Transcript, RecoveryProofCarriesDeviceOnlyWhenComplete) {
    PublicKey pk;
    pk.fill(9);
    const Transcript start = recovery_proof_transcript("c", id_of(1), RecoveryStep::Start, id_of(2), pk);
    const Transcript keyset = recovery_proof_transcript("c", id_of(1), RecoveryStep::Keyset, id_of(2), pk);
    const Transcript complete =
        recovery_proof_transcript("c", id_of(1), RecoveryStep::Complete, id_of(2), pk);
    // The parts common to all steps: the label, the one-letter text as 4 + 1 bytes, and the first
    // id as 20.
    const std::size_t base = 4 + label::kRecoveryProof.size() + 5 + 20;
    // The step is written as a word of 5, 6 or 8 bytes. The device id and key are passed in each
    // call, but they add their 20 + 36 bytes just for Complete; the other two steps leave them
    // out.
    EXPECT_EQ(start.size(), base + 4 + 5);
    EXPECT_EQ(keyset.size(), base + 4 + 6);
    EXPECT_EQ(complete.size(), base + 4 + 8 + 20 + 36);
    EXPECT_NE(start, keyset);
}

TEST(Transcript, KdfInfoHasNoLengthPrefix) {
    const Bytes info = kdf_info(label::kLogin, id_of(5));
    // 17 label bytes and 16 id bytes follow each other directly. With length prefixes, as in a
    // transcript, this would be 41.
    ASSERT_EQ(info.size(), 33u);
    EXPECT_EQ(std::string(info.begin(), info.begin() + 17), "kestrava/login/v1");
    EXPECT_EQ(info.back(), 5);
}

TEST(Transcript, LabelLengthsMatchTheirTable) {
    struct Case {
        std::string_view label;
        std::size_t size;
    };
    // A label's length enters the size of each transcript that starts with it, so a changed length
    // here also moves the sums in the size tests above. The texts themselves are not compared.
    const Case cases[] = {
        {label::kItem, 16},
        {label::kItemConflict, 25},
        {label::kRecord, 18},
        {label::kKeyset, 18},
        {label::kKeysetRecovery, 27},
        {label::kItemKey, 20},
        {label::kGroupKey, 20},
        {label::kSpaceKey, 19},
        {label::kItemAccess, 23},
        {label::kItemVersion, 24},
        {label::kItemConflictVersion, 33},
        {label::kGroupKeyGrant, 26},
        {label::kSpaceKeyGrant, 25},
        {label::kGroupPublicKey, 27},
        {label::kSpacePublicKey, 26},
        {label::kIdentity, 20},
        {label::kSafetyCode, 23},
        {label::kLoginKey, 21},
        {label::kRecoveryLoginKey, 30},
        {label::kLoginProof, 23},
        {label::kReauth, 18},
        {label::kDeviceSession, 26},
        {label::kRecoveryProof, 26},
        {label::kSpaceInvitation, 26},
        {label::kBackupInvitation, 29},
        {label::kAccountUnlock, 26},
        {label::kLogin, 17},
        {label::kRecoveryKey, 24},
        {label::kRecoveryLogin, 26},
        {label::kLocalCache, 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.label.size(), c.size);
    }
}

TEST(Transcript, ConcatPartsJoinsWithoutSeparators) {
    const Bytes a = hex("0102"), b = hex("03"), c{}, d = hex("0405");
    // The empty part leaves no trace, and the result does not show where one part ends and the
    // next begins. The secret variant joins in the same way but returns SecretBytes.
    EXPECT_EQ(to_hex(concat_parts({a, b, c, d})), "0102030405");
    const SecretBytes s = concat_secret_parts({a, d});
    EXPECT_EQ(to_hex(s), "01020405");
}

// The digest covers the given bytes alone, with no label or length in front, so it must equal the
// published value for the plain message.
TEST(Transcript, WrappedKeyDigestIsSha256) {
    // SHA-256("abc"), FIPS 180-2.
    EXPECT_EQ(to_hex(wrapped_key_digest(test::bytes_of("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace kestrava::vault
