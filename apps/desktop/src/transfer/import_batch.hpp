// Writing one batch of an import into the vault, under the vault's lock for the whole batch.
// Blocking; runs on the "kestrava-api" pool.
#pragma once

#include <optional>
#include <span>

#include "kestrava/sync/error.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/item/item.hpp"
#include "transfer/import_steps.hpp"

namespace kestrava::transfer {

// With a destination space, an item the server already knows (a server_items row) refuses the
// whole batch with Api 409 "move_required": an item cannot be moved into a space by importing
// it again. Otherwise save_items stores the batch in one transaction. A locked vault gives the
// Vault kind holding Locked; nothing of a failed batch is stored.
[[nodiscard]] sync::SyncResult<void> write_import_batch(vault::db::SharedVault& vault,
                                                        std::span<const vault::Item> batch,
                                                        const std::optional<SpaceId>& destination);

// Whether a batch failure is the vault locking under the run (which ends it without a word).
[[nodiscard]] bool is_locked_failure(const sync::SyncError& error);

}  // namespace kestrava::transfer
