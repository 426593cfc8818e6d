// Moving an item to the trash and back, and purging it, each with its queue entries in one
// transaction; and setting the trash time alone for what the service already knows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::vault::db {

// The item must be live and readable: ItemNotFound when it is in the trash or missing,
// Locked, or the error of opening it; then sets the time, drops a pending Restore and queues
// Trash.
[[nodiscard]] VaultResult<void> mark_item_trashed(OpenVault& vault, const ItemId& id,
                                                  std::int64_t trashed_at);
// The same for several items in one transaction, their queue entries included, so that a
// crash midway leaves all of them in the trash or none. An item that may not go is left out
// with its error (in the list returned) and the others still go; a failed write moves none.
[[nodiscard]] VaultResult<std::vector<VaultError>> mark_items_trashed(OpenVault& vault,
                                                                      std::span<const ItemId> ids,
                                                                      std::int64_t trashed_at);
// ItemNotFound unless the item is in the trash; clears the time, drops a pending Trash and
// queues Restore. Works while locked.
[[nodiscard]] VaultResult<void> mark_item_restored(OpenVault& vault, const ItemId& id);
// Removes every row of the item and its item-kind queue entries, leaving the tombstone of its
// service row; an unknown id is no error.
// Inside the caller's transaction it is a savepoint of it: all of the item's rows or none.
[[nodiscard]] VaultResult<void> purge_item(OpenVault& vault, const ItemId& id);
// The service no longer gives the account the item: purge_item, unless a content change of
// this device waits to be pushed; then only the service's row goes (leaving its tombstone) and
// the local copy, its queue entries and its conflict copy stay for the push to settle, so an
// edit is never lost to a removal. True when the local copy was kept.
[[nodiscard]] VaultResult<bool> release_removed_item(OpenVault& vault, const ItemId& id);
// One statement, no queue entry; a missing row is no error.
[[nodiscard]] VaultResult<void> set_trashed_at(OpenVault& vault, const ItemId& id,
                                               std::optional<std::int64_t> trashed_at);

}  // namespace kestrava::vault::db
