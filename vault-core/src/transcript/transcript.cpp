// Transcript encoding and the builder of every transcript kind.
#include "kestrava/vault/transcript/transcript.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace kestrava::vault {
namespace {

// Builds the byte strings that tie ids, versions, keys and words to a label. Every transcript
// begins with its label and then takes its fields in a fixed order, each as a 4-byte big-endian
// length followed by the bytes. Because of the lengths, "ab","c" and "a","bc" give different
// transcripts. Labels, enum words and field order are all part of the result, so changing one
// changes every transcript that contains it. Sizes passed to start only steer the reservation.
constexpr std::size_t part(std::size_t n) {
    return 4 + n;
}
// Encoded sizes, length prefix included: 12 bytes for a number, 20 for an id, 36 for a key or
// digest.
constexpr std::size_t kU64 = part(8);
constexpr std::size_t kId = part(16);
constexpr std::size_t k32 = part(32);

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Transcript start(std::string_view label, std::size_t rest_size) {
    Transcript t;
    t.reserve(part(label.size()) + rest_size);
    transcript_append(t, label);
    return t;
}

// Reserve only a guess for transcripts with text parts.
Transcript start_variable(std::string_view label) {
    // Enough, for example, for the 128 bytes that item_version_transcript adds after the label for
    // a "user" owner.
    return start(label, 160);
}

}  // namespace

// The words need not match the enumerators: Group is "team" and Space is "org". They must stay
// distinct, because only the word separates equal ids of different kinds.
std::string_view grantee_word(GranteeKind kind) noexcept {
    switch (kind) {
        case GranteeKind::User:
            return "user";
        case GranteeKind::Group:
            return "team";
        case GranteeKind::Space:
            return "org";
    }
    // Reached only for a value outside the enumeration; it then encodes exactly like User.
    return "user";
}

// Gives the same words as grantee_word for the kinds both have, so a user or a space encodes alike
// in either role.
std::string_view member_word(MemberKind kind) noexcept {
    switch (kind) {
        case MemberKind::User:
            return "user";
        case MemberKind::Space:
            return "org";
    }
    return "user";
}

std::string_view share_level_word(ShareLevel level) noexcept {
    switch (level) {
        case ShareLevel::View:
            return "view";
        case ShareLevel::Edit:
            return "edit";
        case ShareLevel::Manage:
            return "manage";
    }
    return "view";
}

std::string_view space_role_word(SpaceRole role) noexcept {
    switch (role) {
        case SpaceRole::Member:
            return "member";
        case SpaceRole::Admin:
            return "admin";
        case SpaceRole::Owner:
            return "owner";
    }
    return "member";
}

std::string_view recovery_step_word(RecoveryStep step) noexcept {
    switch (step) {
        case RecoveryStep::Start:
            return "start";
        case RecoveryStep::Keyset:
            return "keyset";
        case RecoveryStep::Complete:
            return "complete";
    }
    return "start";
}

// Appends one field. `bytes` must not point into `t`, because inserting the length can move its
// storage. An empty field still adds four zero bytes, so it differs from a missing one.
Transcript& transcript_append(Transcript& t, std::span<const std::uint8_t> bytes) {
    // A longer size would lose its high bits in the 4-byte prefix: 4 GiB plus 5 would be written
    // as 5. Ending the process keeps a false length out of the transcript.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        std::fputs("kestrava: fields are smaller than 4 GiB\n", stderr);
        std::abort();
    }
    const auto n = static_cast<std::uint32_t>(bytes.size());
    // Most significant byte first, whatever the processor's byte order: 300 gives 00 00 01 2C.
    const std::uint8_t len[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    t.insert(t.end(), len, len + 4);
    t.insert(t.end(), bytes.begin(), bytes.end());
    return t;
}

Transcript& transcript_append(Transcript& t, std::string_view text) {
    return transcript_append(t, as_bytes(text));
}

// Fills eight bytes from the last one back and appends them as a field. 258 gives 00 00 00 08,
// then six zero bytes and 01 02: 12 bytes, as kU64 counts.
Transcript& transcript_append_u64(Transcript& t, std::uint64_t value) {
    std::uint8_t be[8];
    for (int i = 7; i >= 0; --i) {
        be[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
    return transcript_append(t, std::span<const std::uint8_t>(be, 8));
}

// Writes two fields, the kind's word and then the id: 8 + 20 = 28 bytes for a user, 7 + 20 = 27
// for a space.
Transcript& append_grantee(Transcript& t, GranteeKind kind, const IdBytes& id) {
    transcript_append(t, grantee_word(kind));
    return transcript_append(t, id);
}

Transcript& append_member(Transcript& t, MemberKind kind, const IdBytes& id) {
    transcript_append(t, member_word(kind));
    return transcript_append(t, id);
}

namespace {
// Joins the parts with no lengths between them, so "ab","c" and "a","bc" give the same bytes; the
// boundaries must be known by other means. The total is counted first so that one reservation is
// enough.
template <typename Out>
Out concat_into(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::size_t total = 0;
    for (auto p : parts) total += p.size();
    Out out;
    out.reserve(total);
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
}  // namespace

Bytes concat_parts(std::initializer_list<std::span<const std::uint8_t>> parts) {
    return concat_into<Bytes>(parts);
}

SecretBytes concat_secret_parts(std::initializer_list<std::span<const std::uint8_t>> parts) {
    return concat_into<SecretBytes>(parts);
}

Digest wrapped_key_digest(std::span<const std::uint8_t> wrapped_key) noexcept {
    return sha256(wrapped_key);
}

// The label has no length before it. The id comes last and has a fixed size, so the end of the
// label is still determined.
Bytes kdf_info(std::string_view label, const IdBytes& account_id) {
    return concat_parts({as_bytes(label), account_id});
}

namespace {
// `a` goes in before `b`, and both are plain integers, so swapped arguments compile and yield
// another transcript.
Transcript id_version_epoch(std::string_view label, const IdBytes& id, std::uint64_t a, std::uint64_t b) {
    Transcript t = start(label, kId + 2 * kU64);
    transcript_append(t, id);
    transcript_append_u64(t, a);
    transcript_append_u64(t, b);
    return t;
}
Transcript id_version(std::string_view label, const IdBytes& id, std::uint64_t v) {
    Transcript t = start(label, kId + kU64);
    transcript_append(t, id);
    transcript_append_u64(t, v);
    return t;
}
Transcript id_version_key(std::string_view label, const IdBytes& id, std::uint64_t v, const PublicKey& key) {
    Transcript t = start(label, kId + kU64 + k32);
    transcript_append(t, id);
    transcript_append_u64(t, v);
    transcript_append(t, key);
    return t;
}
}  // namespace

Transcript item_transcript(const IdBytes& item_id, std::uint64_t version, std::uint64_t key_epoch) {
    return id_version_epoch(label::kItem, item_id, version, key_epoch);
}

// Has the fields of item_transcript in the same order; for equal arguments only the label can tell
// the two apart.
Transcript item_conflict_transcript(const IdBytes& item_id, std::uint64_t version, std::uint64_t key_epoch) {
    return id_version_epoch(label::kItemConflict, item_id, version, key_epoch);
}

// The name varies in length and sits between two fixed fields; its prefix marks where the version
// begins.
Transcript record_transcript(const IdBytes& account_id, std::string_view name, std::uint64_t version) {
    Transcript t = start(label::kRecord, kId + part(name.size()) + kU64);
    transcript_append(t, account_id);
    transcript_append(t, name);
    transcript_append_u64(t, version);
    return t;
}

Transcript keyset_transcript(const IdBytes& account_id, std::uint64_t keyset_version) {
    return id_version(label::kKeyset, account_id, keyset_version);
}

Transcript keyset_recovery_transcript(const IdBytes& account_id, std::uint64_t identity_epoch) {
    return id_version(label::kKeysetRecovery, account_id, identity_epoch);
}

// Each epoch follows the party it belongs to. The reservation is exact: for a user 20 + 12 + 8 +
// 20 + 12 = 72 bytes after the label.
Transcript item_key_transcript(const IdBytes& item_id, std::uint64_t item_key_epoch, const Grantee& grantee,
                               std::uint64_t grantee_key_epoch) {
    Transcript t = start(label::kItemKey, kId + kU64 + part(grantee_word(grantee.kind).size()) + kId + kU64);
    transcript_append(t, item_id);
    transcript_append_u64(t, item_key_epoch);
    append_grantee(t, grantee.kind, grantee.id);
    transcript_append_u64(t, grantee_key_epoch);
    return t;
}

Transcript group_key_transcript(const IdBytes& group_id, std::uint64_t group_key_epoch, const Member& member,
                                std::uint64_t member_key_epoch) {
    Transcript t = start(label::kGroupKey, kId + kU64 + part(member_word(member.kind).size()) + kId + kU64);
    transcript_append(t, group_id);
    transcript_append_u64(t, group_key_epoch);
    append_member(t, member.kind, member.id);
    transcript_append_u64(t, member_key_epoch);
    return t;
}

// No kind word is written, since the holder here is always a user id. That leaves 2 * 20 + 2 * 12
// = 64 bytes after the label.
Transcript space_key_transcript(const IdBytes& space_id, std::uint64_t space_key_epoch,
                                const IdBytes& user_id, std::uint64_t user_key_epoch) {
    Transcript t = start(label::kSpaceKey, 2 * kId + 2 * kU64);
    transcript_append(t, space_id);
    transcript_append_u64(t, space_key_epoch);
    transcript_append(t, user_id);
    transcript_append_u64(t, user_key_epoch);
    return t;
}

// The wrapped key enters through its digest alone. `permission_word` is written as given, with no
// check against the words of share_level_word.
Transcript item_access_transcript(const IdBytes& item_id, const Grantee& grantee,
                                  std::string_view permission_word, std::uint64_t item_key_epoch,
                                  std::uint64_t grantee_key_epoch, const Digest& wrapped_key_digest,
                                  const IdBytes& granter_id) {
    Transcript t = start_variable(label::kItemAccess);
    transcript_append(t, item_id);
    append_grantee(t, grantee.kind, grantee.id);
    transcript_append(t, permission_word);
    transcript_append_u64(t, item_key_epoch);
    transcript_append_u64(t, grantee_key_epoch);
    transcript_append(t, wrapped_key_digest);
    transcript_append(t, granter_id);
    return t;
}

// The caller chooses the label, so the same fields under two labels give two different
// transcripts.
Transcript item_version_transcript(std::string_view label, const IdBytes& item_id, const Owner& owner,
                                   std::uint64_t version, std::uint64_t key_epoch, const IdBytes& author_id,
                                   const Digest& ciphertext_digest) {
    Transcript t = start_variable(label);
    transcript_append(t, item_id);
    append_member(t, owner.kind, owner.id);
    transcript_append_u64(t, version);
    transcript_append_u64(t, key_epoch);
    transcript_append(t, author_id);
    transcript_append(t, ciphertext_digest);
    return t;
}

// Holds the fields of group_key_transcript in the same order, then the digest of the wrapped key
// and the granter.
Transcript group_key_grant_transcript(const IdBytes& group_id, std::uint64_t group_key_epoch,
                                      const Member& member, std::uint64_t member_key_epoch,
                                      const Digest& wrapped_key_digest, const IdBytes& granter_id) {
    Transcript t = start_variable(label::kGroupKeyGrant);
    transcript_append(t, group_id);
    transcript_append_u64(t, group_key_epoch);
    append_member(t, member.kind, member.id);
    transcript_append_u64(t, member_key_epoch);
    transcript_append(t, wrapped_key_digest);
    transcript_append(t, granter_id);
    return t;
}

// Extends space_key_transcript in the same way. Every field has a fixed size, so the reservation
// is exact: 60 + 24 + 36 = 120 bytes after the label.
Transcript space_key_grant_transcript(const IdBytes& space_id, std::uint64_t space_key_epoch,
                                      const IdBytes& member_user_id, std::uint64_t member_key_epoch,
                                      const Digest& wrapped_key_digest, const IdBytes& granter_id) {
    Transcript t = start(label::kSpaceKeyGrant, 3 * kId + 2 * kU64 + k32);
    transcript_append(t, space_id);
    transcript_append_u64(t, space_key_epoch);
    transcript_append(t, member_user_id);
    transcript_append_u64(t, member_key_epoch);
    transcript_append(t, wrapped_key_digest);
    transcript_append(t, granter_id);
    return t;
}

Transcript group_public_key_transcript(const IdBytes& group_id, std::uint64_t group_key_epoch,
                                       const PublicKey& group_public_key) {
    return id_version_key(label::kGroupPublicKey, group_id, group_key_epoch, group_public_key);
}

Transcript space_public_key_transcript(const IdBytes& space_id, std::uint64_t space_key_epoch,
                                       const PublicKey& space_public_key) {
    return id_version_key(label::kSpacePublicKey, space_id, space_key_epoch, space_public_key);
}

// The encryption key goes before the signing key. Both are of type PublicKey, so the compiler does
// not catch a swap, which would change the transcript.
Transcript identity_transcript(const IdBytes& user_id, std::uint64_t identity_epoch,
                               const PublicKey& encryption_public_key, const PublicKey& signing_public_key) {
    Transcript t = start(label::kIdentity, kId + kU64 + 2 * k32);
    transcript_append(t, user_id);
    transcript_append_u64(t, identity_epoch);
    transcript_append(t, encryption_public_key);
    transcript_append(t, signing_public_key);
    return t;
}

// Leaves out the epoch that identity_transcript includes, so the same user and keys give the same
// bytes in every epoch.
Transcript safety_code_transcript(const IdBytes& user_id, const PublicKey& encryption_public_key,
                                  const PublicKey& signing_public_key) {
    Transcript t = start(label::kSafetyCode, kId + 2 * k32);
    transcript_append(t, user_id);
    transcript_append(t, encryption_public_key);
    transcript_append(t, signing_public_key);
    return t;
}

Transcript login_key_transcript(const IdBytes& account_id, std::uint64_t keyset_version,
                                const PublicKey& login_public_key) {
    return id_version_key(label::kLoginKey, account_id, keyset_version, login_public_key);
}

Transcript recovery_login_key_transcript(const IdBytes& account_id, std::uint64_t identity_epoch,
                                         const PublicKey& recovery_login_public_key) {
    return id_version_key(label::kRecoveryLoginKey, account_id, identity_epoch, recovery_login_public_key);
}

Transcript login_proof_transcript(std::string_view challenge, const IdBytes& account_id,
                                  const IdBytes& device_id, const PublicKey& device_public_key) {
    Transcript t = start(label::kLoginProof, part(challenge.size()) + 2 * kId + k32);
    transcript_append(t, challenge);
    transcript_append(t, account_id);
    transcript_append(t, device_id);
    transcript_append(t, device_public_key);
    return t;
}

Transcript reauth_transcript(std::string_view challenge, const IdBytes& account_id,
                             const IdBytes& device_id) {
    Transcript t = start(label::kReauth, part(challenge.size()) + 2 * kId);
    transcript_append(t, challenge);
    transcript_append(t, account_id);
    transcript_append(t, device_id);
    return t;
}

// Field for field the same as reauth_transcript; only the label separates the two, so their labels
// must stay different.
Transcript device_session_transcript(std::string_view challenge, const IdBytes& account_id,
                                     const IdBytes& device_id) {
    Transcript t = start(label::kDeviceSession, part(challenge.size()) + 2 * kId);
    transcript_append(t, challenge);
    transcript_append(t, account_id);
    transcript_append(t, device_id);
    return t;
}

Transcript recovery_proof_transcript(std::string_view challenge, const IdBytes& account_id, RecoveryStep step,
                                     const IdBytes& device_id, const PublicKey& device_public_key) {
    Transcript t = start_variable(label::kRecoveryProof);
    transcript_append(t, challenge);
    transcript_append(t, account_id);
    transcript_append(t, recovery_step_word(step));
    // Only the Complete step covers the device; for Start and Keyset the device arguments are
    // ignored. The step word, already written, tells which of the two forms this is.
    if (step == RecoveryStep::Complete) {
        transcript_append(t, device_id);
        transcript_append(t, device_public_key);
    }
    return t;
}

// The email is written byte for byte, with no case folding or trimming, so another spelling gives
// another transcript. With the role "member", an email of up to 38 bytes fits the reservation.
Transcript space_invitation_transcript(const IdBytes& space_id, const IdBytes& invitation_id,
                                       std::uint64_t space_key_epoch, const PublicKey& space_public_key,
                                       std::string_view invitee_email, SpaceRole role,
                                       const IdBytes& inviter_id) {
    Transcript t = start_variable(label::kSpaceInvitation);
    transcript_append(t, space_id);
    transcript_append(t, invitation_id);
    transcript_append_u64(t, space_key_epoch);
    transcript_append(t, space_public_key);
    transcript_append(t, invitee_email);
    transcript_append(t, space_role_word(role));
    transcript_append(t, inviter_id);
    return t;
}

// The invitation id goes before the item id, whereas space_invitation_transcript puts the space id
// first. Both are IdBytes, so the types do not guard the order.
Transcript backup_invitation_transcript(const IdBytes& invitation_id, const IdBytes& item_id,
                                        std::string_view invitee_email, const IdBytes& inviter_id) {
    Transcript t = start_variable(label::kBackupInvitation);
    transcript_append(t, invitation_id);
    transcript_append(t, item_id);
    transcript_append(t, invitee_email);
    transcript_append(t, inviter_id);
    return t;
}

}  // namespace kestrava::vault
