// The pending-change queue in `pending` and the generation counter in `sync_state`.
#include "kestrava/vault/db/pending.hpp"

#include <optional>

namespace kestrava::vault::db {

// Keeps at most one row per changed target in `pending`, keyed by kind and target text, and stamps
// it with a number drawn from the single counter in `sync_state`. queue_pending_change draws the
// number and writes the row, list_pending hands rows out with their numbers, and
// remove_pending_if_unchanged deletes a row only while its number is still the one handed out, so
// a change queued in between stays in the queue. The kind words and target text written here are
// parsed again in list_pending, so both sides have to change together.
std::string_view pending_kind_text(PendingTarget::Kind kind) {
    switch (kind) {
        case PendingTarget::Kind::Content:
            return "content";
        case PendingTarget::Kind::Trash:
            return "trash";
        case PendingTarget::Kind::Restore:
            return "restore";
        case PendingTarget::Kind::Record:
            return "record";
    }
    // Reached only by a value outside the listed kinds.
    return "record";
}

// Two lowercase digits per byte, high half first: byte 0x3f becomes "3f", so a 16-byte id gives 32
// characters. list_pending turns this text back into an id with parse_item_id.
std::string id_hex(const ItemId& id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (auto b : id.bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
    }
    return out;
}

// A record is keyed by its name, the other kinds by the item's hex id. Because the kind is part of
// the key, one item can have a content row and a trash row at once.
std::string pending_target_text(const PendingTarget& target) {
    if (target.kind == PendingTarget::Kind::Record) return target.name;
    return id_hex(target.item);
}

namespace {

// Binds the kind to ?1 and the target to ?2, so the SQL passed in must number them that way. A
// further parameter such as ?3 is left to the caller.
SqlResult<Statement> keyed(Connection& c, std::string_view sql, const PendingTarget& target) {
    auto stmt = c.cached(sql);
    if (!stmt) return stmt;
    if (auto r = stmt->bind_text(1, pending_kind_text(target.kind)); !r) return std::unexpected(r.error());
    if (auto r = stmt->bind_text(2, pending_target_text(target)); !r) return std::unexpected(r.error());
    return stmt;
}

}  // namespace

VaultResult<void> queue_pending_change(Connection& connection, const PendingTarget& target) {
    // The bump and the read of the new value are two statements: an UPDATE ... RETURNING
    // opens a statement journal each time, which made large saving transactions several
    // times slower. Outside a caller's transaction the two still run as one unit.
    std::int64_t generation = 0;
    {
        std::optional<Transaction> own;
        // Nonzero means no transaction is open. SQLite does not nest BEGIN, so inside a caller's
        // transaction the bump simply joins it and is committed or rolled back with it.
        if (sqlite3_get_autocommit(connection.handle())) {
            auto tx = Transaction::begin(connection);
            if (!tx) return fail(tx.error());
            own.emplace(std::move(*tx));
        }
        auto bump =
            connection.cached("UPDATE sync_state SET generation = generation + 1 WHERE singleton = 1");
        if (!bump) return fail(bump.error());
        if (auto r = bump->run(); !r) return fail(r.error());
        // The singleton row has to exist already; zero changed rows means there is no counter to
        // read.
        if (connection.changes() != 1) return fail(no_row_error());
        auto read = connection.cached("SELECT generation FROM sync_state WHERE singleton = 1");
        if (!read) return fail(read.error());
        auto row = read->step();
        if (!row) return fail(row.error());
        if (!*row) return fail(no_row_error());
        // Taken before run(), since a column can be read only while the statement stands on its
        // row.
        generation = read->column_int(0);
        if (auto r = read->run(); !r) return fail(r.error());
        if (own) {
            if (auto r = own->commit(); !r) return fail(r.error());
        }
    }
    // Queuing a target again moves its row to the new number instead of adding a second. If an
    // item's content was queued at 5 and again at 9, one row with 9 remains, and a removal still
    // holding 5 deletes nothing.
    auto upsert = keyed(connection,
                        "INSERT INTO pending (kind, target, generation) VALUES (?1, ?2, ?3) "
                        "ON CONFLICT (kind, target) DO UPDATE SET generation = excluded.generation",
                        target);
    if (!upsert) return fail(upsert.error());
    if (auto r = upsert->bind_int(3, generation); !r) return fail(r.error());
    if (auto r = upsert->run(); !r) return fail(r.error());
    return {};
}

VaultResult<bool> has_pending(OpenVault& vault, const PendingTarget& target) {
    auto stmt = keyed(vault.connection, "SELECT 1 FROM pending WHERE kind = ?1 AND target = ?2", target);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    return *row;
}

// Deletes the row whatever its generation; a target that is not queued also counts as success.
VaultResult<void> remove_pending(OpenVault& vault, const PendingTarget& target) {
    auto stmt = keyed(vault.connection, "DELETE FROM pending WHERE kind = ?1 AND target = ?2", target);
    if (!stmt) return fail(stmt.error());
    if (auto r = stmt->run(); !r) return fail(r.error());
    return {};
}

// The generation test is part of the DELETE, so nothing can slip in between check and removal.
// False means either that the row was queued again under a newer number or that it is already
// gone.
VaultResult<bool> remove_pending_if_unchanged(OpenVault& vault, const PendingChange& change) {
    auto stmt =
        keyed(vault.connection, "DELETE FROM pending WHERE kind = ?1 AND target = ?2 AND generation = ?3",
              change.target);
    if (!stmt) return fail(stmt.error());
    if (auto r = stmt->bind_int(3, change.generation); !r) return fail(r.error());
    if (auto r = stmt->run(); !r) return fail(r.error());
    // Must directly follow the DELETE, because changes() reports on the latest write of the
    // connection.
    return vault.connection.changes() > 0;
}

VaultResult<std::uint64_t> count_pending(OpenVault& vault) {
    auto stmt = vault.connection.cached("SELECT count(*) FROM pending");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // count(*) gives one row even for an empty table, so a missing row is an error and not a zero.
    if (!*row) return fail(no_row_error());
    return static_cast<std::uint64_t>(stmt->column_int(0));
}

// Content comes first, then trash and restore mixed by generation, then records. Record 3, trash
// 4, content 5 and restore 6 are listed as content 5, trash 4, restore 6, record 3.
VaultResult<std::vector<PendingChange>> list_pending(OpenVault& vault) {
    auto stmt = vault.connection.cached(
        "SELECT kind, target, generation FROM pending ORDER BY CASE kind WHEN 'content' THEN 0 "
        "WHEN 'record' THEN 2 ELSE 1 END, generation");
    if (!stmt) return fail(stmt.error());
    std::vector<PendingChange> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        std::string_view kind = stmt->column_text(0);
        std::string_view target = stmt->column_text(1);
        PendingChange change;
        change.generation = stmt->column_int(2);
        if (kind == "record") {
            // The name is copied into a string of its own because the column text does not outlast
            // the next step().
            change.target = PendingTarget::record(std::string(target));
        } else {
            PendingTarget::Kind k;
            if (kind == "content") {
                k = PendingTarget::Kind::Content;
            } else if (kind == "trash") {
                k = PendingTarget::Kind::Trash;
            } else if (kind == "restore") {
                k = PendingTarget::Kind::Restore;
            } else {
                // One unknown kind or unreadable id fails the whole list, so a caller does not
                // mistake a partial queue for the full one.
                return fail(VaultErrorKind::Corrupted);
            }
            auto id = parse_item_id(target);
            if (!id) return fail(VaultErrorKind::Corrupted);
            change.target = PendingTarget{k, *id, {}};
        }
        out.push_back(std::move(change));
    }
    return out;
}

}  // namespace kestrava::vault::db
