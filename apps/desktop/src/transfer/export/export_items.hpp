// Which items leave the vault in an export: every item not in the trash (archived ones
// included) unless a space owns it that does not let this user export (a plain member where the
// space's member export is off, or a space the account no longer sees). A failure to read the
// spaces or an item's service row fails the whole read, so that nothing is left out silently.
// Runs under the caller's hold of the open vault's lock.
#pragma once

#include <vector>

#include "kestrava/sync/error.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::transfer::exporting {

[[nodiscard]] sync::SyncResult<std::vector<vault::Item>> read_export_items(vault::db::OpenVault& vault);

}  // namespace kestrava::transfer::exporting
