// The versions of an item that the service keeps, for the history pane: each checked against its
// signer's key and opened with the item's key before it is handed over. Blocks its thread on the
// service; the vault's lock is taken only after both requests, for the local checks. Writes
// nothing besides what the key check learns about the signers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::sync {

struct HistoryEntry {
    vault::Item item;
    std::uint64_t version = 0;
    std::int64_t created_at = 0;  // ms since 1970; the item's own time when the service's does not read
    bool is_conflict = false;
};

// The entries in the service's order; an entry that fails any check (another key epoch, kind,
// signature, signer, owner, opening or item) is left out without an error. InvalidResponse when
// the item has no local copy of the service's row; Closed when the vault was closed; the
// failures of the requests, of the signers' keys and of the item key's unwrap.
[[nodiscard]] SyncResult<std::vector<HistoryEntry>> fetch_item_history(vault::db::SharedVault& vault,
                                                                       const ServiceClient& client,
                                                                       std::string_view token,
                                                                       const vault::ItemId& item);

}  // namespace kestrava::sync
