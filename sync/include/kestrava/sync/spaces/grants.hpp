// Key grants: a space's, a built-in group's or an item's key wrapped for one holder and signed by
// the account, as the JSON objects that requests carry; who receives a space's new key; and the
// keys to wrap for a person. Synchronous; the caller holds the open vault's lock for the whole
// call; nothing is sent from here and nothing is wrapped for keys the user has not accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrava/sync/client/account_lists.hpp"
#include "kestrava/sync/client/body.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::sync {

// The keys to wrap for a person.
struct PersonKeys {
    vault::PublicKey encryption_public_key{};
    IdBytes id{};
    std::uint64_t key_epoch = 0;
    friend bool operator==(const PersonKeys&, const PersonKeys&) = default;
};

// One member of a space as its details list it.
struct SpaceMemberEntry {
    IdBytes id{};
    SpaceRole role = SpaceRole::Member;
};

// A group that receives an item: its id, key epoch and checked public key.
struct GroupTarget {
    IdBytes id{};
    std::uint64_t key_epoch = 0;
    vault::PublicKey public_key{};
};

// The admins and owners other than `leave_out`, in list order.
std::vector<IdBytes> rotation_recipients(const std::vector<SpaceMemberEntry>& members,
                                         const IdBytes& leave_out);

// The account's own encryption key with `own_key_epoch`, or the contact's trusted keys.
// InvalidResponse for a person who is no contact; KeysChanged while changed keys wait for the
// user; Vault for a failed read.
[[nodiscard]] SyncResult<PersonKeys> trusted_keys_of(vault::db::OpenVault& vault, std::uint64_t own_key_epoch,
                                                     const IdBytes& person);

// The keys to wrap for a person on the account's behalf without the user choosing the person
// (a rotation, the everyone group, a re-key): as trusted_keys_of for the account and for
// contacts the account met; none for a contact it has not met, who is left out.
[[nodiscard]] SyncResult<std::optional<PersonKeys>> automatic_keys_of(vault::db::OpenVault& vault,
                                                                      std::uint64_t own_key_epoch,
                                                                      const IdBytes& person);

// {keyEpoch, wrappedKey, signature}: the space's current key for the person. 403 "forbidden"
// when the ring holds no current key of the space (before any contact is read), then the
// failures of trusted_keys_of; a failed ring is passed on.
[[nodiscard]] SyncResult<JsonObject> grant_space_key(vault::db::OpenVault& vault, std::uint64_t own_key_epoch,
                                                     const IdBytes& space, const IdBytes& person);

// {keyEpoch, granteeKeyEpoch, wrappedKey, signature}: the space's built-in group key for an
// invitee. Never an error: none for the account itself, a person whose keys changed, a space
// without a built-in group the account holds, or any failure on the way. A person seen for the
// first time is stored as a contact.
std::optional<JsonObject> grant_built_in_group_key(vault::db::OpenVault& vault, std::uint64_t own_key_epoch,
                                                   const IdBytes& space, const CheckedPerson& person);

// {itemId, itemKeyEpoch, wrappedKey, signature} per entry, in entry order, or the first failure
// (nothing of the others): InvalidResponse for an item without a stored row or without a known
// level (unless `level_override`), 409 "stale_key" when the stored key epoch is not the entry's,
// the unwrap's failure.
[[nodiscard]] SyncResult<std::vector<JsonObject>> regrant_item_keys(
    vault::db::OpenVault& vault, const CircleKeys& ring, const std::vector<ListedItemJson>& entries,
    const vault::Grantee& grantee, std::uint64_t grantee_key_epoch,
    const vault::PublicKey& grantee_public_key, std::optional<vault::ShareLevel> level_override);

// {granteeKeyEpoch, wrappedKey, signature}: an item's key for a group at the view level.
[[nodiscard]] SyncResult<JsonObject> grant_item_to_group(const vault::ItemKey& item_key,
                                                         const IdBytes& item_id, const IdBytes& granter_id,
                                                         const vault::SigningKey& signing_key,
                                                         const GroupTarget& group);

// Copies that request bodies encode.
Bytes owned_bytes(std::span<const std::uint8_t> bytes);
vault::Signature owned_signature(const vault::Signature& signature);

}  // namespace kestrava::sync
