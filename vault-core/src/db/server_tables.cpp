// Server items, server records, the sync cursor and local conflict copies.
#include "kestrava/vault/db/server_tables.hpp"

#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "row_helpers.hpp"

namespace kestrava::vault::db {

using detail::copy_exact;

namespace {

// Converts between database rows and structs, checking widths, signs and known words on the way in
// so that malformed rows surface as errors. store_server_item and server_item_from_row are two
// halves of one mapping: the account's own id as owner or grantee, and a level equal to the
// permission, are stored as NULL and filled in again on reading. Version rules sit in the
// conditions of the write statements; a refused item write is reported as an error, while an older
// record is skipped quietly. Conflict copies are sealed with a key that needs an unlocked vault,
// and this label is bound into them, so changing it makes stored copies unreadable.
constexpr std::string_view kConflictLabel = "kestrava/cache-conflict/v1";

// SQLite integers are signed. Without the check a stored -1 would turn into 18446744073709551615
// and beat every real version.
VaultResult<std::uint64_t> read_unsigned(const Statement& row, int column) {
    std::int64_t v = row.column_int(column);
    if (v < 0) return fail(VaultErrorKind::Corrupted);
    return static_cast<std::uint64_t>(v);
}

VaultResult<Id16> read_id(const Statement& row, int column) {
    Id16 id{};
    // The type is tested as well as the length, since a 16-character text would also yield 16
    // bytes. NULL is refused here too.
    if (row.type(column) != SQLITE_BLOB || !copy_exact(row.column_blob(column), id)) {
        return fail(VaultErrorKind::Corrupted);
    }
    return id;
}

// Checks only the length; verifying the signature is not done here. A wrong length is reported as
// BadSignature, not as Corrupted like the other columns.
VaultResult<Signature> read_signature(const Statement& row, int column) {
    Signature s{};
    if (!copy_exact(row.column_blob(column), s)) return fail(VaultErrorKind::BadSignature);
    return s;
}

VaultResult<ShareLevel> read_level_column(const Statement& row, int column) {
    auto level = read_share_level(row.column_text(column));
    if (!level) return fail(VaultErrorKind::Corrupted);
    return *level;
}

// NULL stands for the account's own id.
VaultResult<Id16> read_holder_id(const Statement& row, int column, const Id16& account_id) {
    // Has to come before read_id, which refuses everything but a blob.
    if (row.is_null(column)) return account_id;
    return read_id(row, column);
}

// These words are the ones server_item_from_row compares against; a word changed on one side only
// makes stored rows read as Corrupted.
std::string_view grantee_type_word(GranteeKind kind) {
    switch (kind) {
        case GranteeKind::User:
            return "user";
        case GranteeKind::Group:
            return "group";
        case GranteeKind::Space:
            return "space";
    }
    return "user";
}

// Passes on an error that is already a VaultError, as the column readers above return it.
std::unexpected<VaultError> fail_with(const VaultError& e) {
    return std::unexpected(e);
}

}  // namespace

// Two words lead to View, so the original word cannot be recovered from the level. Matching is
// exact and case-sensitive, and an empty or unknown word gives nullopt.
std::optional<ShareLevel> read_share_level(std::string_view word) {
    if (word == "view" || word == "fill") return ShareLevel::View;
    if (word == "edit") return ShareLevel::Edit;
    if (word == "manage") return ShareLevel::Manage;
    return std::nullopt;
}

// Columns are addressed by position, so the statement must select exactly the list in
// kServerItemColumns, and a column inserted there shifts the numbers here. The first bad column
// ends the conversion with its error, and no half-filled row is returned.
VaultResult<ServerItemRow> server_item_from_row(const Statement& row, const Id16& account_id) {
    ServerItemRow r;
    auto id = read_id(row, 0);
    if (!id) return fail_with(id.error());
    r.id = ItemId{*id};
    auto version = read_unsigned(row, 1);
    if (!version) return fail_with(version.error());
    r.version = *version;
    auto key_epoch = read_unsigned(row, 2);
    if (!key_epoch) return fail_with(key_epoch.error());
    r.key_epoch = *key_epoch;
    auto ct = row.column_blob(3);
    // Copied out, because the blob view is tied to the statement's current row. The length is not
    // checked, so an empty ciphertext passes this point.
    r.ciphertext.assign(ct.begin(), ct.end());
    auto author = read_id(row, 4);
    if (!author) return fail_with(author.error());
    r.author = *author;
    auto signature = read_signature(row, 5);
    if (!signature) return fail_with(signature.error());
    r.signature = *signature;
    auto permission = read_level_column(row, 6);
    if (!permission) return fail_with(permission.error());
    r.permission = *permission;
    auto item_key_epoch = read_unsigned(row, 7);
    if (!item_key_epoch) return fail_with(item_key_epoch.error());
    r.item_key_epoch = *item_key_epoch;
    auto grantee_key_epoch = read_unsigned(row, 8);
    if (!grantee_key_epoch) return fail_with(grantee_key_epoch.error());
    r.grantee_key_epoch = *grantee_key_epoch;
    // Undoes the joining in store_server_item, where the enc part is written directly in front of
    // the ciphertext.
    auto wrapped = split_wrapped_key(row.column_blob(9));
    if (!wrapped) return fail(wrapped.error());
    r.wrapped_key.enc = wrapped->enc;
    r.wrapped_key.ciphertext = std::move(wrapped->ciphertext);
    auto granted_by = read_id(row, 10);
    if (!granted_by) return fail_with(granted_by.error());
    r.granted_by = *granted_by;
    auto access_signature = read_signature(row, 11);
    if (!access_signature) return fail_with(access_signature.error());
    r.access_signature = *access_signature;
    // NULL leaves trashed_at unset, which is how an item outside the trash is stored.
    if (!row.is_null(12)) r.trashed_at = row.column_int(12);
    r.updated_at = row.column_int(13);

    std::string_view owner_type = row.column_text(18);
    if (owner_type == "user") {
        r.owner.kind = MemberKind::User;
    } else if (owner_type == "space") {
        r.owner.kind = MemberKind::Space;
    } else {
        // An unknown word is refused instead of falling back to "user", since the kind decides how
        // the id next to it is understood.
        return fail(VaultErrorKind::Corrupted);
    }
    auto owner = read_holder_id(row, 14, account_id);
    if (!owner) return fail_with(owner.error());
    r.owner.id = *owner;
    r.owner_deleted = row.column_int(15) != 0;
    r.rekey_pending = row.column_int(16) != 0;
    std::int64_t access_count = row.column_int(17);
    // The limit is the largest 32-bit unsigned value. Without it the cast below would turn
    // 4294967296 into 0.
    if (access_count < 0 || access_count > 4294967295) return fail(VaultErrorKind::Corrupted);
    r.access_count = static_cast<std::uint32_t>(access_count);

    std::string_view grantee_type = row.column_text(19);
    if (grantee_type == "user") {
        r.grantee.kind = GranteeKind::User;
    } else if (grantee_type == "group") {
        r.grantee.kind = GranteeKind::Group;
    } else if (grantee_type == "space") {
        r.grantee.kind = GranteeKind::Space;
    } else {
        return fail(VaultErrorKind::Corrupted);
    }
    auto grantee = read_holder_id(row, 20, account_id);
    if (!grantee) return fail_with(grantee.error());
    r.grantee.id = *grantee;
    // NULL means the level is the same as the permission, so this has to run after the permission
    // has been read.
    if (row.is_null(21)) {
        r.level = r.permission;
    } else {
        auto level = read_level_column(row, 21);
        if (!level) return fail_with(level.error());
        r.level = *level;
    }
    return r;
}

namespace {
// Both selects share the column list that server_item_from_row reads by position. The list query
// has no ORDER BY, so callers cannot count on any row order.
const std::string kSelectServerItem =
    std::string("SELECT ") + kServerItemColumns + " FROM server_items WHERE id = ?1";
const std::string kListServerItems = std::string("SELECT ") + kServerItemColumns + " FROM server_items";
// The account's own owner and grantee ids are stored as NULL: what is left may come from others.
const std::string kListServerItemsFromOthers =
    kListServerItems + " WHERE owner IS NOT NULL AND (grantee_id IS NULL OR grantee_id = ?1)";
}  // namespace

// An item that is not stored gives an empty optional; a stored row that cannot be converted gives
// an error, so the two cases stay apart.
VaultResult<std::optional<ServerItemRow>> read_server_item(OpenVault& vault, const ItemId& id) {
    auto stmt = vault.connection.cached(kSelectServerItem);
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<ServerItemRow>();
    auto r = server_item_from_row(*stmt, vault.account.id);
    if (!r) return fail_with(r.error());
    return std::optional(std::move(*r));
}

namespace {
// The rows of a statement over kServerItemColumns that `keep` takes; the first bad row fails.
template <typename Keep>
VaultResult<std::vector<ServerItemRow>> collect_server_items(Statement& stmt, const Id16& account_id,
                                                             Keep keep) {
    std::vector<ServerItemRow> out;
    while (true) {
        auto row = stmt.step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        // Conversion comes before `keep`, so a corrupted row fails the whole list even if the
        // filter would have dropped it.
        auto r = server_item_from_row(stmt, account_id);
        if (!r) return fail_with(r.error());
        if (keep(*r)) out.push_back(std::move(*r));
    }
}
}  // namespace

VaultResult<std::vector<ServerItemRow>> list_server_items(OpenVault& vault) {
    auto stmt = vault.connection.cached(kListServerItems);
    if (!stmt) return fail(stmt.error());
    return collect_server_items(*stmt, vault.account.id, [](const ServerItemRow&) { return true; });
}

// Holds only for a direct grant from one user to this account. An item owned by a space, or one
// that reaches the account through a group or space grant, does not count.
bool granted_by_another_user(const ServerItemRow& row, const Id16& account_id) {
    return row.owner.kind == MemberKind::User && row.owner.id != account_id &&
           row.grantee.kind == GranteeKind::User && row.grantee.id == account_id;
}

// The query only narrows the rows down: its owner test also lets through items owned by a space,
// and its grantee test looks at the id without the kind. granted_by_another_user makes the final
// choice on the converted row.
VaultResult<std::vector<ServerItemRow>> list_server_items_from_others(OpenVault& vault) {
    auto stmt = vault.connection.cached(kListServerItemsFromOthers);
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, vault.account.id));
    const Id16& me = vault.account.id;
    return collect_server_items(*stmt, me,
                                [&me](const ServerItemRow& r) { return granted_by_another_user(r, me); });
}

VaultResult<bool> read_server_item_applied(OpenVault& vault, const ItemId& id) {
    auto stmt = vault.connection.cached("SELECT applied FROM server_items WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // An item that is not stored reads as not applied. The column is looked at only when there is
    // a row.
    return *row && stmt->column_int(0) != 0;
}

// Succeeds only if the row was really written. A version equal to the highest seen is accepted and
// overwrites the row, including its applied flag. With `fed` set the row notes this version in its
// fed column; otherwise an update keeps the earlier note and a new row starts at 0.
VaultResult<void> store_server_item(OpenVault& vault, const ServerItemRow& r, bool applied, bool fed) {
    Connection& c = vault.connection;
    // Comes first because the comparisons below cast the version to a signed integer.
    if (!fits_column(r.version)) return fail(VaultErrorKind::Corrupted);
    if (!fits_column(r.key_epoch) || !fits_column(r.item_key_epoch) || !fits_column(r.grantee_key_epoch)) {
        // A stale version is reported before an epoch out of range, as the caller counts the
        // one and stops at the other.
        auto stmt = c.cached(
            "SELECT max(coalesce((SELECT max_version FROM server_items WHERE id = ?1), 0), "
            "coalesce((SELECT max_version FROM item_tombstones WHERE id = ?1), 0))");
        if (!stmt) return fail(stmt.error());
        KV_BIND(stmt->bind_blob(1, r.id.bytes));
        auto row = stmt->step();
        if (!row) return fail(row.error());
        // Strictly greater, matching the rule of the write itself. If the item row has seen 5 and
        // the tombstone 8, an incoming 7 is stale, while an incoming 8 is current and fails for
        // its epoch as Corrupted.
        if (*row && stmt->column_int(0) > static_cast<std::int64_t>(r.version))
            return fail(VaultErrorKind::StaleVersion);
        return fail(VaultErrorKind::Corrupted);
    }

    // The statement itself refuses a version below the highest seen, also of an item this
    // device held and let go (its tombstone), so a row never stored costs no look-up of its own:
    // an insert or an update that its condition skips changes nothing.
    auto stmt = c.cached(
        "INSERT INTO server_items (id, version, key_epoch, ciphertext, author, signature, permission, "
        "item_key_epoch, grantee_key_epoch, wrapped_key, granted_by, access_signature, trashed_at, "
        "updated_at, "
        "max_version, applied, owner, owner_deleted, rekey_pending, access_count, owner_type, grantee_type, "
        "grantee_id, level, fed) "
        "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
        "max(?2, coalesce((SELECT max_version FROM item_tombstones WHERE id = ?1), 0)), ?15, ?16, ?17, ?18, "
        "?19, "
        "?20, ?21, ?22, ?23, coalesce(?25, 0) "
        "WHERE NOT EXISTS (SELECT 1 FROM item_tombstones WHERE id = ?1 AND max_version > ?2) "
        "ON CONFLICT (id) DO UPDATE SET version = excluded.version, key_epoch = excluded.key_epoch, "
        "ciphertext = excluded.ciphertext, author = excluded.author, signature = excluded.signature, "
        "permission = excluded.permission, item_key_epoch = excluded.item_key_epoch, "
        "grantee_key_epoch = excluded.grantee_key_epoch, wrapped_key = excluded.wrapped_key, "
        "granted_by = excluded.granted_by, access_signature = excluded.access_signature, "
        "trashed_at = excluded.trashed_at, updated_at = excluded.updated_at, "
        "max_version = max(server_items.max_version, excluded.max_version), applied = excluded.applied, "
        "owner = excluded.owner, owner_deleted = excluded.owner_deleted, rekey_pending = "
        "excluded.rekey_pending, "
        "access_count = excluded.access_count, owner_type = excluded.owner_type, "
        "grantee_type = excluded.grantee_type, grantee_id = excluded.grantee_id, level = excluded.level, "
        "fed = coalesce(?25, server_items.fed) "
        "WHERE server_items.max_version <= excluded.version "
        "AND (server_items.owner IS NOT NULL OR server_items.owner_type <> 'user' "
        "OR (excluded.owner IS NULL AND excluded.owner_type = 'user') OR excluded.author = ?24)");
    // With 8 as the highest version seen, 8 is written and 7 changes nothing. The last condition
    // guards items held as the account's own, meaning a NULL owner of type 'user': a row that
    // names another owner replaces such an item only if this account is its author.
    if (!stmt) return fail(stmt.error());
    // The enc part goes first, without a length in front; split_wrapped_key relies on this order
    // when the row is read.
    Bytes wrapped(r.wrapped_key.enc.begin(), r.wrapped_key.enc.end());
    wrapped.insert(wrapped.end(), r.wrapped_key.ciphertext.begin(), r.wrapped_key.ciphertext.end());
    KV_BIND(stmt->bind_blob(1, r.id.bytes));
    KV_BIND(stmt->bind_int(2, static_cast<std::int64_t>(r.version)));
    KV_BIND(stmt->bind_int(3, static_cast<std::int64_t>(r.key_epoch)));
    KV_BIND(stmt->bind_blob(4, r.ciphertext));
    KV_BIND(stmt->bind_blob(5, r.author));
    KV_BIND(stmt->bind_blob(6, r.signature));
    KV_BIND(stmt->bind_text(7, share_level_word(r.permission)));
    KV_BIND(stmt->bind_int(8, static_cast<std::int64_t>(r.item_key_epoch)));
    KV_BIND(stmt->bind_int(9, static_cast<std::int64_t>(r.grantee_key_epoch)));
    KV_BIND(stmt->bind_blob(10, wrapped));
    KV_BIND(stmt->bind_blob(11, r.granted_by));
    KV_BIND(stmt->bind_blob(12, r.access_signature));
    // Binding NULL matters on an update too: it clears the trash time of an item that has been
    // restored.
    KV_BIND(r.trashed_at ? stmt->bind_int(13, *r.trashed_at) : stmt->bind_null(13));
    KV_BIND(stmt->bind_int(14, r.updated_at));
    KV_BIND(stmt->bind_int(15, applied ? 1 : 0));
    // Both the kind and the id must match before NULL is stored, so a space id is written out in
    // full. The ownership condition of the statement and the query for items from others both
    // depend on this NULL.
    const bool own_owner = r.owner.kind == MemberKind::User && r.owner.id == vault.account.id;
    KV_BIND(own_owner ? stmt->bind_null(16) : stmt->bind_blob(16, r.owner.id));
    KV_BIND(stmt->bind_int(17, r.owner_deleted ? 1 : 0));
    KV_BIND(stmt->bind_int(18, r.rekey_pending ? 1 : 0));
    KV_BIND(stmt->bind_int(19, r.access_count));
    KV_BIND(stmt->bind_text(20, r.owner.kind == MemberKind::Space ? "space" : "user"));
    KV_BIND(stmt->bind_text(21, grantee_type_word(r.grantee.kind)));
    // The same rule for the grantee, and NULL is turned back into the account id by
    // read_holder_id.
    const bool own_grantee = r.grantee.kind == GranteeKind::User && r.grantee.id == vault.account.id;
    KV_BIND(own_grantee ? stmt->bind_null(22) : stmt->bind_blob(22, r.grantee.id));
    // Stored only where it differs from the permission; reading fills the NULL with the permission
    // again.
    KV_BIND(r.level == r.permission ? stmt->bind_null(23) : stmt->bind_text(23, share_level_word(r.level)));
    // Not stored in any column; the statement only compares it with the author of the incoming
    // row.
    KV_BIND(stmt->bind_blob(24, vault.account.id));
    // Noted in the same write: a second statement would rewrite the whole row again.
    KV_BIND(fed ? stmt->bind_int(25, static_cast<std::int64_t>(r.version)) : stmt->bind_null(25));
    if (auto done = stmt->run(); !done) return fail(done.error());
    // A skipped insert or update is no SQLite error, so the change count is the only sign that the
    // write was refused. It has to be read before another write runs on this connection.
    if (c.changes() > 0) return {};
    // Only a refused write lands here; which rule refused it takes one more look.
    auto held = c.cached("SELECT max_version FROM server_items WHERE id = ?1");
    if (!held) return fail(held.error());
    KV_BIND(held->bind_blob(1, r.id.bytes));
    auto row = held->step();
    if (!row) return fail(row.error());
    // If the held row's highest version is not above the incoming one, the ownership condition is
    // reported: 4 held and 5 refused gives ForeignOwner. With 6 held, 5 is stale. No held row
    // means that a tombstone stopped the insert, which is also reported as stale.
    if (*row && held->column_int(0) <= static_cast<std::int64_t>(r.version))
        return fail(VaultErrorKind::ForeignOwner);
    return fail(VaultErrorKind::StaleVersion);
}

// An unknown name gives an empty optional. The ciphertext is copied, so the result does not depend
// on the statement.
VaultResult<std::optional<ServerRecordRow>> read_server_record(OpenVault& vault, std::string_view name) {
    auto stmt = vault.connection.cached("SELECT version, ciphertext FROM server_records WHERE name = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_text(1, name));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<ServerRecordRow>();
    auto version = read_unsigned(*stmt, 0);
    if (!version) return fail_with(version.error());
    auto ct = stmt->column_blob(1);
    return std::optional(ServerRecordRow{std::string(name), *version, Bytes(ct.begin(), ct.end())});
}

// The same or a higher version replaces the record together with its applied flag. A lower one is
// skipped and still returns success: with 4 stored, an incoming 3 leaves the row alone, and the
// caller is not told.
VaultResult<void> store_server_record(OpenVault& vault, const ServerRecordRow& row, bool applied) {
    if (!fits_column(row.version)) return fail(VaultErrorKind::Corrupted);
    auto stmt = vault.connection.cached(
        "INSERT INTO server_records (name, version, ciphertext, applied) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (name) DO UPDATE SET version = excluded.version, ciphertext = excluded.ciphertext, "
        "applied = excluded.applied WHERE excluded.version >= server_records.version");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_text(1, row.name));
    KV_BIND(stmt->bind_int(2, static_cast<std::int64_t>(row.version)));
    KV_BIND(stmt->bind_blob(3, row.ciphertext));
    KV_BIND(stmt->bind_int(4, applied ? 1 : 0));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

// A name without a stored record changes nothing and is still a success.
VaultResult<void> mark_server_record_applied(OpenVault& vault, std::string_view name) {
    auto stmt = vault.connection.cached("UPDATE server_records SET applied = 1 WHERE name = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_text(1, name));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

VaultResult<std::uint64_t> read_sync_cursor(OpenVault& vault) {
    auto stmt = vault.connection.cached("SELECT cursor FROM sync_state WHERE singleton = 1");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // The singleton row must exist even before the first sync; without it the call fails instead
    // of starting from 0.
    if (!*row) return fail(no_row_error());
    return read_unsigned(*stmt, 0);
}

VaultResult<void> set_sync_cursor(OpenVault& vault, std::uint64_t cursor) {
    if (!fits_column(cursor)) return fail(VaultErrorKind::Corrupted);
    // IS NOT skips the write when the cursor already has this value and, unlike <>, also treats
    // NULL as different. Zero changed rows is therefore normal and not checked. Nothing here stops
    // the cursor from moving backwards.
    auto stmt =
        vault.connection.cached("UPDATE sync_state SET cursor = ?1 WHERE singleton = 1 AND cursor IS NOT ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_int(1, static_cast<std::int64_t>(cursor)));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

// Holds one copy per item: storing again replaces the base, nonce and ciphertext together, as a
// nonce opens only the ciphertext it was made with.
VaultResult<void> store_local_conflict(OpenVault& vault, const ItemId& id, std::uint64_t base,
                                       std::span<const std::uint8_t> plaintext) {
    // Must stay ahead of the use of vault.state, which supplies the sealing key.
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    // Ties the copy to this account and this item. read_local_conflict has to build the same
    // bytes, or opening fails; a ciphertext moved to another item's row does not open either.
    auto ad = detail::local_row_ad(kConflictLabel, vault.account.id, id.bytes);
    auto sealed = aead_seal(vault.state->local_cache_key, ad, plaintext);
    if (!sealed) return fail(sealed.error());
    // Keeps the cast below from producing a negative base, which read_local_conflict would refuse
    // as Corrupted.
    if (!fits_column(base)) return fail(VaultErrorKind::Corrupted);
    auto stmt = vault.connection.cached(
        "INSERT INTO conflicts (id, base, nonce, ciphertext) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (id) DO UPDATE SET base = excluded.base, nonce = excluded.nonce, "
        "ciphertext = excluded.ciphertext");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    KV_BIND(stmt->bind_int(2, static_cast<std::int64_t>(base)));
    KV_BIND(stmt->bind_blob(3, sealed->nonce));
    KV_BIND(stmt->bind_blob(4, sealed->ciphertext));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

VaultResult<std::optional<LocalConflict>> read_local_conflict(OpenVault& vault, const ItemId& id) {
    // Checked before the look-up, so a locked vault reports Locked even for an item without a
    // conflict copy.
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    auto stmt = vault.connection.cached("SELECT base, nonce, ciphertext FROM conflicts WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<LocalConflict>();
    Nonce nonce{};
    // The nonce has a fixed size, so a column of any other length is treated as damage before
    // decryption is tried.
    if (!copy_exact(stmt->column_blob(1), nonce)) return fail(VaultErrorKind::Corrupted);
    auto ad = detail::local_row_ad(kConflictLabel, vault.account.id, id.bytes);
    // Opening fails if the key, the associated data, the nonce or the ciphertext differs from what
    // was sealed; the error is passed on, not turned into an empty result.
    auto plain = aead_open(vault.state->local_cache_key, ad, nonce, stmt->column_blob(2));
    if (!plain) return fail(plain.error());
    std::int64_t base = stmt->column_int(0);
    if (base < 0) return fail(VaultErrorKind::Corrupted);  // the plaintext wipes itself
    return std::optional(LocalConflict{static_cast<std::uint64_t>(base), std::move(*plain)});
}

}  // namespace kestrava::vault::db
