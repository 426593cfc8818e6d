// Sealed item rows, their read cache and the item saving transactions.
#include "kestrava/vault/db/item_rows.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/support/fresh_memory.hpp"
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
        case ItemFilter::Live:
            return "SELECT id, nonce, ciphertext FROM items WHERE trashed_at IS NULL";
        case ItemFilter::Trashed:
            return "SELECT id, nonce, ciphertext FROM items WHERE trashed_at IS NOT NULL";
        case ItemFilter::All:
            return "SELECT id, nonce, ciphertext FROM items WHERE 1";
    }
    return "SELECT id, nonce, ciphertext FROM items WHERE 0";
}
// Every row with its trash time, for a reader that wants the live and the trashed rows apart.
constexpr const char* kListWithTrashTimes = "SELECT id, nonce, ciphertext, trashed_at FROM items";

// How many rows the table holds, from its id index, which is far smaller than the rows; none
// when it cannot be read (the listing then finds out).
std::optional<std::size_t> count_item_rows(Connection& connection) {
    auto stmt = connection.cached("SELECT count(*) FROM items");
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    const std::int64_t count = stmt->column_int(0);
    return count > 0 ? std::optional(static_cast<std::size_t>(count)) : std::nullopt;
}

// The sealed bytes of a listing's rows, copied out of SQLite into large blocks that never
// move, so a row costs no allocation of its own. Once every row kept in a block was opened, the
// block takes new rows: a first listing, opened as it is scanned, fills a few blocks over and
// over rather than as many as the vault's sealed bytes.
class SealedBytes {
  public:
    struct Block {
        Bytes bytes;
        // The rows kept here and not yet let go, and one more while the block takes rows.
        std::atomic<std::size_t> rows{0};
    };
    struct Kept {
        std::span<const std::uint8_t> bytes;
        Block* block = nullptr;
    };

    // On the scan's thread only.
    Kept keep(std::span<const std::uint8_t> bytes) {
        if (current_ == nullptr || current_->bytes.capacity() - current_->bytes.size() < bytes.size()) {
            Block* done = std::exchange(current_, take_block(bytes.size()));
            if (done != nullptr) let_go(done, 1);
        }
        Bytes& block = current_->bytes;
        const std::size_t at = block.size();
        block.insert(block.end(), bytes.begin(), bytes.end());
        current_->rows.fetch_add(1, std::memory_order_relaxed);
        return {{block.data() + at, bytes.size()}, current_};
    }

    // `rows` rows kept in `block` are opened, on any thread: their bytes are not read again.
    void let_go(Block* block, std::size_t rows) {
        if (block->rows.fetch_sub(rows, std::memory_order_acq_rel) != rows) return;
        std::lock_guard lock(mutex_);
        free_.push_back(block);
    }

  private:
    Block* take_block(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        const auto fits = std::ranges::find_if(free_, [&](Block* b) { return b->bytes.capacity() >= bytes; });
        Block* block = nullptr;
        if (fits != free_.end()) {
            block = *fits;
            free_.erase(fits);
            block->bytes.clear();
        } else {
            block = &blocks_.emplace_back();
            block->bytes.reserve(std::max(kBlockSize, bytes));
            // Written page fault by page fault, the blocks were a quarter of the scan's time
            // while the listing's threads opened the rows it had read.
            populate_pages(block->bytes.data(), block->bytes.capacity());
        }
        block->rows.store(1, std::memory_order_relaxed);
        return block;
    }

    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
    std::mutex mutex_;
    std::deque<Block> blocks_;  // under `mutex_`; a block never moves
    std::vector<Block*> free_;  // under `mutex_`
    Block* current_ = nullptr;  // the scan's thread's own
};

// A listed row: served from the cache entry, or opened from its sealed bytes.
struct ListedRow {
    std::shared_ptr<const ItemCacheEntry> cached;
    ItemId id;
    Nonce nonce{};
    SealedBytes::Kept sealed;  // only without a cached entry
    bool failed = false;
    std::shared_ptr<const ItemCacheEntry> entry;  // the opened row, for the cache
    std::optional<std::int64_t> trashed_at;       // only when the listing reads the trash times
};

// Where a listing puts what it read: copies of the items, the cache's entries, or nowhere.
struct ListingOut {
    std::vector<Item>* copies = nullptr;
    std::vector<std::shared_ptr<const ItemCacheEntry>>* shared = nullptr;
    SharedRows* split = nullptr;  // every row, apart by the trash
};

// Rows per task handed to the runner; enough that handing over costs little.
constexpr std::size_t kRowsPerTask = 64;
constexpr std::size_t kMinRowsToLend = 4 * kRowsPerTask;

// A listing's rows, one task's worth to a chunk. Chunks never move once made, so the rows
// already scanned can be opened while the scan goes on adding chunks.
struct RowChunk {
    std::array<ListedRow, kRowsPerTask> rows;
    std::size_t size = 0;
    bool opened = false;  // set under the pipeline's mutex
};

// How far the scan and the opening of a first listing have come, when both run on the runner.
struct Pipeline {
    std::condition_variable moved;  // a batch of rows was scanned, or the scan ended
    std::size_t ready = 0;          // chunks scanned whole, free to open
    std::size_t next = 0;           // the next chunk to open
    bool scanning = false;
    bool ended = false;
    bool size_outputs = false;  // the cache and the copies' vector are to be sized, once the count is known
    // The opened chunks enter the cache in table order, one thread at a time, up to the first
    // row that failed: the cache was empty, so it ends as a reading row by row would leave it.
    std::size_t entered = 0;
    bool entering = false;
    bool met_failure = false;
    // The copies, once their vector is made: chunk by chunk as they open, on any thread.
    bool copies_ready = false;
    std::size_t copied = 0;  // the next chunk to copy
};

std::unexpected<VaultError> pass_error(const VaultError& e) {
    return std::unexpected(e);
}

}  // namespace

// The rows of a listing's scan, and how far the scan has come. When the scan runs ahead of an
// unlock on a thread of its own (scan_rows_ahead), the listing's pipeline runs under `mutex` too.
struct RowScan {
    std::mutex mutex;  // chunks are added under it
    std::condition_variable moved;
    std::deque<RowChunk> chunks;
    SealedBytes sealed;
    // Ahead of an unlock only, under `mutex`: the rows scanned whole chunk by whole chunk, the
    // end of the scan and its failure, if any.
    std::size_t scanned = 0;
    bool ended = false;
    std::optional<VaultError> error;
    std::optional<std::size_t> count;  // count_item_rows, read before the rows
    std::atomic<bool> stop{false};
    std::thread thread;
};

void RowScanStop::operator()(RowScan* scan) const noexcept {
    if (scan == nullptr) return;
    scan->stop = true;
    if (scan->thread.joinable()) scan->thread.join();
    delete scan;
}

namespace {

// The statement's next row appended to `scan`'s chunks with its id, nonce and (when the
// statement reads them) trash time, not yet its sealed bytes; null at the end of the rows or
// at a failure, which `error` then holds.
ListedRow* scan_next_row(RowScan& scan, Statement& stmt, std::size_t& row_count, bool trash_times,
                         std::optional<VaultError>& error) {
    auto row = stmt.step();
    if (!row) {
        error = db_error(row.error());
        return nullptr;
    }
    if (!*row) return nullptr;
    ItemId id;
    Nonce nonce{};
    if (stmt.type(0) != SQLITE_BLOB || !detail::copy_exact(stmt.column_blob(0), id.bytes) ||
        !detail::copy_exact(stmt.column_blob(1), nonce)) {
        error = VaultError(VaultErrorKind::Corrupted);
        return nullptr;
    }
    if (row_count % kRowsPerTask == 0) {
        std::lock_guard lock(scan.mutex);
        scan.chunks.emplace_back();
    }
    RowChunk& chunk = scan.chunks.back();
    ListedRow& listed = chunk.rows[chunk.size++];
    ++row_count;
    listed.id = id;
    listed.nonce = nonce;
    if (trash_times && !stmt.is_null(3)) listed.trashed_at = stmt.column_int(3);
    return &listed;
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

VaultResult<Item> load_item_cache(OpenVault& vault, const ItemId& id,
                                  std::span<const std::uint8_t> nonce_bytes) {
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
        if (state.keeps_opened_items)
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

namespace {

// The row's entry: the cache's while it holds this nonce, else opened from `ciphertext` (read
// only then) and kept in the cache while it keeps what it opens.
VaultResult<std::shared_ptr<const ItemCacheEntry>> row_entry(
    OpenVault& vault, const ItemId& id, const Nonce& nonce,
    const std::function<std::span<const std::uint8_t>()>& ciphertext) {
    UnlockedState& state = *vault.state;
    {
        std::lock_guard lock(state.cache_mutex);
        auto it = state.items.find(id);
        if (it != state.items.end() && it->second->nonce == nonce) return it->second;
    }
    auto plain = aead_open(state.local_cache_key, item_ad(vault, id), nonce, ciphertext());
    if (!plain) return fail(VaultErrorKind::Corrupted);
    auto entry = std::make_shared<ItemCacheEntry>();
    entry->nonce = nonce;
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    const bool read = read_item_json_into(text, entry->item).has_value();
    plain->clear();
    if (!read || entry->item.id != id) return fail(VaultErrorKind::Corrupted);
    {
        std::lock_guard lock(state.cache_mutex);
        if (state.keeps_opened_items) state.items.insert_or_assign(id, entry);
    }
    return std::shared_ptr<const ItemCacheEntry>(std::move(entry));
}

}  // namespace

VaultResult<std::shared_ptr<const ItemCacheEntry>> read_shared_item(OpenVault& vault, const ItemId& id) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    // The entry itself, not a copy read back from the cache: a cache that lets what it opens go
    // holds none.
    auto stmt = vault.connection.cached("SELECT nonce, ciphertext FROM items WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::unexpected(VaultError::item_not_found(id));
    Nonce nonce{};
    if (!detail::copy_exact(stmt->column_blob(0), nonce)) return fail(VaultErrorKind::Corrupted);
    return row_entry(vault, id, nonce, [&] { return stmt->column_blob(1); });
}

VaultResult<std::optional<ItemRowPlace>> read_item_place(OpenVault& vault, const ItemId& id,
                                                         bool trashed_too) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    // The sealed bytes are only read out of the row when the cache cannot serve it.
    auto stmt =
        vault.connection.cached("SELECT rowid, trashed_at, nonce, ciphertext FROM items WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<ItemRowPlace>();
    ItemRowPlace place;
    place.rowid = stmt->column_int(0);
    if (!stmt->is_null(1)) {
        place.trashed_at = stmt->column_int(1);
        if (!trashed_too) return std::optional(std::move(place));
    }
    Nonce nonce{};
    if (!detail::copy_exact(stmt->column_blob(2), nonce)) return fail(VaultErrorKind::Corrupted);
    auto entry = row_entry(vault, id, nonce, [&] { return stmt->column_blob(3); });
    if (!entry) return std::unexpected(std::move(entry.error()));
    place.entry = std::move(*entry);
    return std::optional(std::move(place));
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
// With a scan `ahead` (of every row, with the trash times), the rows come from it instead of the
// connection, which its thread has to itself until it has ended: the listing touches none.
VaultResult<void> read_rows(OpenVault& vault, ItemFilter filter, const ParallelRunner& runner, ListingOut out,
                            RowScan* ahead = nullptr) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    UnlockedState& state = *vault.state;
    RowScan own;
    RowScan& rows_scan = ahead != nullptr ? *ahead : own;
    // Chunks are added under `chunks_mutex`, which is also where the opening tasks find them.
    std::deque<RowChunk>& chunks = rows_scan.chunks;
    std::mutex& chunks_mutex = rows_scan.mutex;
    std::size_t row_count = 0;
    SealedBytes& sealed = rows_scan.sealed;
    // The first failure met while reading rows; the rows read before it still count.
    std::optional<VaultError> scan_error;
    // Nothing else changes the cache while the caller holds the vault's lock, so an empty cache
    // (the first listing after an unlock) needs no look-up per row.
    bool cache_empty = false;
    // Whether the opened rows enter the cache; the caller's hold of the vault's lock keeps it.
    bool keep = true;
    {
        std::lock_guard lock(state.cache_mutex);
        cache_empty = state.items.empty();
        keep = state.keeps_opened_items;
    }
    std::optional<Statement> stmt;
    if (ahead == nullptr) {
        auto prepared =
            vault.connection.cached(out.split != nullptr ? kListWithTrashTimes : list_statement(filter));
        if (!prepared) return fail(prepared.error());
        stmt.emplace(std::move(*prepared));
    }
    // Waits until the scan ahead has `limit` more rows, or has ended; false once it has.
    const auto take_scanned = [&](std::size_t limit) {
        std::unique_lock lock(chunks_mutex);
        ahead->moved.wait(lock, [&] { return ahead->ended || ahead->scanned - row_count >= limit; });
        row_count = ahead->scanned;
        if (!ahead->ended) return true;
        scan_error = ahead->error;
        return false;
    };
    // Scans up to `limit` more rows. False once the scan has ended, at the last row or at a
    // failure, with the statement reset. One thread at a time scans.
    const auto scan = [&](std::size_t limit) {
        if (ahead != nullptr) return take_scanned(limit);
        bool ended = true;
        for (std::size_t n = 0;; ++n) {
            if (n == limit) {
                ended = false;
                break;
            }
            ListedRow* const next =
                scan_next_row(rows_scan, *stmt, row_count, out.split != nullptr, scan_error);
            if (next == nullptr) break;
            ListedRow& listed = *next;
            if (!cache_empty) {
                std::lock_guard lock(state.cache_mutex);
                auto it = state.items.find(listed.id);
                if (it != state.items.end() && it->second->nonce == listed.nonce) {
                    listed.cached = it->second;
                    continue;
                }
            }
            listed.sealed = sealed.keep(stmt->column_blob(2));
        }
        if (ended) stmt.reset();
        return !ended;
    };

    // Opens the chunk's rows not cached; every task writes only its own rows. Cached entries
    // stay put meanwhile: the caller holds the vault's lock and the cache only changes below,
    // after every task has finished. `ad` and `plain` are the task's own buffers, reused for
    // every row it opens.
    const auto open_chunk = [&](RowChunk& chunk, Bytes& ad, SecretBytes& plain) {
        const auto ad_id = ad.end() - static_cast<std::ptrdiff_t>(ItemId{}.bytes.size());
        // The rows' sealed bytes are let go block by block: a chunk's rows lie in one or two.
        SealedBytes::Block* block = nullptr;
        std::size_t in_block = 0;
        const auto let_go = [&](SealedBytes::Block* of) {
            if (of != block) {
                if (block != nullptr) sealed.let_go(block, in_block);
                block = of;
                in_block = 0;
            }
            ++in_block;
        };
        for (std::size_t i = 0; i < chunk.size; ++i) {
            ListedRow& row = chunk.rows[i];
            if (row.cached != nullptr) continue;
            std::copy(row.id.bytes.begin(), row.id.bytes.end(), ad_id);
            const bool opened =
                aead_open_into(state.local_cache_key, ad, row.nonce, row.sealed.bytes, plain).has_value();
            let_go(row.sealed.block);
            row.sealed = {};
            if (!opened) {
                row.failed = true;
                continue;
            }
            // Read straight into the cache entry, so the item is never moved.
            auto entry = std::make_shared<ItemCacheEntry>();
            entry->nonce = row.nonce;
            const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
            if (!read_item_json_into(text, entry->item) || entry->item.id != row.id) {
                row.failed = true;
                continue;
            }
            row.entry = std::move(entry);
        }
        if (block != nullptr) sealed.let_go(block, in_block);
    };

    // An opened chunk's rows into the cache, up to its first failed one; false when it has one.
    const auto enter_rows = [&](const RowChunk& chunk) {
        std::lock_guard lock(state.cache_mutex);
        for (std::size_t i = 0; i < chunk.size; ++i) {
            const ListedRow& row = chunk.rows[i];
            if (row.failed) return false;
            if (row.entry && keep) state.items.insert_or_assign(row.id, row.entry);
        }
        return true;
    };

    // The items of an opened chunk into their places among the copies; none of a failed row.
    const auto copy_chunk = [&](std::size_t c) {
        const RowChunk& chunk = chunks[c];
        Item* to = out.copies->data() + c * kRowsPerTask;
        for (std::size_t i = 0; i < chunk.size; ++i) {
            const auto& from = chunk.rows[i].cached ? chunk.rows[i].cached : chunk.rows[i].entry;
            if (from) to[i] = from->item;
        }
    };

    // The first rows on the calling thread, until there are enough to be worth lending out.
    bool more = scan(kMinRowsToLend);
    // A first listing, large enough: the rows open on the runner's threads while one of them
    // goes on scanning. Each task takes whatever there is to do, the scan first, and waits only
    // while another task is scanning, so none waits on a task that may not have started.
    const bool pipelined = more && runner && cache_empty;
    if (pipelined) {
        // Sized before the rows go in: growing it as they come would rehash the whole cache
        // several times on the one thread that links the rows in, behind the others.
        if (const auto rows = !keep              ? std::nullopt
                              : ahead != nullptr ? ahead->count
                                                 : count_item_rows(vault.connection)) {
            std::lock_guard lock(state.cache_mutex);
            state.items.reserve(*rows);
        }
        Pipeline p;
        p.ready = row_count / kRowsPerTask;
        // A scan ahead runs on its own thread, which tells of each chunk: every task opens.
        p.scanning = ahead != nullptr;
        std::condition_variable& moved = ahead != nullptr ? ahead->moved : p.moved;
        const auto work = [&](std::size_t) {
            Bytes ad = item_ad(vault, ItemId{});
            SecretBytes plain;
            std::unique_lock lock(chunks_mutex);
            for (;;) {
                if (ahead != nullptr && !p.ended) {
                    row_count = ahead->scanned;
                    p.ready = ahead->ended ? chunks.size() : row_count / kRowsPerTask;
                    if (ahead->ended) {
                        scan_error = ahead->error;
                        p.ended = true;
                        p.size_outputs = true;
                    }
                }
                if (!p.ended && !p.scanning) {
                    // The scan stays on this thread to its end: handing it over at every chunk
                    // would put a thread's wake-up on the critical path each time.
                    p.scanning = true;
                    for (bool going_on = true; going_on;) {
                        lock.unlock();
                        going_on = scan(kRowsPerTask);
                        lock.lock();
                        p.ready = going_on ? row_count / kRowsPerTask : chunks.size();
                        // One more chunk wants one thread; the end of the scan lets every task go.
                        if (going_on) p.moved.notify_one();
                    }
                    p.scanning = false;
                    p.ended = true;
                    p.size_outputs = true;
                    p.moved.notify_all();
                } else if (p.size_outputs) {
                    // The copies' fresh memory is faulted in while the last rows open.
                    p.size_outputs = false;
                    lock.unlock();
                    if (keep) {
                        std::lock_guard cache_lock(state.cache_mutex);
                        state.items.reserve(row_count);
                    }
                    if (out.copies != nullptr) out.copies->resize(row_count);
                    lock.lock();
                    p.copies_ready = out.copies != nullptr;
                } else if (!p.entering && !p.met_failure && p.entered < p.next && chunks[p.entered].opened) {
                    p.entering = true;
                    const RowChunk& chunk = chunks[p.entered];
                    lock.unlock();
                    const bool whole = enter_rows(chunk);
                    lock.lock();
                    p.entering = false;
                    p.met_failure = !whole;
                    ++p.entered;
                } else if (p.copies_ready && p.copied < p.next && chunks[p.copied].opened) {
                    const std::size_t c = p.copied++;
                    lock.unlock();
                    copy_chunk(c);
                    lock.lock();
                } else if (p.next < p.ready) {
                    RowChunk& chunk = chunks[p.next++];
                    lock.unlock();
                    open_chunk(chunk, ad, plain);
                    lock.lock();
                    chunk.opened = true;
                } else if (p.ended) {
                    return;
                } else {
                    moved.wait(lock);
                }
            }
        };
        // At most six: measured with fifteen lent threads, more tasks beside the scan slow it
        // (and with it the whole listing) more than they speed up the opening; fewer fall
        // behind it.
        const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 6);
        runner(workers, work);
    } else if (more) {
        scan(std::numeric_limits<std::size_t>::max());
    }
    const std::size_t tasks = chunks.size();
    bool lend = pipelined;
    if (!pipelined) {
        // One more task makes the copies' vector, so that its fresh memory is faulted in while
        // the rows open.
        const auto open_rows = [&](std::size_t task) {
            if (task == tasks) {
                if (out.copies != nullptr) out.copies->resize(row_count);
                return;
            }
            Bytes ad = item_ad(vault, ItemId{});
            SecretBytes plain;
            open_chunk(chunks[task], ad, plain);
        };
        // Copying cached items is bound by memory, not by work: lend it out only when there are
        // enough rows to open.
        std::size_t to_open = 0;
        for (const RowChunk& chunk : chunks)
            for (std::size_t i = 0; i < chunk.size; ++i) to_open += chunk.rows[i].cached == nullptr;
        lend = runner && tasks > 1 && to_open >= kMinRowsToLend;
        if (lend) {
            runner(tasks + 1, open_rows);
        } else {
            for (std::size_t t = 0; t <= tasks; ++t) open_rows(t);
        }
    }

    // The rows before the first failure enter the cache, as if they had been read one by one.
    std::size_t first_failed = row_count;
    for (std::size_t c = 0; c < tasks && first_failed == row_count; ++c) {
        for (std::size_t i = 0; i < chunks[c].size; ++i) {
            if (chunks[c].rows[i].failed) {
                first_failed = c * kRowsPerTask + i;
                break;
            }
        }
    }
    const bool failed = first_failed != row_count;
    const auto enter_cache = [&] {
        if (!keep) return;
        std::lock_guard lock(state.cache_mutex);
        state.items.reserve(state.items.size() + row_count);
        for (std::size_t r = 0; r < first_failed; ++r) {
            const ListedRow& row = chunks[r / kRowsPerTask].rows[r % kRowsPerTask];
            if (row.entry) state.items.insert_or_assign(row.id, row.entry);
        }
    };
    if (pipelined) {
        // The rows entered the cache, and the copies were made, as the rows opened.
    } else if (out.copies == nullptr || failed || scan_error) {
        enter_cache();
    } else {
        // The copies, while one more task fills the cache: both only read the opened rows.
        const auto copy_rows = [&](std::size_t task) {
            if (task == tasks) {
                enter_cache();
                return;
            }
            copy_chunk(task);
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
        out.shared->reserve(row_count);
        for (RowChunk& chunk : chunks)
            for (std::size_t i = 0; i < chunk.size; ++i) {
                ListedRow& row = chunk.rows[i];
                out.shared->push_back(row.cached ? std::move(row.cached) : std::move(row.entry));
            }
    }
    if (out.split != nullptr) {
        std::size_t trashed = 0;
        for (const RowChunk& chunk : chunks)
            for (std::size_t i = 0; i < chunk.size; ++i) trashed += chunk.rows[i].trashed_at.has_value();
        out.split->live.reserve(row_count - trashed);
        out.split->trashed.reserve(trashed);
        out.split->trashed_at.reserve(trashed);
        for (RowChunk& chunk : chunks)
            for (std::size_t i = 0; i < chunk.size; ++i) {
                ListedRow& row = chunk.rows[i];
                auto entry = row.cached ? std::move(row.cached) : std::move(row.entry);
                if (row.trashed_at) {
                    out.split->trashed.push_back(std::move(entry));
                    out.split->trashed_at.push_back(*row.trashed_at);
                } else {
                    out.split->live.push_back(std::move(entry));
                }
            }
    }
    return {};
}

}  // namespace

VaultResult<std::vector<Item>> list_items(OpenVault& vault, ItemFilter filter, const ParallelRunner& runner) {
    std::vector<Item> out;
    if (auto r = read_rows(vault, filter, runner, {.copies = &out}); !r) return std::unexpected(r.error());
    return out;
}

VaultResult<std::vector<std::shared_ptr<const ItemCacheEntry>>> list_shared_items(
    OpenVault& vault, ItemFilter filter, const ParallelRunner& runner) {
    std::vector<std::shared_ptr<const ItemCacheEntry>> out;
    if (auto r = read_rows(vault, filter, runner, {.shared = &out}); !r) return std::unexpected(r.error());
    return out;
}

VaultResult<SharedRows> list_shared_rows(OpenVault& vault, const ParallelRunner& runner) {
    SharedRows out;
    if (auto r = read_rows(vault, ItemFilter::All, runner, {.split = &out}); !r)
        return std::unexpected(r.error());
    return out;
}

// The thread holds the vault's connection where it is: the vault must not move meanwhile.
RowsScanAhead scan_rows_ahead(OpenVault& vault) {
    RowsScanAhead scan(new RowScan);
    RowScan& s = *scan;
    s.thread = std::thread([&s, &connection = vault.connection] {
        (void)widen_thread_heap();
        std::optional<VaultError> error;
        std::size_t rows = 0;
        s.count = count_item_rows(connection);
        std::optional<Statement> stmt;
        if (auto prepared = connection.cached(kListWithTrashTimes); prepared) {
            stmt.emplace(std::move(*prepared));
        } else {
            error = db_error(prepared.error());
        }
        bool going_on = stmt.has_value();
        do {
            for (std::size_t n = 0; n < kRowsPerTask && going_on; ++n) {
                ListedRow* const row = scan_next_row(s, *stmt, rows, true, error);
                going_on = row != nullptr;
                if (going_on) row->sealed = s.sealed.keep(stmt->column_blob(2));
            }
            if (s.stop) going_on = false;
            // The statement goes back before the end is told: from then on the connection is free.
            if (!going_on) stmt.reset();
            {
                std::lock_guard lock(s.mutex);
                s.scanned = rows;
                s.ended = !going_on;
                if (s.ended) s.error = error;
            }
            // A chunk wants one thread to open it; the end lets every waiting one go. Woken all
            // at every chunk, the waiting threads took a tenth of the scan's own time.
            if (going_on) {
                s.moved.notify_one();
            } else {
                s.moved.notify_all();
            }
        } while (going_on);
    });
    return scan;
}

VaultResult<const SharedRows*> list_rows_ahead(OpenVault& vault, const ParallelRunner& runner,
                                               RowsScanAhead scan) {
    if (!vault.is_unlocked() || vault.changes == nullptr) return fail(VaultErrorKind::Locked);
    vault.state->rows_ahead.reset();
    // Watched from before the read: a row written while it runs is noted too.
    auto kept = std::make_unique<RowsListedAhead>();
    kept->watch = vault.changes->watch();
    SharedRows rows;
    if (auto r = read_rows(vault, ItemFilter::All, runner, {.split = &rows}, scan.get()); !r)
        return std::unexpected(r.error());
    kept->rows = std::move(rows);
    vault.state->rows_ahead = std::move(kept);
    return &vault.state->rows_ahead->rows;
}

void keep_with_rows_ahead(OpenVault& vault, std::shared_ptr<void> made) {
    if (vault.is_unlocked() && vault.state->rows_ahead != nullptr)
        vault.state->rows_ahead->made = std::move(made);
}

std::optional<RowsTakenAhead> take_rows_listed_ahead(OpenVault& vault) {
    if (!vault.is_unlocked() || vault.state->rows_ahead == nullptr) return std::nullopt;
    const std::unique_ptr<RowsListedAhead> kept = std::move(vault.state->rows_ahead);
    if (vault.changes == nullptr) return std::nullopt;
    const VaultChanges written = vault.changes->take_watched(*kept->watch);
    if (written.all || written.tables.contains("items")) return std::nullopt;
    RowsTakenAhead out{.rows = std::move(kept->rows), .made = nullptr};
    if (written.tables.empty() && written.records.empty()) out.made = std::move(kept->made);
    return out;
}

VaultResult<void> read_items_ahead(OpenVault& vault, ItemFilter filter, const ParallelRunner& runner) {
    return read_rows(vault, filter, runner, {});
}

ItemCache let_opened_items_go(OpenVault& vault) noexcept {
    if (!vault.is_unlocked()) return {};
    UnlockedState& state = *vault.state;
    // An empty map under the same keyed hash takes the cache's place.
    ItemCache gone{0, state.items.hash_function()};
    {
        std::lock_guard lock(state.cache_mutex);
        state.keeps_opened_items = false;
        gone.swap(state.items);
    }
    // The pages the listings read the rows from go too; the next reading reads what it needs.
    (void)vault.connection.exec("PRAGMA shrink_memory");
    return gone;
}

bool keeps_opened_items(OpenVault& vault) noexcept {
    if (!vault.is_unlocked()) return false;
    std::lock_guard lock(vault.state->cache_mutex);
    return vault.state->keeps_opened_items;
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

VaultResult<std::int64_t> read_item_rowid(OpenVault& vault, const ItemId& id) {
    auto stmt = vault.connection.cached("SELECT rowid FROM items WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::unexpected(VaultError::item_not_found(id));
    return stmt->column_int(0);
}

VaultResult<std::vector<ItemId>> list_item_ids_from_rowid(OpenVault& vault, std::int64_t rowid,
                                                          std::size_t limit) {
    auto stmt = vault.connection.cached("SELECT id FROM items WHERE rowid >= ?1 ORDER BY rowid LIMIT ?2");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_int(1, rowid));
    KV_BIND(stmt->bind_int(2, static_cast<std::int64_t>(limit)));
    std::vector<ItemId> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) return out;
        ItemId& id = out.emplace_back();
        if (stmt->type(0) != SQLITE_BLOB || !detail::copy_exact(stmt->column_blob(0), id.bytes))
            return fail(VaultErrorKind::Corrupted);
    }
}

VaultResult<std::vector<std::pair<ItemId, std::int64_t>>> list_item_rowids(OpenVault& vault) {
    // Only the id and the rowid: the planner answers from the covering id index.
    auto stmt = vault.connection.cached("SELECT id, rowid FROM items");
    if (!stmt) return fail(stmt.error());
    std::vector<std::pair<ItemId, std::int64_t>> out;
    if (const auto count = count_item_rows(vault.connection)) out.reserve(*count);
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (!*row) return out;
        auto& [id, rowid] = out.emplace_back();
        if (stmt->type(0) != SQLITE_BLOB || !detail::copy_exact(stmt->column_blob(0), id.bytes))
            return fail(VaultErrorKind::Corrupted);
        rowid = stmt->column_int(1);
    }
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

// The old copy, the new row (sealed here, or beforehand) and its queued changes; none when
// there was no old copy.
VaultResult<void> save_one(OpenVault& vault, const Item& item, const SealedItemRow* sealed = nullptr) {
    std::optional<Item> old;
    if (auto r = read_item(vault, item.id); r) {
        old = std::move(*r);
    } else if (r.error().kind() != VaultErrorKind::ItemNotFound) {
        return pass_error(r.error());
    }
    if (auto r = sealed != nullptr ? store_sealed_item_row(vault, *sealed) : store_item_cache(vault, item);
        !r)
        return r;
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

VaultResult<void> save_items(OpenVault& vault, std::span<const Item> items,
                             const std::optional<Id16>& space) {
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

VaultResult<void> save_sealed_items(OpenVault& vault, std::span<const Item> items,
                                    std::span<const SealedItemRow> rows, const std::optional<Id16>& space,
                                    const std::function<void()>& beside_commit,
                                    const ParallelRunner& runner) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    if (rows.size() != items.size()) return fail(VaultErrorKind::Corrupted);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (rows[i].id != items[i].id) return fail(VaultErrorKind::Corrupted);
    auto tx = Transaction::begin(vault.connection);
    if (!tx) return fail(tx.error());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (auto r = save_one(vault, items[i], &rows[i]); !r) return r;
        if (space) {
            if (auto r = store_destination(vault.connection, items[i].id, space); !r) return r;
        }
    }
    SqlResult<void> committed;
    if (!beside_commit) {
        committed = tx->commit();
    } else {
        const std::function<void(std::size_t)> task = [&](std::size_t which) {
            if (which == 0) {
                committed = tx->commit();
            } else {
                beside_commit();
            }
        };
        if (runner) {
            runner(2, task);
        } else {
            task(0);
            task(1);
        }
    }
    if (!committed) return fail(committed.error());
    return {};
}

VaultResult<void> store_destination(Connection& connection, const ItemId& id,
                                    const std::optional<Id16>& space) {
    if (space) {
        auto stmt = connection.cached(
            "INSERT INTO destinations (id, space) VALUES (?1, ?2) ON CONFLICT (id) DO UPDATE SET space = "
            "excluded.space");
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
