// Sealed item rows, their read cache and the item saving transactions.
#include "kestrava/vault/db/item_rows.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "row_helpers.hpp"

namespace kestrava::vault::db {

namespace {

constexpr std::string_view kItemLabel = "lcjsbqib/yrdsk-qadq/n5";

Bytes item_ad(const OpenVault& vault, const ItemId& id) {
    return detail::local_row_ad(kItemLabel, vault.account.id, id.bytes);
}

// The fixed statement of each filter; no text from outside ever reaches SQL. One pass over the
// table in its stored order, with each row's sealed bytes, so no row costs a second query.
const char* list_statement(ItemFilter filter) {
    switch (filter) {
        case ItemFilter::Live: return "SELECT id, nonce, ciphertext FROM items WHERE trashed_at IS NULL";
        case ItemFilter::Trashed: return "SELECT id, nonce, ciphertext FROM items WHERE trashed_at IS NOT NULL";
        case ItemFilter::All: return "SELECT id, nonce, ciphertext FROM items WHERE 1";
    }
    return "SELECT id, nonce, ciphertext FROM items WHERE 0";
}

// A listed row: served from the cache entry, or opened from its sealed bytes.
struct ListedRow {
    std::shared_ptr<const ItemCacheEntry> cached;
    ItemId id;
    Nonce nonce{};
    std::span<const std::uint8_t> ciphertext;  // in the listing's SealedBytes; only without a cached entry
    bool failed = false;
    std::shared_ptr<const ItemCacheEntry> entry;  // the opened row, for the cache
};

// Where a listing puts what it read: copies of the items, the cache's entries, or nowhere.
struct ListingOut {
    std::vector<Item>* copies = nullptr;
    std::vector<std::shared_ptr<const ItemCacheEntry>>* shared = nullptr;
};

// The sealed bytes of a listing's rows, copied out of SQLite into large blocks that never
// move, so a row costs no allocation of its own.
class SealedBytes {
  public:
    std::span<const std::uint8_t> keep(std::span<const std::uint8_t> bytes) {
        if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes.size()) {
            blocks_.emplace_back().reserve(std::max(kBlockSize, bytes.size()));
        }
        Bytes& block = blocks_.back();
        const std::size_t at = block.size();
        block.insert(block.end(), bytes.begin(), bytes.end());
        return {block.data() + at, bytes.size()};
    }

  private:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
    std::vector<Bytes> blocks_;
};

// Rows per task handed to the runner; enough that handing over costs little.
constexpr std::size_t kRowsPerTask = 64;
constexpr std::size_t kMinRowsToLend = 4 * kRowsPerTask;

std::unexpected<VaultError> pass_error(const VaultError& e) {
    return std::unexpected(e);
}

}  // namespace

VaultResult<SealedItemRow> seal_item_row(const OpenVault& vault, const Item& item) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    auto json = write_item_json(item);  // wiped when it goes, on every path
    if (!json) return std::unexpected(VaultError::serialization(json.error().message));
    auto sealed = aead_seal(vault.state->local_cache_key, item_ad(vault, item.id), *json);
    if (!sealed) return fail(sealed.error());
    return SealedItemRow{item.id, std::move(*sealed)};
}

VaultResult<void> store_sealed_item_row(OpenVault& vault, const SealedItemRow& row) {
    auto stmt = vault.connection.cached(
        "INSERT INTO items (id, nonce, ciphertext) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (id) DO UPDATE SET nonce = excluded.nonce, ciphertext = excluded.ciphertext");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, row.id.bytes));
    KV_BIND(stmt->bind_blob(2, row.sealed.nonce));
    KV_BIND(stmt->bind_blob(3, row.sealed.ciphertext));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

VaultResult<void> store_item_cache(OpenVault& vault, const Item& item) {
    auto row = seal_item_row(vault, item);
    if (!row) return std::unexpected(std::move(row.error()));
    return store_sealed_item_row(vault, *row);
}

VaultResult<Item> load_item_cache(OpenVault& vault, const ItemId& id, std::span<const std::uint8_t> nonce_bytes) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    Nonce nonce{};
    if (!detail::copy_exact(nonce_bytes, nonce)) return fail(VaultErrorKind::Corrupted);
    UnlockedState& state = *vault.state;
    {
        std::lock_guard lock(state.cache_mutex);
        auto it = state.items.find(id);
        if (it != state.items.end() && it->second->nonce == nonce) return it->second->item;
    }
    auto stmt = vault.connection.cached("SELECT ciphertext FROM items WHERE id = ?1 AND nonce = ?2");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    KV_BIND(stmt->bind_blob(2, nonce));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(no_row_error());
    auto plain = aead_open(state.local_cache_key, item_ad(vault, id), nonce, stmt->column_blob(0));
    if (!plain) return fail(VaultErrorKind::Corrupted);
    auto item = read_item_json(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    plain->clear();
    if (!item) return fail(VaultErrorKind::Corrupted);
    if (item->id != id) return fail(VaultErrorKind::Corrupted);
    {
        std::lock_guard lock(state.cache_mutex);
        state.items.insert_or_assign(id, std::make_unique<ItemCacheEntry>(ItemCacheEntry{nonce, *item}));
    }
    return std::move(*item);
}

VaultResult<Item> read_item(OpenVault& vault, const ItemId& id) {
    Nonce nonce{};
    {
        auto stmt = vault.connection.cached("SELECT nonce FROM items WHERE id = ?1");
        if (!stmt) return fail(stmt.error());
        KV_BIND(stmt->bind_blob(1, id.bytes));
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return std::unexpected(VaultError::item_not_found(id));
        // A nonce of the wrong length fails in load_item_cache; keep its length visible.
        auto bytes = stmt->column_blob(0);
        if (bytes.size() != nonce.size()) {
            Bytes copy(bytes.begin(), bytes.end());
            return load_item_cache(vault, id, copy);
        }
        std::copy(bytes.begin(), bytes.end(), nonce.begin());
    }
    return load_item_cache(vault, id, nonce);
}

VaultResult<std::shared_ptr<const ItemCacheEntry>> read_shared_item(OpenVault& vault, const ItemId& id) {
    auto item = read_item(vault, id);
    if (!item) return std::unexpected(std::move(item.error()));
    // read_item left the row's entry in the cache, and the vault's lock, held by the caller,
    // keeps any write from replacing it in between.
    std::lock_guard lock(vault.state->cache_mutex);
    const auto it = vault.state->items.find(id);
    if (it == vault.state->items.end()) return fail(VaultErrorKind::Corrupted);
    return it->second;
}

VaultResult<std::optional<std::int64_t>> read_trashed_at(OpenVault& vault, const ItemId& id) {
    auto stmt = vault.connection.cached("SELECT trashed_at FROM items WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row || stmt->is_null(0)) return std::optional<std::int64_t>();
    return std::optional(stmt->column_int(0));
}

VaultResult<Item> read_live_item(OpenVault& vault, const ItemId& id) {
    auto trashed = read_trashed_at(vault, id);
    if (!trashed) return pass_error(trashed.error());
    if (*trashed) return std::unexpected(VaultError::item_not_found(id));
    return read_item(vault, id);
}

namespace {

// The listing, with its items put where `out` says; without either, the opened rows only
// enter the cache.
VaultResult<void> read_rows(OpenVault& vault, ItemFilter filter, const ParallelRunner& runner, ListingOut out) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    UnlockedState& state = *vault.state;
    std::vector<ListedRow> rows;
    SealedBytes sealed;
    // The first failure met while reading rows; the rows read before it still count.
    std::optional<VaultError> scan_error;
    // Nothing else changes the cache while the caller holds the vault's lock, so an empty cache
    // (the first listing after an unlock) needs no look-up per row.
    bool cache_empty = false;
    {
        std::lock_guard lock(state.cache_mutex);
        cache_empty = state.items.empty();
    }
    {
        auto stmt = vault.connection.cached(list_statement(filter));
        if (!stmt) return fail(stmt.error());
        while (true) {
            auto row = stmt->step();
            if (!row) {
                scan_error = db_error(row.error());
                break;
            }
            if (!*row) break;
            ListedRow& listed = rows.emplace_back();
            if (stmt->type(0) != SQLITE_BLOB || !detail::copy_exact(stmt->column_blob(0), listed.id.bytes) ||
                !detail::copy_exact(stmt->column_blob(1), listed.nonce)) {
                rows.pop_back();
                scan_error = VaultError(VaultErrorKind::Corrupted);
                break;
            }
            if (!cache_empty) {
                std::lock_guard lock(state.cache_mutex);
                auto it = state.items.find(listed.id);
                if (it != state.items.end() && it->second->nonce == listed.nonce) {
                    listed.cached = it->second;
                    continue;
                }
            }
            listed.ciphertext = sealed.keep(stmt->column_blob(2));
        }
    }

    // Open the rows not cached; every task writes only its own rows. Cached entries stay put
    // meanwhile: the caller holds the vault's lock and the cache only changes below, after
    // every task has finished. One more task makes the copies' vector, so that its fresh
    // memory is faulted in while the rows open.
    const std::size_t tasks = (rows.size() + kRowsPerTask - 1) / kRowsPerTask;
    const auto open_rows = [&](std::size_t task) {
        if (task == tasks) {
            if (out.copies != nullptr) out.copies->resize(rows.size());
            return;
        }
        // One associated-data buffer and one plaintext buffer serve every row of the task.
        Bytes ad = item_ad(vault, ItemId{});
        const auto ad_id = ad.end() - static_cast<std::ptrdiff_t>(ItemId{}.bytes.size());
        SecretBytes plain;
        const std::size_t end = std::min(rows.size(), (task + 1) * kRowsPerTask);
        for (std::size_t i = task * kRowsPerTask; i < end; ++i) {
            ListedRow& row = rows[i];
            if (row.cached != nullptr) continue;
            std::copy(row.id.bytes.begin(), row.id.bytes.end(), ad_id);
            if (!aead_open_into(state.local_cache_key, ad, row.nonce, row.ciphertext, plain)) {
                row.failed = true;
                continue;
            }
            auto item =
                read_item_json(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
            if (!item || item->id != row.id) {
                row.failed = true;
                continue;
            }
            row.entry = std::make_shared<const ItemCacheEntry>(ItemCacheEntry{row.nonce, std::move(*item)});
        }
    };
    // Copying cached items is bound by memory, not by work: lend it out only when there are
    // enough rows to open.
    const auto to_open = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const ListedRow& r) { return r.cached == nullptr; }));
    const bool lend = runner && tasks > 1 && to_open >= kMinRowsToLend;
    if (lend) {
        runner(tasks + 1, open_rows);
    } else {
        for (std::size_t t = 0; t <= tasks; ++t) open_rows(t);
    }

    // The rows before the first failure enter the cache, as if they had been read one by one.
    const auto first_failed = std::find_if(rows.begin(), rows.end(), [](const ListedRow& r) { return r.failed; });
    const bool failed = first_failed != rows.end();
    const auto enter_cache = [&] {
        std::lock_guard lock(state.cache_mutex);
        state.items.reserve(state.items.size() + rows.size());
        for (auto row = rows.begin(); row != first_failed; ++row)
            if (row->entry) state.items.insert_or_assign(row->id, row->entry);
    };
    if (out.copies == nullptr || failed || scan_error) {
        enter_cache();
    } else {
        // The copies, while one more task fills the cache: both only read the opened rows.
        const auto copy_rows = [&](std::size_t task) {
            if (task == tasks) {
                enter_cache();
                return;
            }
            const std::size_t end = std::min(rows.size(), (task + 1) * kRowsPerTask);
            for (std::size_t i = task * kRowsPerTask; i < end; ++i)
                (*out.copies)[i] = rows[i].cached ? rows[i].cached->item : rows[i].entry->item;
        };
        if (lend) {
            runner(tasks + 1, copy_rows);
        } else {
            for (std::size_t t = 0; t <= tasks; ++t) copy_rows(t);
        }
    }
    if (failed) return fail(VaultErrorKind::Corrupted);
    if (scan_error) return std::unexpected(*scan_error);
    if (out.shared != nullptr) {
        out.shared->reserve(rows.size());
        for (ListedRow& row : rows) out.shared->push_back(row.cached ? std::move(row.cached) : std::move(row.entry));
    }
    return {};
}

}  // namespace

VaultResult<std::vector<Item>> list_items(OpenVault& vault, ItemFilter filter, const ParallelRunner& runner) {
    std::vector<Item> out;
    if (auto r = read_rows(vault, filter, runner, {.copies = &out}); !r) return std::unexpected(r.error());
    return out;
}

VaultResult<std::vector<std::shared_ptr<const ItemCacheEntry>>> list_shared_items(OpenVault& vault, ItemFilter filter,
                                                                                 const ParallelRunner& runner) {
    std::vector<std::shared_ptr<const ItemCacheEntry>> out;
    if (auto r = read_rows(vault, filter, runner, {.shared = &out}); !r) return std::unexpected(r.error());
    return out;
}

VaultResult<void> read_items_ahead(OpenVault& vault, ItemFilter filter, const ParallelRunner& runner) {
    return read_rows(vault, filter, runner, {});
}

VaultResult<std::vector<ItemId>> list_item_ids(OpenVault& vault, ItemFilter filter) {
    // The listing's own statement, so the rows come in the listing's order.
    auto stmt = vault.connection.cached(list_statement(filter));
    if (!stmt) return fail(stmt.error());
    std::vector<ItemId> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) break;
        ItemId& id = out.emplace_back();
        Nonce nonce{};
        if (stmt->type(0) != SQLITE_BLOB || !detail::copy_exact(stmt->column_blob(0), id.bytes) ||
            !detail::copy_exact(stmt->column_blob(1), nonce))
            return fail(VaultErrorKind::Corrupted);
    }
    return out;
}

VaultResult<std::vector<std::pair<Item, std::int64_t>>> list_trashed_items(OpenVault& vault) {
    auto items = list_items(vault, ItemFilter::Trashed);
    if (!items) return pass_error(items.error());
    std::vector<std::pair<Item, std::int64_t>> out;
    out.reserve(items->size());
    for (auto& item : *items) {
        auto at = read_trashed_at(vault, item.id);
        if (!at) return pass_error(at.error());
        if (!*at) return fail(VaultErrorKind::Corrupted);
        out.emplace_back(std::move(item), **at);
    }
    return out;
}

VaultResult<void> queue_content_change(Connection& connection, const Item& item, const Item* old) {
    bool content_changed = old == nullptr;
    if (!content_changed) {
        auto now = item_to_json(item);
        if (!now) return pass_error(now.error());
        auto before = item_to_json(*old);
        if (!before) return pass_error(before.error());
        content_changed = now->view() != before->view();
    }  // both texts are wiped here
    if (content_changed) {
        if (auto r = queue_pending_change(connection, PendingTarget::content(item.id)); !r) return r;
    }
    if (old == nullptr ? item.favorite : old->favorite != item.favorite) {
        if (auto r = queue_pending_change(connection, PendingTarget::record("favorites")); !r) return r;
    }
    if (old == nullptr ? item.archived_at.has_value() : old->archived_at != item.archived_at) {
        if (auto r = queue_pending_change(connection, PendingTarget::record("archived")); !r) return r;
    }
    return {};
}

namespace {

// The old copy, the new row and its queued changes; none when there was no old copy.
VaultResult<void> save_one(OpenVault& vault, const Item& item) {
    std::optional<Item> old;
    if (auto r = read_item(vault, item.id); r) {
        old = std::move(*r);
    } else if (r.error().kind() != VaultErrorKind::ItemNotFound) {
        return pass_error(r.error());
    }
    if (auto r = store_item_cache(vault, item); !r) return r;
    return queue_content_change(vault.connection, item, old ? &*old : nullptr);
}

}  // namespace

VaultResult<void> save_item(OpenVault& vault, const Item& item) {
    auto tx = Transaction::begin(vault.connection);
    if (!tx) return fail(tx.error());
    if (auto r = save_one(vault, item); !r) return r;  // the transaction rolls back as it goes
    if (auto r = tx->commit(); !r) return fail(r.error());
    return {};
}

VaultResult<void> save_items(OpenVault& vault, std::span<const Item> items, const std::optional<Id16>& space) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    auto tx = Transaction::begin(vault.connection);
    if (!tx) return fail(tx.error());
    for (const Item& item : items) {
        if (auto r = save_one(vault, item); !r) return r;
        if (space) {
            if (auto r = store_destination(vault.connection, item.id, space); !r) return r;
        }
    }
    if (auto r = tx->commit(); !r) return fail(r.error());
    return {};
}

VaultResult<void> store_destination(Connection& connection, const ItemId& id, const std::optional<Id16>& space) {
    if (space) {
        auto stmt = connection.cached(
            "INSERT INTO destinations (id, space) VALUES (?1, ?2) ON CONFLICT (id) DO UPDATE SET space = excluded.space");
        if (!stmt) return fail(stmt.error());
        KV_BIND(stmt->bind_blob(1, id.bytes));
        KV_BIND(stmt->bind_blob(2, *space));
        if (auto done = stmt->run(); !done) return fail(done.error());
    } else {
        auto stmt = connection.cached("DELETE FROM destinations WHERE id = ?1");
        if (!stmt) return fail(stmt.error());
        KV_BIND(stmt->bind_blob(1, id.bytes));
        if (auto done = stmt->run(); !done) return fail(done.error());
    }
    return {};
}

VaultResult<std::optional<Id16>> read_destination(OpenVault& vault, const ItemId& id) {
    auto stmt = vault.connection.cached("SELECT space FROM destinations WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<Id16>();
    Id16 space{};
    if (!detail::copy_exact(stmt->column_blob(0), space)) return fail(VaultErrorKind::Corrupted);
    return std::optional(space);
}

}  // namespace kestrava::vault::db
