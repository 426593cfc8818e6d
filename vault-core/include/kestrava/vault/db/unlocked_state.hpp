// What an unlocked vault holds in memory: the opened account keyset, the local-cache key
// derived from it and the read caches of opened rows. Keys are zeroed when the state goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::vault::db {

using IconRowId = std::array<std::uint8_t, 32>;

// An item as opened from the row whose nonce is kept beside it; valid while the row still
// has that nonce.
struct ItemCacheEntry {
    Nonce nonce{};
    Item item;
};

struct IconCacheEntry {
    Nonce nonce{};
    SiteIcon icon;
};

// Finds cache entries by a keyed hash of the id (SipHash under a key drawn per state), so
// ids chosen by others cannot pile up in one bucket.
struct ItemIdHash {
    std::array<std::uint8_t, 16> key{};
    std::size_t operator()(const ItemId& id) const noexcept;
    static ItemIdHash with_random_key();
};
// Entries live on their own, so a listing builds them on several threads and only links
// them in while holding the cache mutex. An entry never changes once linked in: a new row
// replaces it, and a listing may lend it out (list_shared_items) beyond the vault's lock.
using ItemCache = std::unordered_map<ItemId, std::shared_ptr<const ItemCacheEntry>, ItemIdHash>;

// Every row in one pass, as list_shared_items lends them: the live rows, and apart the trashed
// ones with their trash times, each in the table's order (list_shared_rows).
struct SharedRows {
    std::vector<std::shared_ptr<const ItemCacheEntry>> live;
    std::vector<std::shared_ptr<const ItemCacheEntry>> trashed;
    std::vector<std::int64_t> trashed_at;  // one per trashed row
};

// A listing of every row made before its reader asks (list_rows_ahead), and the watch of the
// rows written since it was listed.
struct RowsListedAhead {
    SharedRows rows;
    std::shared_ptr<ChangeWatch> watch;
    // What the reader to come made of the listing ahead, on the thread that listed it
    // (keep_with_rows_ahead); null when nothing was.
    std::shared_ptr<void> made;
};

struct UnlockedState {
    Keyset keyset;
    // Seals every local row.
    Key local_cache_key;
    // Guards the two caches only; never held during SQL, decryption or parsing.
    std::mutex cache_mutex;
    ItemCache items{0, ItemIdHash::with_random_key()};
    // False once let_opened_items_go: the rows opened since go with their readers, not into
    // `items`.
    bool keeps_opened_items = true;
    std::map<IconRowId, IconCacheEntry> icons;
    // Under the vault's lock; goes with the state, so a lock drops it.
    std::unique_ptr<RowsListedAhead> rows_ahead;

    UnlockedState() = default;
    UnlockedState(const UnlockedState&) = delete;
    UnlockedState& operator=(const UnlockedState&) = delete;
    ~UnlockedState() { zero_keyset_secrets(keyset); }
};

// A fresh state: the keyset (moved in), the local-cache key derived from its vault key and
// the account id, and two empty caches.
UnlockedStatePtr make_unlocked_state(Keyset&& keyset, const Id16& account_id);
// Zeroes the keys and frees the caches; the vault is locked afterwards.
void drop_unlocked_state(OpenVault& vault) noexcept;

// Opens the keyset of the account row with the account-unlock key, checks it against the
// row's public keys and installs a fresh unlocked state, replacing any earlier one.
// WrongPassword when the keyset does not open, Corrupted when it does not decode or its
// public keys differ; the vault is left exactly as it was on a failure.
[[nodiscard]] VaultResult<void> unlock_vault(OpenVault& vault, const Key& account_unlock_key);
// The same check without unlocking anything; the opened copy is wiped at once.
[[nodiscard]] VaultResult<void> verify_master_password(OpenVault& vault, const Key& account_unlock_key);

// Opens the new, empty file made by create_vault_file, creates the schema, sets the marker
// and writes `account` in one transaction, and returns the vault unlocked with `keyset`.
// The caller's keyset is zeroed on every path (the state keeps its own copy). Database, or
// Corrupted for a keyset version of 2^63 or more; the caller then discards the file with
// discard_failed_vault.
[[nodiscard]] VaultResult<OpenVault> create_vault_schema(const std::filesystem::path& path,
                                                         const AccountRow& account, Keyset& keyset);

}  // namespace kestrava::vault::db
