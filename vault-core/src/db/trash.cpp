// Trash, restore and purge of an item.
#include "kestrava/vault/db/trash.hpp"

#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/write_scope.hpp"
#include "row_helpers.hpp"

namespace kestrava::vault::db {

namespace {

// Runs one statement that takes the item id as ?1 (blob) or its hex text as ?1.
VaultResult<void> run_with_id(Connection& c, const char* sql, const ItemId& id) {
    // The SQL text is also the key of the statement cache, so each distinct text passed here is
    // compiled once per connection.
    auto stmt = c.cached(sql);
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

VaultResult<void> run_with_hex(Connection& c, const char* sql, const ItemId& id) {
    auto stmt = c.cached(sql);
    if (!stmt) return fail(stmt.error());
    // `pending.target` is a TEXT column, and SQLite never finds a blob equal to a text. Binding
    // the raw id here would match no row and still report success.
    KV_BIND(stmt->bind_text(1, id_hex(id)));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

}  // namespace

namespace {

// Whether the item may go to the trash: live and readable.
VaultResult<void> check_trashable(OpenVault& vault, const ItemId& id) {
    // An item that already has a trash time is refused as not found, so a second move cannot
    // overwrite the time of the first.
    auto at = read_trashed_at(vault, id);
    if (!at) return std::unexpected(at.error());
    if (*at) return std::unexpected(VaultError::item_not_found(id));
    auto item = read_item(vault, id);  // a check only; the copy wipes itself here
    if (!item) return std::unexpected(item.error());
    return {};
}

// The writes of one move, inside the caller's transaction.
VaultResult<void> write_trashed(Connection& c, const ItemId& id, std::int64_t trashed_at) {
    auto stmt = c.cached("UPDATE items SET trashed_at = ?2 WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    KV_BIND(stmt->bind_int(2, trashed_at));
    if (auto done = stmt->run(); !done) return fail(done.error());
    // A queued restore is overtaken by this move. Dropping it before the trash change is queued
    // keeps the two opposite changes from waiting for the same item together.
    if (auto r = run_with_hex(c, "DELETE FROM pending WHERE kind = 'restore' AND target = ?1", id); !r)
        return r;
    return queue_pending_change(c, PendingTarget::trash(id));
}

}  // namespace

// The item's row and its queued change are written in one transaction. If either fails, the early
// return destroys `tx`, which rolls both back, so no item is in the trash without its change in
// the queue.
VaultResult<void> mark_item_trashed(OpenVault& vault, const ItemId& id, std::int64_t trashed_at) {
    if (auto ok = check_trashable(vault, id); !ok) return ok;
    Connection& c = vault.connection;
    auto tx = Transaction::begin(c);
    if (!tx) return fail(tx.error());
    if (auto r = write_trashed(c, id, trashed_at); !r) return r;
    if (auto r = tx->commit(); !r) return fail(r.error());
    return {};
}

// Items that fail the check are returned as a list, while a failed write undoes the whole batch
// and is the error. With three ids of which one is already in the trash, two are moved and the
// list holds one entry. Any error of the check, a failed read included, lands in that list.
VaultResult<std::vector<VaultError>> mark_items_trashed(OpenVault& vault, std::span<const ItemId> ids,
                                                        std::int64_t trashed_at) {
    std::vector<VaultError> refused;
    std::vector<ItemId> going;
    // Checking ends before the first write, so an id given twice passes both times and is simply
    // written again with the same time.
    for (const auto& id : ids) {
        if (auto ok = check_trashable(vault, id); ok)
            going.push_back(id);
        else
            refused.push_back(std::move(ok.error()));
    }
    Connection& c = vault.connection;
    auto tx = Transaction::begin(c);
    if (!tx) return fail(tx.error());
    for (const auto& id : going) {
        if (auto r = write_trashed(c, id, trashed_at); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = tx->commit(); !r) return fail(r.error());
    return refused;
}

// The mirror of the move to the trash: it needs an item that has a trash time, clears it, and
// replaces a queued trash change with a restore, all in one transaction.
VaultResult<void> mark_item_restored(OpenVault& vault, const ItemId& id) {
    auto at = read_trashed_at(vault, id);
    if (!at) return std::unexpected(at.error());
    if (!*at) return std::unexpected(VaultError::item_not_found(id));
    Connection& c = vault.connection;
    auto tx = Transaction::begin(c);
    if (!tx) return fail(tx.error());
    if (auto r = run_with_id(c, "UPDATE items SET trashed_at = NULL WHERE id = ?1", id); !r) return r;
    if (auto r = run_with_hex(c, "DELETE FROM pending WHERE kind = 'trash' AND target = ?1", id); !r)
        return r;
    if (auto r = queue_pending_change(c, PendingTarget::restore(id)); !r) return r;
    if (auto r = tx->commit(); !r) return fail(r.error());
    return {};
}

// Removes what these tables hold on the item, in one scope. Deletes that match nothing succeed, so
// purging an unknown or half-removed item is no error.
VaultResult<void> purge_item(OpenVault& vault, const ItemId& id) {
    Connection& c = vault.connection;
    auto tx = WriteScope::begin(c);
    if (!tx) return fail(tx.error());
    // `item_tombstones` is left out on purpose of the list's effect: deleting from `server_items`
    // fires a trigger that records the highest version seen there, and that record has to outlive
    // the item. A new table with rows per item needs its own entry here.
    for (const char* sql :
         {"DELETE FROM items WHERE id = ?1", "DELETE FROM server_items WHERE id = ?1",
          "DELETE FROM conflicts WHERE id = ?1", "DELETE FROM destinations WHERE id = ?1",
          "DELETE FROM refused_items WHERE id = ?1", "DELETE FROM item_writers WHERE item = ?1",
          "DELETE FROM revocations WHERE item = ?1"}) {
        if (auto r = run_with_id(c, sql, id); !r) return r;
    }
    if (auto r = run_with_hex(
            c, "DELETE FROM pending WHERE kind IN ('content', 'trash', 'restore') AND target = ?1", id);
        !r) {
        return r;
    }
    if (auto r = tx->commit(); !r) return fail(r.error());
    return {};
}

// True means the item stays because a content change is still queued; false means it was purged.
// In the first case only the server's row goes, so the local content and its place in the queue
// survive.
VaultResult<bool> release_removed_item(OpenVault& vault, const ItemId& id) {
    auto edited = has_pending(vault, PendingTarget::content(id));
    if (!edited) return std::unexpected(edited.error());
    if (!*edited) {
        if (auto r = purge_item(vault, id); !r) return std::unexpected(r.error());
        return false;
    }
    if (auto r = run_with_id(vault.connection, "DELETE FROM server_items WHERE id = ?1", id); !r)
        return std::unexpected(r.error());
    return true;
}

// Unlike the `mark_` functions this neither checks the item nor queues a change. No time writes
// NULL, which makes the item live again, and an unknown id changes no row yet succeeds.
VaultResult<void> set_trashed_at(OpenVault& vault, const ItemId& id, std::optional<std::int64_t> trashed_at) {
    auto stmt = vault.connection.cached("UPDATE items SET trashed_at = ?2 WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    KV_BIND(trashed_at ? stmt->bind_int(2, *trashed_at) : stmt->bind_null(2));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

}  // namespace kestrava::vault::db
