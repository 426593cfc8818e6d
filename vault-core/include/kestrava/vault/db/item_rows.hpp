// The sealed local copy of each item (`items`), its read cache, the listings and the saving
// transactions that queue what the service must learn, and the `destinations` of new items.
// Every call runs under the lock of the OpenVault.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/support/parallel.hpp"

namespace kestrava::vault::db {

// Which rows a listing reads; each maps to a fixed statement.
enum class ItemFilter : std::uint8_t {
    Live,     // not in the trash; most callers
    Trashed,  // in the trash
    All,      // every row; the sync engine
};

// Seals the item under the local-cache key with a fresh nonce and upserts its row, keeping
// the trash time. Locked, Serialization, Random, Database. Runs on the vault's connection,
// inside the caller's transaction when there is one.
[[nodiscard]] VaultResult<void> store_item_cache(OpenVault& vault, const Item& item);
// store_item_cache in two halves, for a caller that seals many items on several threads and
// writes them in order on the connection. The sealed row of the item: Locked, Serialization,
// Random. Reads only the unlocked keys, so any thread may call it while the caller holds the
// vault's lock.
struct SealedItemRow {
    ItemId id;
    SealedValue sealed;
};
[[nodiscard]] VaultResult<SealedItemRow> seal_item_row(const OpenVault& vault, const Item& item);
// Upserts the sealed row as store_item_cache does. Database.
[[nodiscard]] VaultResult<void> store_sealed_item_row(OpenVault& vault, const SealedItemRow& row);
// The item of the row with this id and nonce, from the cache while the nonce matches.
// Locked, Corrupted (bad nonce, does not open, bad JSON, other id), Database.
[[nodiscard]] VaultResult<Item> load_item_cache(OpenVault& vault, const ItemId& id,
                                                std::span<const std::uint8_t> nonce);
// ItemNotFound without a row, else as load_item_cache.
[[nodiscard]] VaultResult<Item> read_item(OpenVault& vault, const ItemId& id);
// The cache's own entry of the row, as list_shared_items lends it; otherwise as read_item.
[[nodiscard]] VaultResult<std::shared_ptr<const ItemCacheEntry>> read_shared_item(OpenVault& vault,
                                                                                  const ItemId& id);
// One item's row for a reader that follows the rows written: its place in the table's order
// (rowid), its trash time and, unless it is in the trash (or `trashed_too`), the cache's own
// entry as list_shared_items lends it (opened into the cache when that lacks it). One look-up of
// the row, no copy of the item. None without a row. Locked, Corrupted, Database.
struct ItemRowPlace {
    std::int64_t rowid = 0;
    std::optional<std::int64_t> trashed_at;
    std::shared_ptr<const ItemCacheEntry> entry;  // null for an item in the trash
};
[[nodiscard]] VaultResult<std::optional<ItemRowPlace>> read_item_place(OpenVault& vault, const ItemId& id,
                                                                       bool trashed_too = false);
// None for a live item or a missing row. Works while locked.
[[nodiscard]] VaultResult<std::optional<std::int64_t>> read_trashed_at(OpenVault& vault, const ItemId& id);
// ItemNotFound for an item in the trash, else as read_item.
[[nodiscard]] VaultResult<Item> read_live_item(OpenVault& vault, const ItemId& id);
// In the database's row order; the first failure (in that order) fails the whole listing.
// One pass over the table; rows whose nonce the cache holds are served from it, the others are
// opened on `runner` when one is given (else on the calling thread), while the caller keeps
// holding the vault's lock.
[[nodiscard]] VaultResult<std::vector<Item>> list_items(OpenVault& vault, ItemFilter filter,
                                                        const ParallelRunner& runner = {});
// The same listing with the cache's own entries lent out instead of copies of their items:
// each holds the row's nonce (a new one for every write of the row) beside the item, and stays
// valid and unchanged after the vault's lock is given up, also once the cache drops it.
[[nodiscard]] VaultResult<std::vector<std::shared_ptr<const ItemCacheEntry>>> list_shared_items(
    OpenVault& vault, ItemFilter filter, const ParallelRunner& runner = {});
// Every row in one pass (SharedRows, unlocked_state.hpp).
[[nodiscard]] VaultResult<SharedRows> list_shared_rows(OpenVault& vault, const ParallelRunner& runner = {});
// The sealed bytes of every row, read from the vault's connection on a thread of their own
// while the vault is still locked (they need no key, so the reading runs while the keys are
// derived), for list_rows_ahead to open. Until the listing has taken the scan, or the scan has
// gone, nothing else may use the connection; a scan that goes stops and waits for its thread.
struct RowScan;
struct RowScanStop {
    void operator()(RowScan* scan) const noexcept;
};
using RowsScanAhead = std::unique_ptr<RowScan, RowScanStop>;
[[nodiscard]] RowsScanAhead scan_rows_ahead(OpenVault& vault);
// list_shared_rows for a reader still to come, on the thread that has the vault now: the listing
// is kept in the unlocked state, replacing any kept before, and lent back (valid until the
// next take or list ahead, or a lock). Fails as list_shared_rows, keeping nothing; Locked
// also for a vault without a change hook, whose writes could not be told. With a scan from
// scan_rows_ahead the rows are those it read, opened as it goes on reading.
[[nodiscard]] VaultResult<const SharedRows*> list_rows_ahead(OpenVault& vault,
                                                             const ParallelRunner& runner = {},
                                                             RowsScanAhead scan = {});
// Keeps `made` with the listing kept ahead, replacing what was kept with it before; nothing
// without such a listing.
void keep_with_rows_ahead(OpenVault& vault, std::shared_ptr<void> made);
// The kept listing and what was kept with it.
struct RowsTakenAhead {
    SharedRows rows;
    // Null unless no row of any table has been written since the listing: it may have read
    // more than the items.
    std::shared_ptr<void> made;
};
// The kept listing, handed out once, when no row of `items` has been written since it was
// listed (a write that was rolled back counts too): what list_shared_rows would give now.
// None without one, or once such a row was written; the listing is dropped either way.
[[nodiscard]] std::optional<RowsTakenAhead> take_rows_listed_ahead(OpenVault& vault);
// What list_items would leave in the cache and report, without copying the items out: for a
// reader that only wants the next listing to be quick.
[[nodiscard]] VaultResult<void> read_items_ahead(OpenVault& vault, ItemFilter filter,
                                                 const ParallelRunner& runner = {});
[[nodiscard]] VaultResult<std::vector<std::pair<Item, std::int64_t>>> list_trashed_items(OpenVault& vault);
// For a holder whose readers of every item have made what they keep of them: the cache's entries
// leave it now and, until the vault is locked, every row opened later goes with its reader
// instead of staying in the cache, so a read costs the opening of its rows again. The reads give
// the same items as before. The entries that left are returned: they are wiped and freed as the
// result goes (each once no listing lent out holds it), which the caller may let happen after
// giving up the vault's lock. Nothing while locked.
[[nodiscard]] ItemCache let_opened_items_go(OpenVault& vault) noexcept;
// Whether the cache still keeps the rows it opens; false while locked.
[[nodiscard]] bool keeps_opened_items(OpenVault& vault) noexcept;
// The ids of the rows list_items reads, in its order, without opening any: for a reader that
// keeps what it made of every item and reads again only the items written since. Corrupted
// for a row list_items would find corrupt by its id or nonce alone, Database.
[[nodiscard]] VaultResult<std::vector<ItemId>> list_item_ids(OpenVault& vault, ItemFilter filter);
// The row's place in the table's order (its rowid), which the listings follow; ItemNotFound
// without a row. And the ids of the first `limit` rows at that place or after it, in that
// order. Corrupted for a row without a readable id, Database.
[[nodiscard]] VaultResult<std::int64_t> read_item_rowid(OpenVault& vault, const ItemId& id);
[[nodiscard]] VaultResult<std::vector<ItemId>> list_item_ids_from_rowid(OpenVault& vault, std::int64_t rowid,
                                                                        std::size_t limit);
// Every row's id with its rowid, in no order, read from the id index alone: far fewer pages
// than the rows. Corrupted for a row without a readable id, Database.
[[nodiscard]] VaultResult<std::vector<std::pair<ItemId, std::int64_t>>> list_item_rowids(OpenVault& vault);

// Writes the row and queues its changes in one transaction; nothing changes on a failure.
[[nodiscard]] VaultResult<void> save_item(OpenVault& vault, const Item& item);
// All items or none, in one transaction; with a space, each gets a `destinations` row.
[[nodiscard]] VaultResult<void> save_items(OpenVault& vault, std::span<const Item> items,
                                           const std::optional<Id16>& space);
// save_items for items whose rows were sealed beforehand (seal_item_row under this vault's
// keys), one row per item in the same order: the same rows, queued changes and destinations in
// one transaction, with no sealing left inside it. The commit runs on `runner` beside
// `beside_commit` (the calling thread does both, one after the other, when no other thread
// helps); `beside_commit` may read the unlocked keys, which the caller's hold of the vault's
// lock keeps, but never the connection, and it runs only once everything but the commit is in.
// Locked; Corrupted for a row of another item or a count that differs; any other failure aborts
// the transaction.
[[nodiscard]] VaultResult<void> save_sealed_items(OpenVault& vault, std::span<const Item> items,
                                                  std::span<const SealedItemRow> rows,
                                                  const std::optional<Id16>& space,
                                                  const std::function<void()>& beside_commit = {},
                                                  const ParallelRunner& runner = {});

// Queues Content when the upload JSON differs (or the item is new), Record "favorites" when
// the favourite mark changed, Record "archived" when the archive time changed.
[[nodiscard]] VaultResult<void> queue_content_change(Connection& connection, const Item& item,
                                                     const Item* old);

[[nodiscard]] VaultResult<void> store_destination(Connection& connection, const ItemId& id,
                                                  const std::optional<Id16>& space);
// None without a row; Corrupted for a space that is not 16 bytes.
[[nodiscard]] VaultResult<std::optional<Id16>> read_destination(OpenVault& vault, const ItemId& id);

}  // namespace kestrava::vault::db
