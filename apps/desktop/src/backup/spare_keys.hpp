// The spare keys of the open vault: which items are the account's own account key and recovery
// code or keys kept for someone else, loading them into `backup::State` after every change of
// the session, who holds each, and the entry a window shows for one of the account's own keys.
// Main thread, except the recognition itself, which runs under the caller's hold of the vault.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "backup/keeper_state.hpp"
#include "backup/spare_key_code.hpp"
#include "globals/globals.hpp"
#include "kestrava/sync/sharing/item_access.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::backup {

// The item as a spare key: only an account-kind item whose code reads as one; a space's item
// never; another person's item is kept for them whatever its e-mail; otherwise it is the
// account's own when its e-mail matches. The access count is at least 1. A failed read of the
// server row is the result.
[[nodiscard]] vault::db::VaultResult<std::optional<SpareKey>> spare_key_of_item(vault::db::OpenVault& vault,
                                                                                const vault::Item& item);

// The state; a missing one is a programming error (asserts in test builds; null in release).
[[nodiscard]] State* current_backup_state(globals::Globals& globals);

// Rebuilds the spare-key list from every live item of the session's vault (empty while
// locked), notifying only when it changed, or when a lock leaves given-up invitations or
// delivery attempts to clear.
void load_spare_keys(globals::Globals& globals);
// The same for the session's observer: when the last publication follows the list kept from
// the last reading, only the items it lists are read again, and the list is what reading every
// item would give.
// A publication it cannot follow item by item (an unlock's) is read on a thread of its own
// once no window is making its first list of the vault, the list staying as it was until then.
void follow_spare_keys(globals::Globals& globals);
// No such reading is under way.
[[nodiscard]] bool spare_keys_settled(const globals::Globals& globals);

// The item's access count from its server row; 1 without a vault, a row, or a count, or when
// the read fails.
[[nodiscard]] std::uint32_t item_access_count(globals::Globals& globals, const vault::ItemId& item);

// The item's holders from its access list: the owner entry, and every entry that is neither
// the owner, the account itself nor a deleted account, in order; replaces any earlier record.
void record_item_keepers(State& state, const vault::ItemId& item, const sync::ItemAccess& access,
                         std::uint32_t access_count);

// The entry of the account's own spare key of that kind; none when it has none.
[[nodiscard]] std::optional<SpareKeyEntry> spare_key_entry(const State& state, std::uint8_t kind);

// Installs an empty state, observes the session with follow_spare_keys and loads once.
void start_spare_key_state(globals::Globals& globals);

}  // namespace kestrava::backup
