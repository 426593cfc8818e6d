// Transcripts: the byte encoding (length-prefixed parts, purpose label first) over which every
// signature, HPKE info and associated data the service or another device reads is computed.
// These bytes are shared with the service and other devices and must never change.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/support/sha256.hpp"

namespace kestrava::vault {

using Transcript = Bytes;

namespace label {
inline constexpr std::string_view kItem = "kestrava/item/v2";
inline constexpr std::string_view kItemConflict = "kestrava/item-conflict/v1";
inline constexpr std::string_view kRecord = "kestrava/record/v2";
inline constexpr std::string_view kKeyset = "kestrava/keyset/v1";
inline constexpr std::string_view kKeysetRecovery = "kestrava/keyset-recovery/v1";
inline constexpr std::string_view kItemKey = "kestrava/item-key/v1";
inline constexpr std::string_view kGroupKey = "kestrava/team-key/v1";
inline constexpr std::string_view kSpaceKey = "kestrava/org-key/v1";
inline constexpr std::string_view kItemAccess = "kestrava/item-access/v1";
inline constexpr std::string_view kItemVersion = "kestrava/item-version/v1";
inline constexpr std::string_view kItemConflictVersion = "kestrava/item-conflict-version/v1";
inline constexpr std::string_view kGroupKeyGrant = "kestrava/team-key-grant/v1";
inline constexpr std::string_view kSpaceKeyGrant = "kestrava/org-key-grant/v1";
inline constexpr std::string_view kGroupPublicKey = "kestrava/team-public-key/v1";
inline constexpr std::string_view kSpacePublicKey = "kestrava/org-public-key/v1";
inline constexpr std::string_view kIdentity = "kestrava/identity/v1";
inline constexpr std::string_view kSafetyCode = "kestrava/safety-code/v1";
inline constexpr std::string_view kLoginKey = "kestrava/login-key/v1";
inline constexpr std::string_view kRecoveryLoginKey = "kestrava/recovery-login-key/v1";
inline constexpr std::string_view kLoginProof = "kestrava/login-proof/v1";
inline constexpr std::string_view kReauth = "kestrava/reauth/v1";
inline constexpr std::string_view kDeviceSession = "kestrava/device-session/v1";
inline constexpr std::string_view kRecoveryProof = "kestrava/recovery-proof/v1";
inline constexpr std::string_view kSpaceInvitation = "kestrava/org-invitation/v1";
inline constexpr std::string_view kBackupInvitation = "kestrava/backup-invitation/v1";

// Key-derivation labels: HKDF info = label bytes followed directly by the account id.
inline constexpr std::string_view kAccountUnlock = "kestrava/account-unlock/v1";
inline constexpr std::string_view kLogin = "kestrava/login/v1";
inline constexpr std::string_view kRecoveryKey = "kestrava/recovery-key/v1";
inline constexpr std::string_view kRecoveryLogin = "kestrava/recovery-login/v1";
inline constexpr std::string_view kLocalCache = "kestrava/local-cache/v1";
}  // namespace label

// Holder of an item key or item access grant: wire words "user", "team", "org".
enum class GranteeKind : std::uint8_t { User, Group, Space };
// Holder of a group key, and owner of an item: wire words "user", "org".
enum class MemberKind : std::uint8_t { User, Space };
using OwnerKind = MemberKind;

struct Grantee {
    GranteeKind kind = GranteeKind::User;
    IdBytes id{};
    friend bool operator==(const Grantee&, const Grantee&) = default;
};
struct Member {
    MemberKind kind = MemberKind::User;
    IdBytes id{};
    friend bool operator==(const Member&, const Member&) = default;
};
using Owner = Member;

// Share level of an item grant; stored and signed as "view", "edit", "manage".
enum class ShareLevel : std::uint8_t { View, Edit, Manage };
enum class SpaceRole : std::uint8_t { Member, Admin, Owner };
enum class RecoveryStep : std::uint8_t { Start, Keyset, Complete };

std::string_view grantee_word(GranteeKind kind) noexcept;
std::string_view member_word(MemberKind kind) noexcept;
std::string_view share_level_word(ShareLevel level) noexcept;
std::string_view space_role_word(SpaceRole role) noexcept;
std::string_view recovery_step_word(RecoveryStep step) noexcept;

// Appends one part: 4-byte big-endian length, then the bytes. A part of 4 GiB or more is a
// programming error and stops the program.
Transcript& transcript_append(Transcript& transcript, std::span<const std::uint8_t> bytes);
Transcript& transcript_append(Transcript& transcript, std::string_view text);
// An 8-byte big-endian part.
Transcript& transcript_append_u64(Transcript& transcript, std::uint64_t value);
Transcript& append_grantee(Transcript& transcript, GranteeKind kind, const IdBytes& id);
Transcript& append_member(Transcript& transcript, MemberKind kind, const IdBytes& id);

// Two to four byte strings joined without separators, allocated once at the exact size.
Bytes concat_parts(std::initializer_list<std::span<const std::uint8_t>> parts);
// The same for secret inputs: the result wipes itself.
SecretBytes concat_secret_parts(std::initializer_list<std::span<const std::uint8_t>> parts);

// SHA-256 of a wrapped key as stored and sent (enc followed by the ciphertext).
Digest wrapped_key_digest(std::span<const std::uint8_t> wrapped_key) noexcept;

// HKDF info of the key derivations: label bytes directly followed by the account id.
Bytes kdf_info(std::string_view label, const IdBytes& account_id);

// Builders, one per transcript kind. Pure; they cannot fail.
Transcript item_transcript(const IdBytes& item_id, std::uint64_t version, std::uint64_t key_epoch);
Transcript item_conflict_transcript(const IdBytes& item_id, std::uint64_t version, std::uint64_t key_epoch);
Transcript record_transcript(const IdBytes& account_id, std::string_view name, std::uint64_t version);
Transcript keyset_transcript(const IdBytes& account_id, std::uint64_t keyset_version);
// The recovery transcripts carry the account's identity epoch, which a master-password change
// leaves alone, so a recovery copy made before such a change still opens.
Transcript keyset_recovery_transcript(const IdBytes& account_id, std::uint64_t identity_epoch);
Transcript item_key_transcript(const IdBytes& item_id, std::uint64_t item_key_epoch, const Grantee& grantee,
                               std::uint64_t grantee_key_epoch);
Transcript group_key_transcript(const IdBytes& group_id, std::uint64_t group_key_epoch, const Member& member,
                                std::uint64_t member_key_epoch);
Transcript space_key_transcript(const IdBytes& space_id, std::uint64_t space_key_epoch,
                                const IdBytes& user_id, std::uint64_t user_key_epoch);
Transcript item_access_transcript(const IdBytes& item_id, const Grantee& grantee,
                                  std::string_view permission_word, std::uint64_t item_key_epoch,
                                  std::uint64_t grantee_key_epoch, const Digest& wrapped_key_digest,
                                  const IdBytes& granter_id);
// `label` is label::kItemVersion or label::kItemConflictVersion.
Transcript item_version_transcript(std::string_view label, const IdBytes& item_id, const Owner& owner,
                                   std::uint64_t version, std::uint64_t key_epoch, const IdBytes& author_id,
                                   const Digest& ciphertext_digest);
Transcript group_key_grant_transcript(const IdBytes& group_id, std::uint64_t group_key_epoch,
                                      const Member& member, std::uint64_t member_key_epoch,
                                      const Digest& wrapped_key_digest, const IdBytes& granter_id);
Transcript space_key_grant_transcript(const IdBytes& space_id, std::uint64_t space_key_epoch,
                                      const IdBytes& member_user_id, std::uint64_t member_key_epoch,
                                      const Digest& wrapped_key_digest, const IdBytes& granter_id);
Transcript group_public_key_transcript(const IdBytes& group_id, std::uint64_t group_key_epoch,
                                       const PublicKey& group_public_key);
Transcript space_public_key_transcript(const IdBytes& space_id, std::uint64_t space_key_epoch,
                                       const PublicKey& space_public_key);
Transcript identity_transcript(const IdBytes& user_id, std::uint64_t identity_epoch,
                               const PublicKey& encryption_public_key, const PublicKey& signing_public_key);
Transcript safety_code_transcript(const IdBytes& user_id, const PublicKey& encryption_public_key,
                                  const PublicKey& signing_public_key);
Transcript login_key_transcript(const IdBytes& account_id, std::uint64_t keyset_version,
                                const PublicKey& login_public_key);
Transcript recovery_login_key_transcript(const IdBytes& account_id, std::uint64_t identity_epoch,
                                         const PublicKey& recovery_login_public_key);
Transcript login_proof_transcript(std::string_view challenge, const IdBytes& account_id,
                                  const IdBytes& device_id, const PublicKey& device_public_key);
Transcript reauth_transcript(std::string_view challenge, const IdBytes& account_id, const IdBytes& device_id);
Transcript device_session_transcript(std::string_view challenge, const IdBytes& account_id,
                                     const IdBytes& device_id);
// The device parts are written for RecoveryStep::Complete only; the other steps end after the word.
Transcript recovery_proof_transcript(std::string_view challenge, const IdBytes& account_id, RecoveryStep step,
                                     const IdBytes& device_id = {}, const PublicKey& device_public_key = {});
Transcript space_invitation_transcript(const IdBytes& space_id, const IdBytes& invitation_id,
                                       std::uint64_t space_key_epoch, const PublicKey& space_public_key,
                                       std::string_view invitee_email, SpaceRole role,
                                       const IdBytes& inviter_id);
Transcript backup_invitation_transcript(const IdBytes& invitation_id, const IdBytes& item_id,
                                        std::string_view invitee_email, const IdBytes& inviter_id);

}  // namespace kestrava::vault
