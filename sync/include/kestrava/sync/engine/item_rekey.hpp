// Sealing an item again under a fresh key: after the service took someone's access away (the
// service then refuses writes until it is done) and when an item moves to another owner. Every
// stored version is checked against its signer, opened, sealed again and signed again; every
// grant is wrapped again for its holder. Nothing is sent and nothing is written: the caller sends
// the package. Calls run under the caller's hold of the open vault; item keys and plaintexts are
// wiped on every path.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "kestrava/sync/client/access_list.hpp"
#include "kestrava/sync/client/item_body.hpp"
#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/engine/item_push.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::sync {

// A stored version that passed every check, opened.
struct OpenedVersion {
    vault::Item item;
    vault::Owner owner;  // the owner it was signed under
    vault::SecretBytes plaintext;
};

// The check of one stored version of `item_id` sealed under `key`: its key epoch is the key's,
// its kind "version" or "conflict", its signature 64 bytes and made by its signer ("signedBy",
// else the author) over the version's own owner (else `row_owner`), and its plaintext an item
// with this id. A signature that does not verify or a ciphertext that does not open is the vault
// core's error (Vault); every other failed check is InvalidResponse.
[[nodiscard]] SyncResult<OpenedVersion> open_stored_version(const VersionJson& version,
                                                            const IdBytes& item_id,
                                                            const vault::Owner& row_owner,
                                                            const vault::ItemKey& key,
                                                            const SignerKeys& signers);

// A published group or space key, checked against its signer.
struct CheckedCircleKey {
    vault::PublicKey public_key{};
    std::uint64_t key_epoch = 0;
};
// `kind` "group" or "space"; InvalidResponse for any failed check (a group's `space` as the
// key's own check takes it).
[[nodiscard]] SyncResult<CheckedCircleKey> verify_circle_key(
    const CircleKeyJson& record, std::string_view kind, const SignerKeys& signers,
    const std::optional<IdBytes>& space = std::nullopt);

// Where a moved item goes: a user or a space; a space carries its published key and may carry
// the people who keep manage there.
struct MoveTarget {
    vault::Owner owner;
    std::optional<CheckedCircleKey> space_key;
    std::optional<std::set<IdBytes>> managers;
};

struct GrantPlanEntry {
    vault::Grantee grantee;
    vault::ShareLevel level = vault::ShareLevel::View;
    friend bool operator==(const GrantPlanEntry&, const GrantPlanEntry&) = default;
};
struct PlannedKey {
    vault::Grantee grantee;
    CheckedCircleKey key;
};
struct GrantPlan {
    std::vector<GrantPlanEntry> entries;
    std::vector<PlannedKey> keys;  // the keys the plan brings itself (a space destination's)
};

// Who holds the new key: the access list's holders at their levels ("fill" as view), or for a
// move the people only, the destination added at manage (and a space's built-in group at view).
// InvalidResponse for an unknown grantee or permission word, or a space without its key.
[[nodiscard]] SyncResult<GrantPlan> plan_rekey_grants(vault::db::OpenVault& vault,
                                                      const std::vector<EntryJson>& entries,
                                                      const std::optional<MoveTarget>& move);

struct RekeyPackage {
    ItemUpload upload;                       // sealed and signed again under the new key at the new epoch
    SealedVersionBody previous;              // the service's current version
    std::vector<SealedVersionBody> history;  // every stored version, with its id
    std::vector<ItemGrant> grants;
    // People the service still lists whom this device cannot tell kept from taken off: nothing
    // else is filled and nothing may be sent.
    std::vector<IdBytes> undecided;
};

// The item of `row` sealed again under a fresh key at the next epoch, for the holders the
// account trusts only: a grant of another key epoch, one this account took away (until a re-key
// past it succeeded) or a person's grant that nobody the account trusts stands behind is left
// out; a circle's key is the ring's own where the ring holds it. InvalidResponse for an
// access list about another item, a stored version that fails its checks or a holder without a
// key; KeysChanged (with the person's id) when a holder's keys changed and are not accepted;
// Vault for a signature that does not verify and for failures of the vault.
[[nodiscard]] SyncResult<RekeyPackage> rekey_item(vault::db::OpenVault& vault,
                                                  const vault::db::ServerItemRow& row,
                                                  const ItemUpload& upload, const AccessListJson& access,
                                                  const VersionsJson& versions,
                                                  std::uint64_t account_key_epoch,
                                                  const std::optional<MoveTarget>& move = std::nullopt);

// The people the service lists at the key of `row` who would hold the next key, when this
// device cannot decide whether the account took them off: the service asks for a re-key because
// someone's grant went, only the device that removed it knows whom (a removal is not signed),
// so each person other than the account and the owner is in doubt. Empty when this device
// removed someone at this key itself (its notes decide) or when no such person is listed.
[[nodiscard]] SyncResult<std::vector<IdBytes>> undecided_holders(vault::db::OpenVault& vault,
                                                                 const vault::db::ServerItemRow& row,
                                                                 const AccessListJson& access);
// The people this account took off the item at the key of `row` whom the service's access list
// still names at that key: a re-key without them is refused while it does, and one with them
// would hand them the new key, so the item's changes wait.
[[nodiscard]] SyncResult<std::vector<IdBytes>> removed_but_listed(vault::db::OpenVault& vault,
                                                                  const vault::db::ServerItemRow& row,
                                                                  const AccessListJson& access);
// The push's re-keyed write of a prepared upload of an item the service already holds;
// InvalidResponse for an upload without the service's row. When `undecided_holders` names
// anyone, the package carries only them (and the upload): the write waits for the re-key of
// the device that decided, whose signed grants at the next key then settle it.
[[nodiscard]] SyncResult<RekeyPackage> build_rekey_upload(vault::db::OpenVault& vault,
                                                          const ItemUpload& upload,
                                                          const AccessListJson& access,
                                                          const VersionsJson& versions,
                                                          std::uint64_t account_key_epoch);

// The body of POST v1/items/{id}/rekey.
[[nodiscard]] ItemWrite rekey_write_of(const RekeyPackage& package);

}  // namespace kestrava::sync
