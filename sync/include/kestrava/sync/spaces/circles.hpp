// Spaces and groups ("circles") as the account may trust them: the cached records read back,
// each circle's published key checked against a person the account already trusts, and the
// small verified records the rest of the application works with. A circle that fails any check
// is left out without a message. Synchronous; the caller holds the open vault's lock; nothing
// here waits on the network or keeps state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/sync/client/account_lists.hpp"
#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::sync {

// A role in a space as the settings page orders it (0 owner, 1 admin, 2 member). The wire and
// request order is `SpaceRole` (0 member, 1 admin, 2 owner); the two only meet through the
// conversions below.
enum class PageSpaceRole : std::uint8_t { Owner, Admin, Member };
PageSpaceRole page_role(SpaceRole role) noexcept;
SpaceRole wire_role(PageSpaceRole role) noexcept;
enum class GroupRole : std::uint8_t { Manager, Member };
// "manager", "member" exactly; none for any other text.
std::optional<GroupRole> parse_group_role(std::string_view text);

struct VerifiedSpace {
    std::string name;
    IdBytes id{};
    std::uint64_t key_epoch = 0;
    vault::PublicKey public_key{};
    bool family = false;
    bool rotation_pending = false;
    bool confirm_members = false;
    bool member_export = false;
    bool default_to_space = false;
    bool holds_current_key = false;  // an admin's or owner's own grant at the space's epoch
    bool everyone_pending = false;   // false for a member
    SpaceRole role = SpaceRole::Member;
    bool key_granted = false;  // the account's own grant at the space's epoch, whatever its role
    // Whose own signature shows they hold the key at the space's epoch: the signer of its public
    // key, and the wrapper of the account's own grant of it when that grant verifies.
    std::vector<IdBytes> key_holders;
    friend bool operator==(const VerifiedSpace&, const VerifiedSpace&) = default;
};

struct VerifiedGroup {
    std::string name;
    IdBytes id{};
    IdBytes space_id{};
    std::uint64_t key_epoch = 0;
    vault::PublicKey public_key{};
    bool rotation_pending = false;
    bool system = false;            // the service calls it the space's built-in group for everyone
    std::optional<GroupRole> role;  // none: the account is not in the group
    // Its grant of its key to the key of `space_id` is signed by a person the account trusts:
    // the flag and the space id alone are the service's word.
    bool space_granted = false;
    friend bool operator==(const VerifiedGroup&, const VerifiedGroup&) = default;
};

struct CachedCircles {
    std::vector<SpaceJson> spaces;
    std::vector<GroupJson> groups;
};

struct Circles {
    std::vector<VerifiedSpace> spaces;
    std::vector<VerifiedGroup> groups;
};

// One member of a group as a space's details list it.
struct GroupMemberJson {
    IdBytes user_id{};
    std::string role;
    bool current = false;
    friend bool operator==(const GroupMemberJson&, const GroupMemberJson&) = default;
};
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, GroupMemberJson& out);

struct GroupMember {
    GroupRole role = GroupRole::Member;
    bool current = false;
    IdBytes person{};
    friend bool operator==(const GroupMember&, const GroupMember&) = default;
};

// The cached records in row order (ascending circle id); a row that is not exactly one record
// of its kind, or of another kind than "space" or "group", is skipped. Only a failed read of the
// table is an error (Vault).
[[nodiscard]] SyncResult<CachedCircles> read_cached_circles(vault::db::OpenVault& vault);

// `kind` "space" or "group": the checked 32-byte public key, or InvalidResponse for a wrong
// length, another kind, a signer not in `signers` or a signature that does not verify; also for
// a key other than the one first seen for its epoch, an epoch older than the newest seen, or a
// new epoch signed by someone `may_sign_next_epoch` does not name. `space` is a group's space.
[[nodiscard]] SyncResult<vault::PublicKey> verify_circle_key(
    std::string_view kind, const IdBytes& id, std::uint64_t key_epoch, const Bytes& public_key,
    const Bytes& signature, const IdBytes& signed_by, const SignerKeys& signers,
    const std::optional<IdBytes>& space = std::nullopt);
// Who may publish a circle's next key: the account, a person it met, or someone known to hold
// the circle's key (for a group, also its space's key).
bool may_sign_next_epoch(const SignerKeys& signers, std::string_view kind, const IdBytes& id,
                         const std::optional<IdBytes>& space, const IdBytes& person);

// InvalidResponse for every failed check (a space role other than the three words included).
[[nodiscard]] SyncResult<VerifiedSpace> open_space(const SpaceJson& space, const SignerKeys& signers);
[[nodiscard]] SyncResult<VerifiedGroup> open_group(const GroupJson& group, const SignerKeys& signers);
// Every circle that opens, in input order; never fails.
Circles open_circles(const std::vector<SpaceJson>& spaces, const std::vector<GroupJson>& groups,
                     const SignerKeys& signers);

// The verified cached circles; Vault for a failed read of the contacts or of the cache.
[[nodiscard]] SyncResult<Circles> load_circles(vault::db::OpenVault& vault);
// As load_circles without the spaces' built-in groups: what every list of circles shows.
[[nodiscard]] SyncResult<Circles> load_visible_circles(vault::db::OpenVault& vault);
// A group the account may treat as the space's built-in group: called so, and its grant to the
// space's key verifies.
inline bool is_built_in_group_of(const VerifiedGroup& group, const IdBytes& space_id) {
    return group.system && group.space_granted && group.space_id == space_id;
}
// The first built-in group (lowest id) of the space, or none (is_built_in_group_of).
[[nodiscard]] SyncResult<std::optional<VerifiedGroup>> find_system_group(vault::db::OpenVault& vault,
                                                                         const IdBytes& space_id);

// Whether the group's `spaceKey` grant is signed, by a person in `signers`, for the key of
// `space_id`.
bool granted_to_space(const GroupJson& group, const IdBytes& space_id, const SignerKeys& signers);

// The members whose role is exactly "member" or "manager", in order.
std::vector<GroupMember> read_group_members(const std::vector<GroupMemberJson>& members);

}  // namespace kestrava::sync
