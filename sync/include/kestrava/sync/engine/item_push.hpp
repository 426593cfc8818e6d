// The local half of an item write: what to send for a queued content change (nothing, a new
// version under the item's key, or the first version of a new item with its key and grants),
// what to keep when the service accepted it, and the merge when the service refused it because
// another device wrote first. Every call runs under the caller's hold of the open vault's lock,
// never waits on the network and keeps no state; plaintexts and item keys are wiped on every path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrava/sync/client/item_body.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::sync {

// One item key wrapped for one holder and signed by the account.
struct ItemGrant {
    vault::Grantee grantee;
    std::uint64_t grantee_key_epoch = 0;
    vault::ShareLevel permission = vault::ShareLevel::Manage;
    Bytes wrapped_key;
    vault::Signature signature{};
};

// A prepared item write.
struct ItemUpload {
    vault::ItemId id;
    std::optional<vault::db::ServerItemRow> base;  // none for a new item
    vault::db::PendingChange change;               // removed after success only if unchanged
    std::uint64_t version = 0;
    std::uint64_t key_epoch = 0;
    vault::Owner owner;
    Bytes ciphertext;
    vault::Signature signature{};
    std::vector<ItemGrant> grants;       // new items only: the account's first, then the space's
    std::optional<IdBytes> destination;  // the space of a new item
    std::optional<ConflictBody> conflict;
    bool conflict_sent = false;
};

// The body of the write: the account's grant as the owner's (or, in a space, the creator's), the
// space's grant as the owner's, the base row's version as the previous one.
[[nodiscard]] ItemWrite item_write_of(const ItemUpload& upload);

// `item_key` wrapped for `grantee` at `grantee_key_epoch` and signed at `level` (manage unless
// said) with the ring's signing key, the ring's account as granter. The failure of the wrap.
[[nodiscard]] SyncResult<ItemGrant> grant_item_key(const CircleKeys& ring, const vault::ItemKey& item_key,
                                                   const vault::ItemId& item_id,
                                                   const vault::Grantee& grantee,
                                                   std::uint64_t grantee_key_epoch,
                                                   const vault::PublicKey& grantee_public_key,
                                                   vault::ShareLevel level = vault::ShareLevel::Manage);

// What to send for the item's queued content change, with `ring` built once for the whole push
// and `account_key_epoch` the account's current identity epoch. None when there is nothing to send:
// no content change is queued; the item is gone (the change is dropped); the service's copy is
// the same and no conflict copy waits (the change is dropped unless queued again); or the account
// may only view the item: then the local copy is kept as the item's conflict copy, the change is
// dropped and the row goes back to unapplied so that the service's copy returns. A new item's
// space that the account no longer sees is 403 "forbidden"; every other failure is passed on and
// leaves the change queued.
[[nodiscard]] SyncResult<std::optional<ItemUpload>> prepare_item_push(vault::db::OpenVault& vault,
                                                                      const CircleKeys& ring,
                                                                      const vault::ItemId& id,
                                                                      std::uint64_t account_key_epoch);

// prepare_item_push for several items: the database half for all of them in one transaction on
// the calling thread, then the sealing, wrapping and signing spread over a few worker threads.
// One result per id, in the order of `ids`, each as prepare_item_push gives it.
[[nodiscard]] std::vector<SyncResult<std::optional<ItemUpload>>> prepare_item_pushes(
    vault::db::OpenVault& vault, const CircleKeys& ring, std::span<const vault::ItemId> ids,
    std::uint64_t account_key_epoch);

// After the item's space or group took a new key while a change of the item waited, the stored
// row still names the old one and no longer opens: it takes the grant of `current` (the
// service's entry now, checked here) when that grant opens the same item key with `ring`. The
// row's version and content stay, so a newer version on the service still meets its conflict.
// True when the grant was taken; false when `current` is no help (another item, another item
// key epoch, a grant the ring cannot open, no stored row). The failures of the check and the
// database.
[[nodiscard]] SyncResult<bool> take_current_grant(vault::db::OpenVault& vault, const CircleKeys& ring,
                                                  const ItemJson& current);

// After an accepted write: the returned entry checked and kept as the applied row, the conflict
// copy it carried deleted, and the change dropped unless it was queued again meanwhile. A
// returned entry that fails its checks stores nothing.
[[nodiscard]] SyncResult<void> finish_item_push(vault::db::OpenVault& vault, const ItemUpload& upload,
                                                const ItemJson& entry);
// The same for the answer of the write as the service sends it.
[[nodiscard]] SyncResult<void> store_accepted_item(vault::db::OpenVault& vault, const ItemUpload& upload,
                                                   const ItemResponse& accepted);

// After a write refused because the service's copy moved on: the local copy, the service's
// copy and their common version (the upload's base row, else the service's copy) merged field
// by field; the service's row kept as applied; a losing local copy kept as the conflict copy and
// a losing password kept in the merged login's history; the change queued again unless the
// merged item is the service's copy. The failures of the checks, the openings and the database.
[[nodiscard]] SyncResult<void> apply_server_item(vault::db::OpenVault& vault, const ItemUpload& upload,
                                                 const ItemJson& service_entry);

}  // namespace kestrava::sync
