// Staging pulled entries and records, and applying the unapplied server rows.
#include "kestrava/sync/engine/pulled_rows.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/engine/apply_record.hpp"
#include "kestrava/sync/engine/item_entries.hpp"
#include "kestrava/sync/engine/marks.hpp"
#include "kestrava/sync/engine/refused_items.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "sync_failures.hpp"
#include "write_scope.hpp"

namespace kestrava::sync {

namespace {

using detail::db_failure;
using detail::has_pending_change;
using detail::vault_failure;

using vault::db::PendingTarget;
using vault::db::ServerItemRow;

void run_tasks(const vault::ParallelRunner& runner, std::size_t count,
               const std::function<void(std::size_t)>& task) {
    if (runner && count > 1) {
        runner(count, task);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) task(i);
}

// Rows a chunk when one chunk is prepared beside the storing of the one before. The first
// chunks are smaller and grow to that size, so the storing starts soon after the preparing.
constexpr std::size_t kChunkRows = 256;
constexpr std::size_t kFirstChunkRows = 32;

// Where each chunk of `count` rows ends.
std::vector<std::size_t> chunk_ends(std::size_t count) {
    std::vector<std::size_t> ends;
    for (std::size_t end = 0, size = kFirstChunkRows; end < count; size = std::min(kChunkRows, size * 2)) {
        end = std::min(count, end + size);
        ends.push_back(end);
    }
    return ends;
}

// Marks a helper thread's end when it returns, also by an exception, and wakes whoever waits
// for it.
struct HelperEnded {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& ended;
    ~HelperEnded() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    }
};

// Prepares every index on `runner` and consumes the indices in order on the calling thread,
// chunk by chunk: a helper thread prepares the chunks one after another on the runner's threads
// without waiting for the caller, who stores each chunk on the vault's connection as soon as it
// is ready, so the checks and openings never wait for the database and the database only waits
// for a chunk not yet prepared. `prepare` must not touch the connection. The first failure of
// `consume` ends the call (the chunk being prepared then is the last); with `prepare_all`, only
// once every index was prepared, for a caller that counts what the preparing found.
SyncResult<void> prepare_then_consume(
    const vault::ParallelRunner& runner, std::size_t count, const std::function<void(std::size_t)>& prepare,
    const std::function<SyncResult<void>(std::size_t, std::size_t)>& consume, bool prepare_all = false) {
    if (!runner || count <= kChunkRows) {
        run_tasks(runner, count, prepare);
        return consume(0, count);
    }
    const std::vector<std::size_t> ends = chunk_ends(count);
    const std::size_t chunks = ends.size();
    const auto chunk_begin = [&](std::size_t chunk) { return chunk == 0 ? 0 : ends[chunk - 1]; };
    std::mutex mutex;
    std::condition_variable prepared;
    std::size_t ready = 0;     // chunks prepared so far
    bool ahead_ended = false;  // the helper returned, also by an exception that get() passes on
    std::atomic<bool> stop{false};
    auto ahead = std::async(std::launch::async, [&] {
        const HelperEnded ended{mutex, prepared, ahead_ended};
        for (std::size_t chunk = 0; chunk < chunks && !stop.load(); ++chunk) {
            const std::size_t begin = chunk_begin(chunk);
            run_tasks(runner, ends[chunk] - begin, [&](std::size_t i) { prepare(begin + i); });
            {
                std::lock_guard lock(mutex);
                ready = chunk + 1;
            }
            prepared.notify_one();
        }
    });
    SyncResult<void> result;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        {
            std::unique_lock lock(mutex);
            prepared.wait(lock, [&] { return ready > chunk || ahead_ended; });
            if (ready <= chunk) break;  // the helper failed; get() below says how
        }
        if (auto done = consume(chunk_begin(chunk), ends[chunk]); !done) {
            if (!prepare_all) stop = true;
            result = std::move(done);
            break;
        }
    }
    ahead.get();
    return result;
}

// Like prepare_then_consume for rows that are read from the vault first: the calling thread
// reads chunk after chunk (`read(chunk, rows)` fills `chunk` with up to `rows` rows and says
// whether more may follow), each read chunk is prepared on `runner` at once by a helper thread,
// so the checks start while the rest is still being read, and once the reading has ended the
// calling thread consumes the chunks in order as each is ready. A failed read ends the call
// before anything is consumed and leaves no chunks; a failed `consume` ends it once every read
// row was prepared, for a caller that counts what the preparing found. `prepare(chunk, i)` must
// not touch the connection. The chunks stay in `chunks` for the caller.
template <class Chunk>
SyncResult<void> read_then_consume(const vault::ParallelRunner& runner, std::deque<Chunk>& chunks,
                                   const std::function<SyncResult<bool>(Chunk&, std::size_t)>& read,
                                   const std::function<std::size_t(const Chunk&)>& size,
                                   const std::function<void(Chunk&, std::size_t)>& prepare,
                                   const std::function<SyncResult<void>(Chunk&)>& consume) {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t published = 0;  // chunks read and handed over
    bool reading_ended = false;
    bool read_failed = false;
    std::size_t ready = 0;     // chunks prepared so far
    bool ahead_ended = false;  // the helper returned, also by an exception that get() passes on
    std::future<void> ahead;
    if (runner) {
        ahead = std::async(std::launch::async, [&] {
            const HelperEnded ended{mutex, changed, ahead_ended};
            for (std::size_t k = 0;; ++k) {
                Chunk* chunk = nullptr;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return published > k || reading_ended; });
                    if (published <= k || read_failed) return;
                    chunk = &chunks[k];  // stays put while later chunks are added
                }
                run_tasks(runner, size(*chunk), [&](std::size_t i) { prepare(*chunk, i); });
                {
                    std::lock_guard lock(mutex);
                    ready = k + 1;
                }
                changed.notify_all();
            }
        });
    }
    SyncResult<void> result;
    {
        // The helper waits for the reading, so the reading always ends, also by an exception.
        struct Ends {
            std::mutex& mutex;
            std::condition_variable& changed;
            bool& ended;
            bool& failed;
            bool whole = false;
            ~Ends() {
                {
                    std::lock_guard lock(mutex);
                    ended = true;
                    failed = !whole;
                }
                changed.notify_all();
            }
        } reading{mutex, changed, reading_ended, read_failed};
        for (std::size_t rows = kFirstChunkRows;; rows = std::min(kChunkRows, rows * 2)) {
            Chunk chunk;
            auto more = read(chunk, rows);
            if (!more) {
                result = std::unexpected(std::move(more.error()));
                break;
            }
            if (size(chunk) > 0) {
                {
                    std::lock_guard lock(mutex);
                    chunks.push_back(std::move(chunk));
                    ++published;
                }
                changed.notify_all();
            }
            if (!*more) break;
        }
        reading.whole = result.has_value();
    }
    if (!runner) {
        if (!result) {
            chunks.clear();
            return result;
        }
        for (auto& chunk : chunks)
            for (std::size_t i = 0; i < size(chunk); ++i) prepare(chunk, i);
        for (auto& chunk : chunks)
            if (auto done = consume(chunk); !done) return done;
        return result;
    }
    if (result) {
        for (std::size_t k = 0; k < published; ++k) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return ready > k || ahead_ended; });
                if (ready <= k) break;  // the helper failed; get() below says how
            }
            if (auto done = consume(chunks[k]); !done) {
                result = std::move(done);
                break;
            }
        }
    }
    ahead.get();
    if (read_failed) chunks.clear();
    return result;
}

// The pending queue read once for a whole batch: the engine's steps queue nothing, so it cannot
// change while the caller holds the vault's lock.
class PendingSet {
  public:
    static SyncResult<PendingSet> read(vault::db::OpenVault& vault) {
        auto stmt = vault.connection.cached("SELECT kind, target FROM pending");
        if (!stmt) return db_failure(stmt.error());
        PendingSet out;
        for (;;) {
            auto step = stmt->step();
            if (!step) return db_failure(step.error());
            if (!*step) return out;
            out.rows_.emplace(std::string(stmt->column_text(0)), std::string(stmt->column_text(1)));
        }
    }
    bool has(const PendingTarget& target) const {
        // Most batches meet an empty queue: no texts to build for it.
        return !rows_.empty() && rows_.contains({std::string(vault::db::pending_kind_text(target.kind)),
                                                 vault::db::pending_target_text(target)});
    }

  private:
    std::set<std::pair<std::string, std::string>> rows_;
};

// The ids one table holds, read once for a batch (the caller holds the vault's lock, so only the
// batch itself adds to them): a row the vault has never seen then costs no look-up of its own.
class KnownIds {
  public:
    static SyncResult<KnownIds> read(vault::db::OpenVault& vault, const char* query) {
        auto stmt = vault.connection.prepare(query);
        if (!stmt) return db_failure(stmt.error());
        KnownIds out;
        for (;;) {
            auto step = stmt->step();
            if (!step) return db_failure(step.error());
            if (!*step) return out;
            // Only a blob of an id's length can ever match an id looked up.
            const auto blob = stmt->column_blob(0);
            IdBytes id{};
            if (stmt->type(0) != SQLITE_BLOB || blob.size() != id.size()) continue;
            std::copy(blob.begin(), blob.end(), id.begin());
            out.ids_.insert(id);
        }
    }
    // Only the ids of `rows` the table holds: for a batch that is small beside the table (one
    // change page of a long pull), one look-up a row costs less than reading every id.
    static SyncResult<KnownIds> among(vault::db::OpenVault& vault,
                                      std::span<const std::optional<ServerItemRow>> rows) {
        KnownIds out;
        for (const auto& row : rows) {
            if (!row) continue;
            auto stmt = vault.connection.cached("SELECT 1 FROM server_items WHERE id = ?1");
            if (!stmt) return db_failure(stmt.error());
            if (auto b = stmt->bind_blob(1, row->id.bytes); !b) return db_failure(b.error());
            auto step = stmt->step();
            if (!step) return db_failure(step.error());
            if (*step) out.ids_.insert(row->id.bytes);
        }
        return out;
    }
    // The same for a list of ids, `query` looking one up ("SELECT 1 FROM t WHERE id = ?1").
    static SyncResult<KnownIds> among_ids(vault::db::OpenVault& vault, const char* query,
                                          std::span<const IdBytes> ids) {
        KnownIds out;
        for (const auto& id : ids) {
            auto stmt = vault.connection.cached(query);
            if (!stmt) return db_failure(stmt.error());
            if (auto b = stmt->bind_blob(1, id); !b) return db_failure(b.error());
            auto step = stmt->step();
            if (!step) return db_failure(step.error());
            if (*step) out.ids_.insert(id);
        }
        return out;
    }
    bool has(const vault::ItemId& id) const { return ids_.contains(id.bytes); }
    void add(const vault::ItemId& id) { ids_.insert(id.bytes); }

  private:
    std::set<IdBytes> ids_;
};

SyncResult<void> finish(detail::KeptBatch& batch) {
    if (auto done = batch.finish(); !done) return db_failure(done.error());
    return {};
}

constexpr std::string_view kOtherCopyOfAVersion = "the service sent another copy of a version already held";

// Both rows hold the same signed version, or different versions: a version's owner, key epoch,
// ciphertext, author and signature never change (its trash time and grant may).
bool same_signed_version(const ServerItemRow& held, const ServerItemRow& pulled) {
    if (held.version != pulled.version) return true;
    return held.owner == pulled.owner && held.key_epoch == pulled.key_epoch &&
           held.ciphertext == pulled.ciphertext && held.author == pulled.author &&
           held.signature == pulled.signature;
}

constexpr std::string_view kHeldVersionServed =
    "the service served the version already held where it named a newer one";

// The version a change page last brought of a stored item (0 for none).
SyncResult<std::uint64_t> fed_version(vault::db::OpenVault& vault, const vault::ItemId& id) {
    auto stmt = vault.connection.cached("SELECT fed FROM server_items WHERE id = ?1");
    if (!stmt) return db_failure(stmt.error());
    if (auto b = stmt->bind_blob(1, id.bytes); !b) return db_failure(b.error());
    auto step = stmt->step();
    if (!step) return db_failure(step.error());
    return *step ? static_cast<std::uint64_t>(std::max<std::int64_t>(stmt->column_int(0), 0)) : 0;
}

SyncResult<void> note_fed(vault::db::OpenVault& vault, const vault::ItemId& id, std::uint64_t version) {
    auto stmt = vault.connection.cached("UPDATE server_items SET fed = ?2 WHERE id = ?1 AND fed IS NOT ?2");
    if (!stmt) return db_failure(stmt.error());
    if (auto b = stmt->bind_blob(1, id.bytes); !b) return db_failure(b.error());
    if (auto b = stmt->bind_int(2, static_cast<std::int64_t>(version)); !b) return db_failure(b.error());
    if (auto done = stmt->run(); !done) return db_failure(done.error());
    return {};
}

// Each entry with its checked row (none when it failed its checks): kept unapplied, or refused
// (counted, and named in `refusals` when given); a row taken clears an earlier refusal of its item.
// `refused` holds the marks with their announced versions; `announced` a listing's versions;
// `resent` is given for a change page's entries (see stage_pulled_items).
SyncResult<void> stage_rows(vault::db::OpenVault& vault, const PendingSet& queue, KnownIds& known,
                            const std::map<IdBytes, std::uint64_t>& refused,
                            std::span<const ItemJson> entries, std::span<std::optional<ServerItemRow>> rows,
                            SyncReport& report, std::vector<Refusal>* refusals,
                            const AnnouncedVersions* announced = nullptr, bool* resent = nullptr) {
    const auto taken = [&](const vault::ItemId& id) -> SyncResult<void> {
        if (!refused.contains(id.bytes)) return {};
        return clear_item_refused(vault, id.bytes);
    };
    // The newest version a listing named for the item, now or when it was marked.
    const auto named = [&](const vault::ItemId& id) {
        std::uint64_t out = 0;
        if (const auto mark = refused.find(id.bytes); mark != refused.end()) out = mark->second;
        if (announced)
            if (const auto listed = announced->find(id.bytes); listed != announced->end())
                out = std::max(out, listed->second);
        return out;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& row = rows[i];
        if (!row) {
            ++report.failed;
            if (refusals) refusals->push_back({entries[i].id, SyncError::invalid_response().message()});
            continue;
        }
        if (queue.has(PendingTarget::content(row->id))) continue;
        if (known.has(row->id)) {
            auto stored = vault::db::read_server_item(vault, row->id);
            if (!stored) return vault_failure(std::move(stored.error()));
            // The version held, where a newer one was named: nothing to take, and the item is
            // asked for again on the back-off of a refusal.
            if (const std::uint64_t newer = named(row->id);
                *stored && row->version == (*stored)->version && newer > row->version) {
                ++report.failed;
                if (refusals) refusals->push_back({row->id.bytes, std::string(kHeldVersionServed), newer});
                continue;
            }
            if (*stored && **stored == *row) {
                if (resent) {
                    auto fed = fed_version(vault, row->id);
                    if (!fed) return std::unexpected(std::move(fed.error()));
                    if (*fed == row->version)
                        *resent = true;
                    else if (auto noted = note_fed(vault, row->id, row->version); !noted)
                        return noted;
                }
                if (auto cleared = taken(row->id); !cleared) return cleared;
                continue;
            }
            // The service writes each version once: another copy of the version held here, sealed
            // or signed otherwise, is a replay and not the item's change.
            if (*stored && !same_signed_version(**stored, *row)) {
                ++report.failed;
                if (refusals) refusals->push_back({row->id.bytes, std::string(kOtherCopyOfAVersion)});
                continue;
            }
        }
        // A change page's row notes in the same write that a page brought its version.
        if (auto written = vault::db::store_server_item(vault, *row, false, resent != nullptr); !written) {
            if (written.error().kind() != VaultError::Kind::StaleVersion &&
                written.error().kind() != VaultError::Kind::ForeignOwner)
                return vault_failure(std::move(written.error()));
            ++report.failed;
            if (refusals) refusals->push_back({row->id.bytes, written.error().message()});
        } else {
            if (auto cleared = taken(row->id); !cleared) return cleared;
        }
        known.add(row->id);
    }
    return {};
}

constexpr const char* kServerItemIds = "SELECT id FROM server_items";
constexpr const char* kItemIds = "SELECT id FROM items";
constexpr const char* kItemById = "SELECT 1 FROM items WHERE id = ?1";

SyncResult<std::vector<std::string>> unapplied_record_names(vault::db::OpenVault& vault) {
    auto stmt = vault.connection.prepare("SELECT name FROM server_records WHERE applied = 0");
    if (!stmt) return db_failure(stmt.error());
    std::vector<std::string> out;
    for (;;) {
        auto step = stmt->step();
        if (!step) return db_failure(step.error());
        if (!*step) return out;
        out.emplace_back(stmt->column_text(0));
    }
}

// The row found by the rowid it was read with in this transaction, which skips the search of the
// ids' index.
SyncResult<void> mark_item_applied(vault::db::OpenVault& vault, std::int64_t rowid) {
    auto stmt = vault.connection.cached("UPDATE server_items SET applied = 1 WHERE rowid = ?1");
    if (!stmt) return db_failure(stmt.error());
    if (auto b = stmt->bind_int(1, rowid); !b) return db_failure(b.error());
    if (auto done = stmt->run(); !done) return db_failure(done.error());
    return {};
}

// What the vault holds of a row's item before it is applied.
struct LocalCopy {
    std::optional<bool> favorite;  // the local mark, when a readable copy exists
    bool fresh = false;            // no row at all: the write inserts one, out of the trash
};

LocalCopy read_local_copy(vault::db::OpenVault& vault, const vault::ItemId& id) {
    auto local = vault::db::read_item(vault, id);
    if (local) return {.favorite = local->favorite, .fresh = false};
    return {.favorite = std::nullopt, .fresh = local.error().kind() == VaultError::Kind::ItemNotFound};
}

// A chunk of unapplied item rows read for applying, with what the vault holds of each and what
// opening and sealing it made.
struct ApplyChunk {
    std::vector<ServerItemRow> rows;
    std::vector<std::int64_t> rowids;
    std::vector<LocalCopy> locals;
    std::vector<std::optional<vault::db::VaultResult<vault::db::SealedItemRow>>> sealed;
    // The opened item under its new row's nonce, for the cache: the window's listing that
    // follows the apply finds every item opened.
    std::vector<std::shared_ptr<const vault::db::ItemCacheEntry>> opened;
};

// Steps a to e for one opened row, its item already sealed; `arrived` is set when the vault had
// no readable copy.
SyncResult<void> apply_item_row(vault::db::OpenVault& vault, const PendingSet& queue,
                                const ServerItemRow& row, std::int64_t rowid, const LocalCopy& local,
                                const vault::db::SealedItemRow& sealed, bool& arrived, SyncReport& report) {
    if (!local.favorite) arrived = true;
    if (auto stored = vault::db::store_sealed_item_row(vault, sealed); !stored)
        return vault_failure(std::move(stored.error()));
    // A row inserted just now starts out of the trash: only a trash time needs a statement.
    if ((!local.fresh || row.trashed_at) && !queue.has(PendingTarget::trash(row.id)) &&
        !queue.has(PendingTarget::restore(row.id))) {
        if (auto set = vault::db::set_trashed_at(vault, row.id, row.trashed_at); !set)
            return vault_failure(std::move(set.error()));
    }
    if (auto marked = mark_item_applied(vault, rowid); !marked) return marked;
    ++report.applied;
    return {};
}

SyncResult<void> apply_records(vault::db::OpenVault& vault, bool arrived, SyncReport& report) {
    auto names = unapplied_record_names(vault);
    if (!names) return std::unexpected(std::move(names.error()));
    if (arrived) {
        names->emplace_back(kFavoritesRecord);
        names->emplace_back(kArchivedRecord);
        std::sort(names->begin(), names->end());
        names->erase(std::unique(names->begin(), names->end()), names->end());
    }
    for (const auto& name : *names) {
        auto held = has_pending_change(vault, PendingTarget::record(name));
        if (!held) return std::unexpected(std::move(held.error()));
        if (*held) continue;
        auto stored = vault::db::read_server_record(vault, name);
        if (!stored) return vault_failure(std::move(stored.error()));
        if (!*stored) continue;
        if (!vault.is_unlocked()) return vault_failure(VaultError(VaultError::Kind::Locked));
        auto items = decode_record(vault.state->keyset, vault.account.id, **stored);
        if (!items) {
            ++report.failed;
            continue;
        }
        if (auto applied = apply_record(vault, name, *items); !applied)
            return vault_failure(std::move(applied.error()));
        if (auto marked = vault::db::mark_server_record_applied(vault, name); !marked)
            return vault_failure(std::move(marked.error()));
        ++report.applied;
    }
    return {};
}

}  // namespace

SyncResult<void> stage_pulled_item(vault::db::OpenVault& vault, const ItemJson& entry, SyncReport& report) {
    return stage_pulled_items(vault, std::span(&entry, 1), report);
}

SyncResult<void> stage_pulled_items(vault::db::OpenVault& vault, std::span<const ItemJson> entries,
                                    SyncReport& report, const vault::ParallelRunner& runner,
                                    std::vector<Refusal>* refusals, const AnnouncedVersions* announced) {
    detail::KeptBatch batch(vault.connection);
    auto signers = load_contacts_by_id(vault);
    if (!signers) return vault_failure(std::move(signers.error()));
    auto queue = PendingSet::read(vault);
    if (!queue) return std::unexpected(std::move(queue.error()));
    auto known = KnownIds::read(vault, kServerItemIds);
    if (!known) return std::unexpected(std::move(known.error()));
    auto refused = read_refused_items(vault);
    if (!refused) return std::unexpected(std::move(refused.error()));
    std::vector<std::optional<ServerItemRow>> rows(entries.size());
    auto staged = prepare_then_consume(
        runner, entries.size(),
        [&](std::size_t i) {
            if (auto row = verify_item_entry(entries[i], *signers)) rows[i] = std::move(*row);
        },
        [&](std::size_t begin, std::size_t end) {
            return stage_rows(vault, *queue, *known, *refused, entries.subspan(begin, end - begin),
                              std::span(rows).subspan(begin, end - begin), report, refusals, announced);
        });
    if (!staged) return staged;
    return finish(batch);
}

CheckedEntries check_pulled_items(std::span<const ItemJson> entries, SignerKeys signers,
                                  const vault::ParallelRunner& runner) {
    CheckedEntries out{.signers = std::move(signers), .rows = {}, .opened = {}};
    out.rows.resize(entries.size());
    run_tasks(runner, entries.size(), [&](std::size_t i) {
        if (auto row = verify_item_entry(entries[i], out.signers)) out.rows[i] = std::move(*row);
    });
    return out;
}

void open_checked_items(CheckedEntries& checked, const CircleKeys& ring,
                        const vault::ParallelRunner& runner) {
    std::vector<std::optional<vault::Item>> items(checked.rows.size());
    run_tasks(runner, items.size(), [&](std::size_t i) {
        if (!checked.rows[i]) return;
        if (auto item = decode_server_item(ring, *checked.rows[i])) items[i] = std::move(*item);
    });
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i])
            checked.opened.insert_or_assign(checked.rows[i]->id.bytes,
                                            OpenedAhead{*checked.rows[i], std::move(*items[i])});
}

SyncResult<void> stage_pulled_items(vault::db::OpenVault& vault, std::span<const ItemJson> entries,
                                    CheckedEntries checked, SyncReport& report,
                                    const vault::ParallelRunner& runner, std::vector<Refusal>* refusals,
                                    bool* resent) {
    detail::KeptBatch batch(vault.connection);
    auto signers = load_contacts_by_id(vault);
    if (!signers) return vault_failure(std::move(signers.error()));
    if (checked.rows.size() != entries.size() || checked.signers != *signers)
        checked = check_pulled_items(entries, std::move(*signers), runner);
    auto queue = PendingSet::read(vault);
    if (!queue) return std::unexpected(std::move(queue.error()));
    auto known = KnownIds::among(vault, checked.rows);
    if (!known) return std::unexpected(std::move(known.error()));
    auto refused = read_refused_items(vault);
    if (!refused) return std::unexpected(std::move(refused.error()));
    if (auto staged = stage_rows(vault, *queue, *known, *refused, entries, checked.rows, report, refusals,
                                 nullptr, resent);
        !staged)
        return staged;
    return finish(batch);
}

SyncResult<void> stage_pulled_record(vault::db::OpenVault& vault, const RecordJson& record) {
    auto held = has_pending_change(vault, PendingTarget::record(record.name));
    if (!held) return std::unexpected(std::move(held.error()));
    if (*held) return {};
    auto stored = vault::db::read_server_record(vault, record.name);
    if (!stored) return vault_failure(std::move(stored.error()));
    if (*stored && (*stored)->version >= record.version) return {};

    const vault::db::ServerRecordRow row{record.name, record.version, record.ciphertext};
    detail::KeptBatch batch(vault.connection);
    if (record.name == kBackupInvitationsRecord && vault.is_unlocked()) {
        if (auto items = decode_record_or_none(vault.state->keyset, vault.account.id, row)) {
            if (auto applied = apply_record(vault, record.name, *items); !applied)
                return vault_failure(std::move(applied.error()));
            if (auto written = vault::db::store_server_record(vault, row, true); !written)
                return vault_failure(std::move(written.error()));
            return finish(batch);
        }
    }
    if (auto written = vault::db::store_server_record(vault, row, false); !written)
        return vault_failure(std::move(written.error()));
    return finish(batch);
}

namespace {

constexpr int kRowidColumn = 22;

// The unapplied item rows turned into the working copy: every one, or those of `only` alone
// (one look-up each). `arrived` is set when the vault had no readable copy of one; rows that do
// not open are counted in `failed` only with `count_unopened`. Under the caller's transaction.
SyncResult<void> apply_item_rows(vault::db::OpenVault& vault, SyncReport& report,
                                 const vault::ParallelRunner& runner, const std::vector<IdBytes>* only,
                                 bool& arrived, bool count_unopened, OpenedItems* opened = nullptr) {
    auto ring = load_space_keys(vault);
    if (!ring) return std::unexpected(std::move(ring.error()));
    auto queue = PendingSet::read(vault);
    if (!queue) return std::unexpected(std::move(queue.error()));
    auto present = only ? KnownIds::among_ids(vault, kItemById, *only) : KnownIds::read(vault, kItemIds);
    if (!present) return std::unexpected(std::move(present.error()));
    static const std::string kQuery = std::string("SELECT ") + vault::db::kServerItemColumns +
                                      ", rowid FROM server_items WHERE applied = 0";
    static const std::string kByIdQuery = kQuery + " AND id = ?1";
    std::optional<vault::db::Statement> unapplied;
    if (!only) {
        auto prepared = vault.connection.prepare(kQuery);
        if (!prepared) return db_failure(prepared.error());
        unapplied.emplace(std::move(*prepared));
    }
    std::size_t next_id = 0;
    // The next unapplied row with its rowid, none past the last; `only`'s rows one look-up each.
    const auto next_row = [&]() -> SyncResult<std::optional<std::pair<ServerItemRow, std::int64_t>>> {
        using Out = std::optional<std::pair<ServerItemRow, std::int64_t>>;
        const auto read_from = [&](vault::db::Statement& stmt) -> SyncResult<Out> {
            auto row = vault::db::server_item_from_row(stmt, vault.account.id);
            if (!row) return vault_failure(std::move(row.error()));
            return Out(std::pair(std::move(*row), stmt.column_int(kRowidColumn)));
        };
        if (unapplied) {
            auto step = unapplied->step();
            if (!step) return db_failure(step.error());
            if (!*step) return Out{};
            return read_from(*unapplied);
        }
        while (next_id < only->size()) {
            auto stmt = vault.connection.cached(kByIdQuery);
            if (!stmt) return db_failure(stmt.error());
            if (auto b = stmt->bind_blob(1, (*only)[next_id++]); !b) return db_failure(b.error());
            auto step = stmt->step();
            if (!step) return db_failure(step.error());
            if (*step) return read_from(*stmt);
        }
        return Out{};
    };

    // Each row is read with its local copy, so it is opened, given its local favourite mark and
    // sealed for the cache in one task while the next rows are read; the writes then follow in
    // the rows' order.
    std::deque<ApplyChunk> chunks;
    auto applied = read_then_consume<ApplyChunk>(
        runner, chunks,
        [&](ApplyChunk& chunk, std::size_t rows) -> SyncResult<bool> {
            bool more = true;
            while (more && chunk.rows.size() < rows) {
                auto next = next_row();
                if (!next) return std::unexpected(std::move(next.error()));
                more = next->has_value();
                if (!more) break;
                auto& [row, rowid] = **next;
                if (queue->has(PendingTarget::content(row.id))) continue;
                chunk.locals.push_back(present->has(row.id)
                                           ? read_local_copy(vault, row.id)
                                           : LocalCopy{.favorite = std::nullopt, .fresh = true});
                chunk.rows.push_back(std::move(row));
                chunk.rowids.push_back(rowid);
            }
            chunk.sealed.resize(chunk.rows.size());
            chunk.opened.resize(chunk.rows.size());
            return more;
        },
        [](const ApplyChunk& chunk) { return chunk.rows.size(); },
        [&](ApplyChunk& chunk, std::size_t i) {
            // Each id is read once, so no two tasks take the same entry; the map itself is only
            // looked up while they run.
            const auto ahead = opened ? opened->find(chunk.rows[i].id.bytes) : OpenedItems::iterator{};
            auto item = opened && ahead != opened->end() && ahead->second.row == chunk.rows[i]
                            ? SyncResult<vault::Item>(std::move(ahead->second.item))
                            : decode_server_item(*ring, chunk.rows[i]);  // wiped when it goes
            if (!item) return;
            if (chunk.locals[i].favorite) item->favorite = *chunk.locals[i].favorite;
            chunk.sealed[i] = vault::db::seal_item_row(vault, *item);
            if (*chunk.sealed[i])
                chunk.opened[i] = std::make_shared<const vault::db::ItemCacheEntry>(
                    vault::db::ItemCacheEntry{chunk.sealed[i]->value().sealed.nonce, std::move(*item)});
        },
        [&](ApplyChunk& chunk) -> SyncResult<void> {
            for (std::size_t i = 0; i < chunk.rows.size(); ++i) {
                auto& sealed = chunk.sealed[i];
                if (!sealed) continue;
                if (!*sealed) return vault_failure(std::move(sealed->error()));
                if (auto one = apply_item_row(vault, *queue, chunk.rows[i], chunk.rowids[i], chunk.locals[i],
                                              **sealed, arrived, report);
                    !one)
                    return one;
                sealed->value().sealed.ciphertext = {};
                // A row the commit then loses keeps its old nonce, which this entry does not match.
                std::lock_guard lock(vault.state->cache_mutex);
                vault.state->items.insert_or_assign(chunk.rows[i].id, std::move(chunk.opened[i]));
            }
            return {};
        });
    // Every row that does not open counts, also when a write failed before its turn.
    if (count_unopened)
        for (const auto& chunk : chunks)
            report.failed += static_cast<std::uint64_t>(std::count_if(
                chunk.sealed.begin(), chunk.sealed.end(), [](const auto& s) { return !s.has_value(); }));
    return applied;
}

}  // namespace

SyncResult<void> apply_server_rows(vault::db::OpenVault& vault, SyncReport& report,
                                   const vault::ParallelRunner& runner, bool items_arrived) {
    if (!vault.is_unlocked()) return {};
    // Reads too run inside the one transaction, so the file is locked once for the whole call.
    detail::KeptBatch batch(vault.connection);
    bool arrived = items_arrived;
    if (auto applied = apply_item_rows(vault, report, runner, nullptr, arrived, true); !applied)
        return applied;
    if (auto records = apply_records(vault, arrived, report); !records) return records;
    return finish(batch);
}

SyncResult<bool> apply_pulled_items(vault::db::OpenVault& vault, const std::vector<IdBytes>& items,
                                    SyncReport& report, const vault::ParallelRunner& runner,
                                    OpenedItems* opened) {
    if (!vault.is_unlocked() || items.empty()) {
        if (opened)
            for (const auto& id : items) opened->erase(id);
        return false;
    }
    // An item named twice is applied once.
    std::vector<IdBytes> ids = items;
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    detail::KeptBatch batch(vault.connection);
    bool arrived = false;
    auto applied = apply_item_rows(vault, report, runner, &ids, arrived, false, opened);
    if (opened)
        for (const auto& id : ids) opened->erase(id);
    if (!applied) return std::unexpected(std::move(applied.error()));
    if (auto done = finish(batch); !done) return std::unexpected(std::move(done.error()));
    return arrived;
}

}  // namespace kestrava::sync
