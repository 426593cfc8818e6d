// Contacts, people and backup invitations.
#include "kestrava/vault/db/contacts.hpp"

#include <algorithm>

#include "kestrava/vault/db/server_tables.hpp"
#include "row_helpers.hpp"

namespace kestrava::vault::db {

using detail::copy_exact;

namespace {

// Maps contacts, people and backup invitations between SQLite rows and structs. Reads go through
// one row converter per type, which rejects malformed ids, keys and negative numbers as Corrupted,
// and a single bad row fails a whole listing. This column list serves both the SELECTs and the
// INSERT, so its order is a contract: contact_from_row counts columns from 0 and store_contact
// counts parameters from 1. For instance, met is read as column 9 and bound as parameter 10.
constexpr const char* kContactColumns =
    "id, email, identity_epoch, encryption_public_key, signing_public_key, verified, changed_epoch, "
    "changed_encryption_public_key, changed_signing_public_key, met, removed_from, admin_of";

// A list of circle ids kept as their 16-byte runs one after the other; none is NULL.
VaultResult<std::vector<Id16>> circles_from_column(const Statement& row, int column) {
    std::vector<Id16> out;
    if (row.is_null(column)) return out;
    // SQLite columns can hold values of other types than declared, so the type is checked before
    // the bytes are split.
    if (row.type(column) != SQLITE_BLOB) return fail(VaultErrorKind::Corrupted);
    const auto blob = row.column_blob(column);
    // A blob of 32 bytes gives two ids, while one of 40 would leave 8 bytes over and is refused
    // whole.
    if (blob.size() % 16 != 0) return fail(VaultErrorKind::Corrupted);
    for (std::size_t at = 0; at < blob.size(); at += 16) {
        Id16 circle{};
        std::copy_n(blob.begin() + static_cast<std::ptrdiff_t>(at), 16, circle.begin());
        out.push_back(circle);
    }
    return out;
}

// Sorted, without repeats.
std::vector<std::uint8_t> circles_column(std::vector<Id16> circles) {
    // std::unique drops only neighbouring repeats, so the sort must come first. The ids B, A, B
    // become A, B, B and then A, B, stored as 32 bytes. The order also gives equal sets equal
    // bytes, whatever order the caller held them in.
    std::sort(circles.begin(), circles.end());
    circles.erase(std::unique(circles.begin(), circles.end()), circles.end());
    std::vector<std::uint8_t> out;
    for (const auto& circle : circles) out.insert(out.end(), circle.begin(), circle.end());
    return out;
}

VaultResult<Contact> contact_from_row(const Statement& row) {
    Contact c;
    if (row.type(0) != SQLITE_BLOB || !copy_exact(row.column_blob(0), c.id))
        return fail(VaultErrorKind::Corrupted);
    c.email = std::string(row.column_text(1));
    std::int64_t epoch = row.column_int(2);
    // Without this check the cast would turn -1 into the largest 64-bit epoch.
    if (epoch < 0) return fail(VaultErrorKind::Corrupted);
    c.identity_epoch = static_cast<std::uint64_t>(epoch);
    if (!copy_exact(row.column_blob(3), c.encryption_public_key) ||
        !copy_exact(row.column_blob(4), c.signing_public_key)) {
        return fail(VaultErrorKind::Corrupted);
    }
    c.verified = row.column_int(5) != 0;
    // Only a complete set of the three changed columns counts.
    if (!row.is_null(6) && !row.is_null(7) && !row.is_null(8)) {
        ChangedKeys k;
        std::int64_t changed_epoch = row.column_int(6);
        if (changed_epoch < 0) return fail(VaultErrorKind::Corrupted);
        k.epoch = static_cast<std::uint64_t>(changed_epoch);
        if (!copy_exact(row.column_blob(7), k.encryption_public_key) ||
            !copy_exact(row.column_blob(8), k.signing_public_key)) {
            return fail(VaultErrorKind::Corrupted);
        }
        c.changed = k;
    }
    c.met = row.column_int(9) != 0;
    auto removed = circles_from_column(row, 10);
    if (!removed) return std::unexpected(removed.error());
    c.removed_from = std::move(*removed);
    auto admin = circles_from_column(row, 11);
    if (!admin) return std::unexpected(admin.error());
    c.admin_of = std::move(*admin);
    return c;
}

}  // namespace

// An unknown person is a success holding an empty optional; errors are kept for database failures
// and rows that do not convert.
VaultResult<std::optional<Contact>> read_contact(OpenVault& vault, const Id16& person) {
    auto stmt =
        vault.connection.cached(std::string("SELECT ") + kContactColumns + " FROM contacts WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, person));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<Contact>();
    auto c = contact_from_row(*stmt);
    if (!c) return std::unexpected(c.error());
    return std::optional(std::move(*c));
}

VaultResult<std::vector<Contact>> list_contacts(OpenVault& vault) {
    auto stmt =
        vault.connection.cached(std::string("SELECT ") + kContactColumns + " FROM contacts ORDER BY email");
    if (!stmt) return fail(stmt.error());
    std::vector<Contact> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        auto c = contact_from_row(*stmt);
        if (!c) return std::unexpected(c.error());
        out.push_back(std::move(*c));
    }
}

// Inserts the contact or, when its id exists, overwrites every other column with the new values.
// Nothing is merged, so the caller must pass the complete contact: a field left at its default
// replaces what was stored.
VaultResult<void> store_contact(OpenVault& vault, const Contact& c) {
    // Both epochs are unsigned here but bound as signed 64-bit integers, so they are checked
    // before any cast.
    if (c.changed && !fits_column(c.changed->epoch)) return fail(VaultErrorKind::Corrupted);
    if (!fits_column(c.identity_epoch)) return fail(VaultErrorKind::Corrupted);
    auto stmt = vault.connection.cached(
        std::string("INSERT INTO contacts (") + kContactColumns +
        ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
        "ON CONFLICT (id) DO UPDATE SET email = excluded.email, identity_epoch = excluded.identity_epoch, "
        "encryption_public_key = excluded.encryption_public_key, "
        "signing_public_key = excluded.signing_public_key, verified = excluded.verified, "
        "changed_epoch = excluded.changed_epoch, "
        "changed_encryption_public_key = excluded.changed_encryption_public_key, "
        "changed_signing_public_key = excluded.changed_signing_public_key, met = excluded.met, "
        "removed_from = excluded.removed_from, admin_of = excluded.admin_of");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, c.id));
    KV_BIND(stmt->bind_text(2, c.email));
    KV_BIND(stmt->bind_int(3, static_cast<std::int64_t>(c.identity_epoch)));
    KV_BIND(stmt->bind_blob(4, c.encryption_public_key));
    KV_BIND(stmt->bind_blob(5, c.signing_public_key));
    KV_BIND(stmt->bind_int(6, c.verified ? 1 : 0));
    // The three columns are written together or cleared together, which keeps the complete set
    // that contact_from_row looks for. Clearing also removes an earlier pending change from an
    // existing row.
    if (c.changed) {
        KV_BIND(stmt->bind_int(7, static_cast<std::int64_t>(c.changed->epoch)));
        KV_BIND(stmt->bind_blob(8, c.changed->encryption_public_key));
        KV_BIND(stmt->bind_blob(9, c.changed->signing_public_key));
    } else {
        KV_BIND(stmt->bind_null(7));
        KV_BIND(stmt->bind_null(8));
        KV_BIND(stmt->bind_null(9));
    }
    KV_BIND(stmt->bind_int(10, c.met ? 1 : 0));
    // circles_column takes its list by value, so the caller's contact keeps its own order, while a
    // later read returns the ids sorted and without repeats.
    const auto removed = circles_column(c.removed_from);
    // An empty list is stored as NULL, which circles_from_column turns back into an empty list.
    if (removed.empty()) {
        KV_BIND(stmt->bind_null(11));
    } else {
        KV_BIND(stmt->bind_blob(11, removed));
    }
    const auto admin = circles_column(c.admin_of);
    if (admin.empty()) {
        KV_BIND(stmt->bind_null(12));
    } else {
        KV_BIND(stmt->bind_blob(12, admin));
    }
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

// The caller's SELECT must yield id, email, name and avatar version in this order, since columns
// are read by position. A NULL name or avatar version leaves the field as PersonRow initialises
// it.
VaultResult<PersonRow> read_person_row(const Statement& row) {
    PersonRow p;
    if (row.type(0) != SQLITE_BLOB || !copy_exact(row.column_blob(0), p.id))
        return fail(VaultErrorKind::Corrupted);
    p.email = std::string(row.column_text(1));
    if (!row.is_null(2)) p.name = std::string(row.column_text(2));
    if (!row.is_null(3)) {
        std::int64_t v = row.column_int(3);
        if (v < 0) return fail(VaultErrorKind::Corrupted);
        p.avatar_version = static_cast<std::uint64_t>(v);
    }
    return p;
}

VaultResult<std::vector<BackupInvitationRow>> list_backup_invitations(OpenVault& vault) {
    auto stmt =
        vault.connection.cached("SELECT id, item, email, permission FROM backup_invitations ORDER BY id");
    if (!stmt) return fail(stmt.error());
    std::vector<BackupInvitationRow> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        BackupInvitationRow inv;
        if (stmt->type(0) != SQLITE_BLOB || !copy_exact(stmt->column_blob(0), inv.id) ||
            stmt->type(1) != SQLITE_BLOB || !copy_exact(stmt->column_blob(1), inv.item.bytes)) {
            return fail(VaultErrorKind::Corrupted);
        }
        inv.email = std::string(stmt->column_text(2));
        // A permission word that read_share_level does not know fails the listing, so no
        // invitation is returned with a guessed level.
        auto level = read_share_level(stmt->column_text(3));
        if (!level) return fail(VaultErrorKind::Corrupted);
        inv.permission = *level;
        out.push_back(std::move(inv));
    }
}

}  // namespace kestrava::vault::db
