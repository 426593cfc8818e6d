// Tombstones, item writers, revocations, circle pins and keepers, removals in doubt, and the met
// mark of contacts.
#include "kestrava/vault/db/trust_rows.hpp"

#include "kestrava/vault/db/write_scope.hpp"
#include "row_helpers.hpp"

namespace kestrava::vault::db {

using detail::copy_exact;

namespace {

// These words are what `grantee_type` stores, and `revoked_kind` must read each of them back. A
// new kind needs an entry in both; the last return serves only a value outside the enum.
std::string_view revoked_kind_word(GranteeKind kind) {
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

// A word that is not known gives no value, which `list_revocations` turns into a corruption error
// instead of assuming a kind.
std::optional<GranteeKind> revoked_kind(std::string_view word) {
    if (word == "user") return GranteeKind::User;
    if (word == "group") return GranteeKind::Group;
    if (word == "space") return GranteeKind::Space;
    return std::nullopt;
}

// SQLite integers are signed 64-bit, so versions and epochs are stored through a cast. The writers
// below test `fits_column` before that cast, and a negative number found here is therefore treated
// as damage, not as a huge unsigned value.
VaultResult<std::uint64_t> unsigned_column(const Statement& row, int column) {
    const std::int64_t v = row.column_int(column);
    if (v < 0) return fail(VaultErrorKind::Corrupted);
    return static_cast<std::uint64_t>(v);
}

template <std::size_t N>
bool blob_column(const Statement& row, int column, std::array<std::uint8_t, N>& out) {
    // The type is tested first because SQLite would also hand out a text value as bytes, and
    // because asking for the type after a conversion gives no defined answer.
    return row.type(column) == SQLITE_BLOB && copy_exact(row.column_blob(column), out);
}

// Runs a prepared statement to its end and hands every row to `each`, whose failure ends it.
template <typename F>
VaultResult<void> each_row(Statement& stmt, F&& each) {
    for (;;) {
        auto step = stmt.step();
        if (!step) return fail(step.error());
        if (!*step) return {};
        // A reader has to copy what it keeps, since the next step ends the views into the row.
        // When it fails, the statement stays on its row until its owner's destructor resets it.
        if (auto r = each(stmt); !r) return r;
    }
}

}  // namespace

// Tombstones come from the delete trigger on `server_items`, which keeps the larger version:
// deleting a row with 7 where 9 is recorded leaves 9. An item without one gives an empty optional,
// not an error.
VaultResult<std::optional<std::uint64_t>> read_item_tombstone(OpenVault& vault, const ItemId& id) {
    auto stmt = vault.connection.cached("SELECT max_version FROM item_tombstones WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id.bytes));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // The explicit optional makes this a successful result that holds nothing; callers must test
    // both levels.
    if (!*row) return std::optional<std::uint64_t>();
    auto v = unsigned_column(*stmt, 0);
    if (!v) return std::unexpected(v.error());
    return std::optional(*v);
}

// Returns the pairs of all items in no set order. One row with a malformed id fails the whole
// call, so a caller never works with a list that silently lacks a writer.
VaultResult<std::vector<ItemWriter>> list_item_writers(OpenVault& vault) {
    auto stmt = vault.connection.cached("SELECT item, person FROM item_writers");
    if (!stmt) return fail(stmt.error());
    std::vector<ItemWriter> out;
    auto read = each_row(*stmt, [&](const Statement& row) -> VaultResult<void> {
        ItemWriter w;
        if (!blob_column(row, 0, w.item.bytes) || !blob_column(row, 1, w.person))
            return fail(VaultErrorKind::Corrupted);
        out.push_back(w);
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

// The given people become the item's full set of writers. With A and B stored, passing B, C, C
// leaves B and C: the old rows go first, and the repeated C meets the primary key and is ignored.
// An empty list leaves the item with no writers.
VaultResult<void> replace_item_writers(OpenVault& vault, const ItemId& item,
                                       const std::vector<Id16>& people) {
    Connection& c = vault.connection;
    auto scope = WriteScope::begin(c);
    if (!scope) return fail(scope.error());
    auto gone = c.cached("DELETE FROM item_writers WHERE item = ?1");
    if (!gone) return fail(gone.error());
    KV_BIND(gone->bind_blob(1, item.bytes));
    if (auto r = gone->run(); !r) return fail(r.error());
    for (const auto& person : people) {
        // Taken from the cache anew on each pass: the handle of the pass before was reset and
        // cleared when it went out of scope, and SQLite refuses to bind to a statement that has
        // not been reset. The SQL is still compiled only once.
        auto stmt = c.cached("INSERT OR IGNORE INTO item_writers (item, person) VALUES (?1, ?2)");
        if (!stmt) return fail(stmt.error());
        KV_BIND(stmt->bind_blob(1, item.bytes));
        KV_BIND(stmt->bind_blob(2, person));
        if (auto r = stmt->run(); !r) return fail(r.error());
    }
    if (auto r = scope->commit(); !r) return fail(r.error());
    return {};
}

// Removes one pair and leaves the item's other writers alone. A pair that is not stored is no
// error.
VaultResult<void> forget_item_writer(OpenVault& vault, const ItemId& item, const Id16& person) {
    auto stmt = vault.connection.cached("DELETE FROM item_writers WHERE item = ?1 AND person = ?2");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, item.bytes));
    KV_BIND(stmt->bind_blob(2, person));
    if (auto r = stmt->run(); !r) return fail(r.error());
    return {};
}

VaultResult<void> record_revocation(OpenVault& vault, const Revocation& r) {
    // Tested before the cast below, so an epoch the column cannot hold is refused with nothing
    // written.
    if (!fits_column(r.item_key_epoch)) return fail(VaultErrorKind::Corrupted);
    // The primary key is item, kind and grantee, so a new revocation replaces the earlier one of
    // the same grantee. After epochs 4 and then 6, one row with 6 remains; the last call wins,
    // whichever number is larger.
    auto stmt = vault.connection.cached(
        "INSERT OR REPLACE INTO revocations (item, grantee_type, grantee, item_key_epoch) VALUES (?1, ?2, "
        "?3, ?4)");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, r.item.bytes));
    KV_BIND(stmt->bind_text(2, revoked_kind_word(r.kind)));
    KV_BIND(stmt->bind_blob(3, r.grantee));
    KV_BIND(stmt->bind_int(4, static_cast<std::int64_t>(r.item_key_epoch)));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

VaultResult<std::vector<Revocation>> list_revocations(OpenVault& vault, const ItemId& item) {
    auto stmt = vault.connection.cached(
        "SELECT grantee_type, grantee, item_key_epoch FROM revocations WHERE item = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, item.bytes));
    std::vector<Revocation> out;
    auto read = each_row(*stmt, [&](const Statement& row) -> VaultResult<void> {
        Revocation r;
        // The query filters on the item and does not select it, so it is filled in from the
        // argument.
        r.item = item;
        const auto kind = revoked_kind(row.column_text(0));
        auto epoch = unsigned_column(row, 2);
        // The kind, the grantee's length and the epoch's sign are all checked before anything is
        // added; a single bad row ends the listing with an error.
        if (!kind || !blob_column(row, 1, r.grantee) || !epoch) return fail(VaultErrorKind::Corrupted);
        r.kind = *kind;
        r.item_key_epoch = *epoch;
        out.push_back(r);
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

// The bound itself is kept: with a key epoch of 5, revocations at 3 and 4 are deleted and one at 5
// stays.
VaultResult<void> forget_revocations_below(OpenVault& vault, const ItemId& item, std::uint64_t key_epoch) {
    if (!fits_column(key_epoch)) return fail(VaultErrorKind::Corrupted);
    auto stmt = vault.connection.cached("DELETE FROM revocations WHERE item = ?1 AND item_key_epoch < ?2");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, item.bytes));
    KV_BIND(stmt->bind_int(2, static_cast<std::int64_t>(key_epoch)));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

// Gives the pins of every circle and epoch, so one circle can appear several times with different
// epochs.
VaultResult<std::vector<CirclePin>> list_circle_pins(OpenVault& vault) {
    auto stmt = vault.connection.cached("SELECT kind, id, epoch, public_key FROM circle_pins");
    if (!stmt) return fail(stmt.error());
    std::vector<CirclePin> out;
    auto read = each_row(*stmt, [&](const Statement& row) -> VaultResult<void> {
        CirclePin p;
        // Copied into a string because the view into the row ends with the next step.
        p.kind = std::string(row.column_text(0));
        auto epoch = unsigned_column(row, 2);
        if (!blob_column(row, 1, p.id) || !epoch || !copy_exact(row.column_blob(3), p.public_key))
            return fail(VaultErrorKind::Corrupted);
        p.epoch = *epoch;
        out.push_back(std::move(p));
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

// The first key stored for a kind, id and epoch stays. Pinning another key under the same three
// values changes nothing and still succeeds, so the result does not say which key is held;
// `list_circle_pins` does. Turning the IGNORE into a REPLACE would let a later key displace the
// pinned one.
VaultResult<void> pin_circle_key(OpenVault& vault, const CirclePin& pin) {
    if (!fits_column(pin.epoch)) return fail(VaultErrorKind::Corrupted);
    auto stmt = vault.connection.cached(
        "INSERT OR IGNORE INTO circle_pins (kind, id, epoch, public_key) VALUES (?1, ?2, ?3, ?4)");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_text(1, pin.kind));
    KV_BIND(stmt->bind_blob(2, pin.id));
    KV_BIND(stmt->bind_int(3, static_cast<std::int64_t>(pin.epoch)));
    KV_BIND(stmt->bind_blob(4, pin.public_key));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

// One entry per circle and person, so a circle with three keepers gives three entries, in no set
// order.
VaultResult<std::vector<CircleKeeper>> list_circle_keepers(OpenVault& vault) {
    auto stmt = vault.connection.cached("SELECT kind, id, person FROM circle_keepers");
    if (!stmt) return fail(stmt.error());
    std::vector<CircleKeeper> out;
    auto read = each_row(*stmt, [&](const Statement& row) -> VaultResult<void> {
        CircleKeeper k;
        k.kind = std::string(row.column_text(0));
        if (!blob_column(row, 1, k.id) || !blob_column(row, 2, k.person))
            return fail(VaultErrorKind::Corrupted);
        out.push_back(std::move(k));
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

// Adding the same keeper again is a no-op, because the primary key spans all three columns.
VaultResult<void> add_circle_keeper(OpenVault& vault, const CircleKeeper& keeper) {
    auto stmt = vault.connection.cached(
        "INSERT OR IGNORE INTO circle_keepers (kind, id, person) VALUES (?1, ?2, ?3)");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_text(1, keeper.kind));
    KV_BIND(stmt->bind_blob(2, keeper.id));
    KV_BIND(stmt->bind_blob(3, keeper.person));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

namespace {

// 56 bytes for each key: the circle, the epoch and the public key, with no separators or count.
// The writer and the reader below share this layout, and stored rows depend on it.
constexpr std::size_t kRemovalKeySize = 16 + 8 + 32;

std::vector<std::uint8_t> removal_keys_blob(const std::vector<RemovalKey>& keys) {
    std::vector<std::uint8_t> out;
    out.reserve(keys.size() * kRemovalKeySize);
    for (const auto& k : keys) {
        out.insert(out.end(), k.circle.begin(), k.circle.end());
        // Writes the highest byte first: epoch 258 becomes six zero bytes, then 1 and 2. The shift
        // is a signed int because the loop ends only when it falls below zero, at -8.
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(std::uint8_t(k.epoch >> shift));
        out.insert(out.end(), k.public_key.begin(), k.public_key.end());
    }
    return out;
}

std::optional<std::vector<RemovalKey>> removal_keys_of(std::span<const std::uint8_t> blob) {
    // The length is the only sign of how many keys there are: 112 bytes are two, 100 leave a
    // remainder of 44 and are refused, and an empty blob is a valid list of none.
    if (blob.size() % kRemovalKeySize != 0) return std::nullopt;
    std::vector<RemovalKey> out;
    for (std::size_t at = 0; at < blob.size(); at += kRemovalKeySize) {
        RemovalKey k;
        std::copy_n(blob.begin() + std::ptrdiff_t(at), 16, k.circle.begin());
        // Undoes the big-endian form byte by byte. For the tail 1, 2 the value goes from 1 to (1
        // << 8) | 2, which is 258. The epoch starts at offset 16 of the entry and the public key
        // at 24.
        for (std::size_t i = 0; i < 8; ++i) k.epoch = (k.epoch << 8) | blob[at + 16 + i];
        std::copy_n(blob.begin() + std::ptrdiff_t(at + 24), 32, k.public_key.begin());
        // The same limit that `keep_removal_in_doubt` applies before writing, so what is read here
        // can be stored again.
        if (!fits_column(k.epoch)) return std::nullopt;
        out.push_back(k);
    }
    return out;
}

}  // namespace

// A row whose ids or key list do not parse fails the whole listing, so no removal in doubt drops
// out unnoticed.
VaultResult<std::vector<RemovalInDoubt>> list_removals_in_doubt(OpenVault& vault) {
    auto stmt = vault.connection.cached(
        "SELECT person, circle, mark_was_there, key_was_given, new_keys FROM removals_in_doubt");
    if (!stmt) return fail(stmt.error());
    std::vector<RemovalInDoubt> out;
    auto read = each_row(*stmt, [&](const Statement& row) -> VaultResult<void> {
        RemovalInDoubt r;
        if (!blob_column(row, 0, r.person) || !blob_column(row, 1, r.circle))
            return fail(VaultErrorKind::Corrupted);
        // Any number other than zero counts as true; the writer stores just 0 and 1.
        r.mark_was_there = row.column_int(2) != 0;
        r.key_was_given = row.column_int(3) != 0;
        auto keys = removal_keys_of(row.column_blob(4));
        if (!keys) return fail(VaultErrorKind::Corrupted);
        r.keys = std::move(*keys);
        out.push_back(std::move(r));
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

// There is one row per person and circle, and a second call overwrites it whole. A caller that
// adds the keys later must therefore pass both flags again with their earlier values.
VaultResult<void> keep_removal_in_doubt(OpenVault& vault, const RemovalInDoubt& removal) {
    // Every epoch is checked before the statement is prepared, so one that does not fit leaves the
    // stored row as it was.
    for (const auto& k : removal.keys)
        if (!fits_column(k.epoch)) return fail(VaultErrorKind::Corrupted);
    auto stmt = vault.connection.cached(
        "INSERT OR REPLACE INTO removals_in_doubt (person, circle, mark_was_there, key_was_given, "
        "new_keys) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!stmt) return fail(stmt.error());
    // Without keys this is an empty vector, which `bind_blob` stores as a zero-length blob. The
    // column is NOT NULL, and the reader takes that blob as an empty list.
    const auto keys = removal_keys_blob(removal.keys);
    KV_BIND(stmt->bind_blob(1, removal.person));
    KV_BIND(stmt->bind_blob(2, removal.circle));
    KV_BIND(stmt->bind_int(3, removal.mark_was_there ? 1 : 0));
    KV_BIND(stmt->bind_int(4, removal.key_was_given ? 1 : 0));
    KV_BIND(stmt->bind_blob(5, keys));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

// Ends the doubt about one person in one circle; the same person's rows for other circles stay,
// and a missing row is no error.
VaultResult<void> forget_removal_in_doubt(OpenVault& vault, const Id16& person, const Id16& circle) {
    auto stmt = vault.connection.cached("DELETE FROM removals_in_doubt WHERE person = ?1 AND circle = ?2");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, person));
    KV_BIND(stmt->bind_blob(2, circle));
    if (auto done = stmt->run(); !done) return fail(done.error());
    return {};
}

// The result tells whether the contact exists, not whether the mark is new: false means that no
// row has this id, and none is created.
VaultResult<bool> mark_contact_met(OpenVault& vault, const Id16& person) {
    auto stmt = vault.connection.cached("UPDATE contacts SET met = 1 WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, person));
    if (auto done = stmt->run(); !done) return fail(done.error());
    // An update counts its row even when the mark was set already.
    return vault.connection.changes() > 0;
}

}  // namespace kestrava::vault::db
