// Where a new item goes until the service holds it, whether an item still has changes the
// service has not received, and whether the cached built-in group agrees with a service record.
// Synchronous; the caller holds the open vault's lock. A refusal writes nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "kestrava/sync/error.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::sync {

// Records (or with none, forgets) the space of a new item; a later choice replaces an earlier
// one. 409 "move_required" when the service already holds the item; Vault for a failed read or
// write.
[[nodiscard]] SyncResult<void> set_item_destination(vault::db::OpenVault& vault, const IdBytes& item,
                                                    const std::optional<IdBytes>& space);

// True for a pending content, trash or restore change, for an item the service does not hold
// yet, and for a key waiting to be sent again; Vault for a failed read.
[[nodiscard]] SyncResult<bool> item_has_unsent_changes(vault::db::OpenVault& vault, const IdBytes& item);

// Nothing when `skip`, or when the space's cached built-in group and `record_epoch` (the epoch
// the service's record names, none for no group) agree; 409 "stale_circles" otherwise; the
// failure of loading the circles.
[[nodiscard]] SyncResult<void> check_built_in_group(vault::db::OpenVault& vault, const IdBytes& space,
                                                    std::optional<std::uint64_t> record_epoch, bool skip);

}  // namespace kestrava::sync
