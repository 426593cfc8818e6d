// One shared space as its people pages need it: the service's details of the space, its members,
// groups, everyone group and sent invitations, with every member's published keys checked and
// recorded in the contacts (trust on first use) and the space record opened against them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/sync/client/account_lists.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::sync {

// The answer records of GET v1/spaces/{id}, as read.
struct MemberJson {
    IdBytes id{};
    std::string email;
    std::optional<std::string> name;
    std::optional<std::uint64_t> avatar_version;
    std::uint64_t identity_epoch = 0;
    Bytes encryption_public_key;
    Bytes signing_public_key;
    Bytes identity_signature;
    bool deleted = false;
    std::optional<bool> member;
    std::string role;
    bool confirmed = false;
    bool needs_space_key = false;
    friend bool operator==(const MemberJson&, const MemberJson&) = default;
};
struct GroupDetailJson {
    IdBytes id{};
    std::string name;
    std::uint64_t key_epoch = 0;
    bool rotation_pending = false;
    std::vector<GroupMemberJson> members;
    friend bool operator==(const GroupDetailJson&, const GroupDetailJson&) = default;
};
struct SentInvitationJson {
    IdBytes id{};
    std::string email;
    std::string role;
    std::string expires_at;
    friend bool operator==(const SentInvitationJson&, const SentInvitationJson&) = default;
};
struct SpaceDetailJson {
    SpaceJson space;
    std::vector<MemberJson> members;
    std::vector<GroupDetailJson> groups;
    std::optional<GroupDetailJson> everyone;
    std::vector<SentInvitationJson> invitations;
    friend bool operator==(const SpaceDetailJson&, const SpaceDetailJson&) = default;
};
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, MemberJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, GroupDetailJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, SentInvitationJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, SpaceDetailJson& out);

struct SpaceMember {
    IdBytes id{};
    std::string email;
    std::optional<std::string> name;
    std::optional<std::uint64_t> avatar_version;
    SpaceRole role = SpaceRole::Member;
    bool confirmed = false;
    bool needs_space_key = false;
    // The keys differ from those first recorded, or a recorded change waits for the user.
    bool keys_changed = false;
    // The account met the person itself (always for the account): one known only from the
    // service's listing still needs to be confirmed.
    bool met = false;
    friend bool operator==(const SpaceMember&, const SpaceMember&) = default;
};
struct SpaceGroupMember {
    IdBytes user_id{};
    GroupRole role = GroupRole::Member;
    bool current = false;
    friend bool operator==(const SpaceGroupMember&, const SpaceGroupMember&) = default;
};
struct SpaceGroup {
    IdBytes id{};
    std::string name;
    std::uint64_t key_epoch = 0;
    bool rotation_pending = false;
    std::vector<SpaceGroupMember> members;  // members with another role text are left out
    friend bool operator==(const SpaceGroup&, const SpaceGroup&) = default;
};
struct SentInvitation {
    IdBytes id{};
    std::string email;
    SpaceRole role = SpaceRole::Member;
    std::string expires_at;  // as sent
    friend bool operator==(const SentInvitation&, const SentInvitation&) = default;
};
struct SpaceDetails {
    VerifiedSpace space;
    std::vector<SpaceMember> members;  // without those whose key bundle did not check
    std::vector<SpaceGroup> groups;
    std::optional<SpaceGroup> everyone;
    std::vector<SentInvitation> invitations;  // without those whose role text names no role
};

// Keeps the id, name, epoch and flag; members whose role is neither "manager" nor "member" drop.
SpaceGroup convert_group_detail(const GroupDetailJson& group);

// GET v1/spaces/{id}, then the keys of the signer, the wrapper of the account's copy and every
// member (fetched when not yet contacts), then under the vault's lock: each member's bundle checked
// (a failing member is left out) and recorded, the space opened. A record naming another space
// than the one asked for is InvalidResponse before anyone's keys are fetched or recorded; so is a
// member's role other than the three words, and a space that does not open. Network, Api and
// Vault as they come; Closed when the vault was locked meanwhile.
[[nodiscard]] SyncResult<SpaceDetails> fetch_space(const ServiceClient& client, std::string_view token,
                                                   vault::db::SharedVault& vault, const IdBytes& space_id);

}  // namespace kestrava::sync
