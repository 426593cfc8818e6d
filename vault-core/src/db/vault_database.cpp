// Opening, creating and upgrading `vault.sqlite`.
#include "kestrava/vault/db/vault_database.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "kestrava/vault/db/unlocked_state.hpp"

namespace kestrava::vault::db {

namespace schema {

const char* const kCoreTables = R"sql(
CREATE TABLE account (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    id BLOB NOT NULL,
    email TEXT NOT NULL,
    device_id BLOB NOT NULL,
    kdf_memory_kib INTEGER NOT NULL,
    kdf_iterations INTEGER NOT NULL,
    kdf_parallelism INTEGER NOT NULL,
    salt BLOB NOT NULL,
    keyset_version INTEGER NOT NULL,
    keyset BLOB NOT NULL,
    encryption_public_key BLOB NOT NULL,
    signing_public_key BLOB NOT NULL
) STRICT;
CREATE TABLE items (
    id BLOB PRIMARY KEY,
    nonce BLOB NOT NULL,
    ciphertext BLOB NOT NULL,
    trashed_at INTEGER
) STRICT;
CREATE TABLE icons (
    id BLOB PRIMARY KEY,
    nonce BLOB NOT NULL,
    ciphertext BLOB NOT NULL
) STRICT;
CREATE TABLE records (
    name TEXT PRIMARY KEY,
    nonce BLOB NOT NULL,
    ciphertext BLOB NOT NULL
) STRICT;
)sql";

const char* const kSyncTables = R"sql(
CREATE TABLE IF NOT EXISTS server_items (
    id BLOB PRIMARY KEY,
    version INTEGER NOT NULL,
    key_epoch INTEGER NOT NULL,
    ciphertext BLOB NOT NULL,
    author BLOB NOT NULL,
    signature BLOB NOT NULL,
    permission TEXT NOT NULL,
    item_key_epoch INTEGER NOT NULL,
    grantee_key_epoch INTEGER NOT NULL,
    wrapped_key BLOB NOT NULL,
    granted_by BLOB NOT NULL,
    access_signature BLOB NOT NULL,
    trashed_at INTEGER,
    updated_at INTEGER NOT NULL,
    max_version INTEGER NOT NULL,
    applied INTEGER NOT NULL,
    owner BLOB,
    owner_deleted INTEGER NOT NULL DEFAULT 0,
    rekey_pending INTEGER NOT NULL DEFAULT 0,
    access_count INTEGER NOT NULL DEFAULT 1,
    owner_type TEXT NOT NULL DEFAULT 'user',
    grantee_type TEXT NOT NULL DEFAULT 'user',
    grantee_id BLOB,
    level TEXT,
    fed INTEGER NOT NULL DEFAULT 0
) STRICT;
CREATE TABLE IF NOT EXISTS server_circles (
    kind TEXT NOT NULL,
    id BLOB NOT NULL,
    json TEXT NOT NULL,
    PRIMARY KEY (kind, id)
) STRICT;
CREATE TABLE IF NOT EXISTS destinations (
    id BLOB PRIMARY KEY,
    space BLOB NOT NULL
) STRICT;
CREATE TABLE IF NOT EXISTS server_records (
    name TEXT PRIMARY KEY,
    version INTEGER NOT NULL,
    ciphertext BLOB NOT NULL,
    applied INTEGER NOT NULL
) STRICT;
CREATE TABLE IF NOT EXISTS pending (
    kind TEXT NOT NULL,
    target TEXT NOT NULL,
    generation INTEGER NOT NULL,
    PRIMARY KEY (kind, target)
) STRICT;
CREATE INDEX IF NOT EXISTS pending_generation ON pending (generation);
CREATE TABLE IF NOT EXISTS conflicts (
    id BLOB PRIMARY KEY,
    base INTEGER NOT NULL,
    nonce BLOB NOT NULL,
    ciphertext BLOB NOT NULL
) STRICT;
CREATE TABLE IF NOT EXISTS sync_state (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    cursor INTEGER NOT NULL,
    generation INTEGER NOT NULL
) STRICT;
INSERT OR IGNORE INTO sync_state (singleton, cursor, generation) VALUES (1, 0, 0);
)sql";

const char* const kContactsTable = R"sql(
CREATE TABLE IF NOT EXISTS contacts (
    id BLOB PRIMARY KEY,
    email TEXT NOT NULL,
    identity_epoch INTEGER NOT NULL,
    encryption_public_key BLOB NOT NULL,
    signing_public_key BLOB NOT NULL,
    verified INTEGER NOT NULL,
    changed_epoch INTEGER,
    changed_encryption_public_key BLOB,
    changed_signing_public_key BLOB,
    met INTEGER NOT NULL DEFAULT 0,
    removed_from BLOB,
    admin_of BLOB
) STRICT;
)sql";

const char* const kBackupInvitationsTable = R"sql(
CREATE TABLE IF NOT EXISTS backup_invitations (
    id BLOB PRIMARY KEY,
    item BLOB NOT NULL,
    email TEXT NOT NULL,
    permission TEXT NOT NULL DEFAULT 'view'
) STRICT;
)sql";

const char* const kPeopleTable = R"sql(
CREATE TABLE IF NOT EXISTS people (
    id BLOB PRIMARY KEY,
    email TEXT NOT NULL,
    name TEXT,
    avatar_version INTEGER
) STRICT;
)sql";

// Items of the service that a pull refused (an entry that failed its checks, or older than a
// version already seen, or the version held served where a newer one was announced): asked for
// again from `due_at` (milliseconds of the wall clock), the wait between two tries (`wait`, in
// steps of the back-off) growing; `listed` once a full listing of the service named the item
// after it was marked; `announced` the version a listing named for it, above the one held (0 when
// none did).
const char* const kRefusedItemsTable = R"sql(
CREATE TABLE IF NOT EXISTS refused_items (
    id BLOB PRIMARY KEY,
    tries INTEGER NOT NULL,
    wait INTEGER NOT NULL,
    reason TEXT NOT NULL,
    due_at INTEGER NOT NULL DEFAULT 0,
    listed INTEGER NOT NULL DEFAULT 0,
    announced INTEGER NOT NULL DEFAULT 0
) STRICT;
)sql";

const char* const kTrustTables = R"sql(
CREATE TABLE IF NOT EXISTS item_tombstones (
    id BLOB PRIMARY KEY,
    max_version INTEGER NOT NULL
) STRICT;
CREATE TRIGGER IF NOT EXISTS server_items_tombstone AFTER DELETE ON server_items BEGIN
    INSERT OR REPLACE INTO item_tombstones (id, max_version) VALUES (OLD.id,
        max(OLD.max_version, coalesce((SELECT max_version FROM item_tombstones WHERE id = OLD.id), 0)));
END;
CREATE TABLE IF NOT EXISTS item_writers (
    item BLOB NOT NULL,
    person BLOB NOT NULL,
    PRIMARY KEY (item, person)
) STRICT;
CREATE TABLE IF NOT EXISTS revocations (
    item BLOB NOT NULL,
    grantee_type TEXT NOT NULL,
    grantee BLOB NOT NULL,
    item_key_epoch INTEGER NOT NULL,
    PRIMARY KEY (item, grantee_type, grantee)
) STRICT;
CREATE TABLE IF NOT EXISTS circle_pins (
    kind TEXT NOT NULL,
    id BLOB NOT NULL,
    epoch INTEGER NOT NULL,
    public_key BLOB NOT NULL,
    PRIMARY KEY (kind, id, epoch)
) STRICT;
CREATE TABLE IF NOT EXISTS circle_keepers (
    kind TEXT NOT NULL,
    id BLOB NOT NULL,
    person BLOB NOT NULL,
    PRIMARY KEY (kind, id, person)
) STRICT;
)sql";

// Removals whose request may have gone without its answer coming back: the person, the circle,
// whether the removal was noted already and the space's key noted as given to them before it, and the new
// circle keys the request carried (16-byte circle, 8-byte big-endian epoch, 32-byte public key each; empty
// until it goes).
const char* const kRemovalsTable = R"sql(
CREATE TABLE IF NOT EXISTS removals_in_doubt (
    person BLOB NOT NULL,
    circle BLOB NOT NULL,
    mark_was_there INTEGER NOT NULL,
    key_was_given INTEGER NOT NULL,
    new_keys BLOB NOT NULL,
    PRIMARY KEY (person, circle)
) STRICT;
)sql";

}  // namespace schema

namespace {

constexpr std::uintmax_t kPageCacheKib = 4 * 1024;

constexpr const char* kServerCirclesTable = R"sql(
CREATE TABLE IF NOT EXISTS server_circles (
    kind TEXT NOT NULL,
    id BLOB NOT NULL,
    json TEXT NOT NULL,
    PRIMARY KEY (kind, id)
) STRICT;
)sql";

constexpr const char* kDestinationsTable = R"sql(
CREATE TABLE IF NOT EXISTS destinations (
    id BLOB PRIMARY KEY,
    space BLOB NOT NULL
) STRICT;
)sql";

SqlResult<bool> returns_row(Connection& c, std::string_view sql, std::string_view p1,
                            std::string_view p2 = {}) {
    auto stmt = c.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto r = stmt->bind_text(1, p1); !r) return std::unexpected(r.error());
    if (!p2.empty()) {
        if (auto r = stmt->bind_text(2, p2); !r) return std::unexpected(r.error());
    }
    return stmt->step();
}

SqlResult<bool> table_exists(Connection& c, std::string_view table) {
    return returns_row(c, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1", table);
}

SqlResult<bool> has_column(Connection& c, std::string_view table, std::string_view column) {
    return returns_row(c, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", table, column);
}

// One ALTER TABLE ... ADD COLUMN, only when the column is missing.
SqlResult<void> add_column_if_missing(Connection& c, std::string_view table, std::string_view column,
                                      std::string_view statement) {
    auto has = has_column(c, table, column);
    if (!has) return std::unexpected(has.error());
    if (*has) return {};
    return c.exec(statement);
}

// Runs one upgrade step inside "BEGIN DEFERRED" ... "COMMIT".
template <typename F>
SqlResult<void> in_transaction(Connection& c, F&& body) {
    auto tx = Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = body(); !r) return r;
    return tx->commit();
}

#define KV_TRY(expr)                                                         \
    do {                                                                     \
        if (auto kv_r = (expr); !kv_r) return std::unexpected(kv_r.error()); \
    } while (0)

// Step 1: groups and spaces moved from `server_groups` to `server_circles`, and the wire
// words "org"/"team" became "space"/"group". Files of that age may predate `owner_type`,
// `grantee_type` and even `destinations`; each rename or rewrite runs only where its column
// exists (a column added later by steps 2 and 3 starts with the new words anyway).
SqlResult<void> upgrade_server_groups(Connection& c) {
    return in_transaction(c, [&]() -> SqlResult<void> {
        KV_TRY(c.exec("DROP TABLE server_groups;"));
        KV_TRY(c.exec(kServerCirclesTable));
        auto has_org = has_column(c, "destinations", "org");
        if (!has_org) return std::unexpected(has_org.error());
        if (*has_org) KV_TRY(c.exec("ALTER TABLE destinations RENAME COLUMN org TO space;"));
        KV_TRY(c.exec(kDestinationsTable));
        auto has_owner_type = has_column(c, "server_items", "owner_type");
        if (!has_owner_type) return std::unexpected(has_owner_type.error());
        if (*has_owner_type) {
            KV_TRY(c.exec("UPDATE server_items SET owner_type = 'space' WHERE owner_type = 'org';"));
        }
        auto has_grantee_type = has_column(c, "server_items", "grantee_type");
        if (!has_grantee_type) return std::unexpected(has_grantee_type.error());
        if (*has_grantee_type) {
            KV_TRY(c.exec("UPDATE server_items SET grantee_type = 'space' WHERE grantee_type = 'org';"));
            KV_TRY(c.exec("UPDATE server_items SET grantee_type = 'group' WHERE grantee_type = 'team';"));
        }
        return {};
    });
}

// Step 2: item owners and the contacts table.
SqlResult<void> upgrade_owner_columns(Connection& c) {
    return in_transaction(c, [&]() -> SqlResult<void> {
        KV_TRY(add_column_if_missing(c, "server_items", "owner",
                                     "ALTER TABLE server_items ADD COLUMN owner BLOB;"));
        KV_TRY(add_column_if_missing(
            c, "server_items", "owner_deleted",
            "ALTER TABLE server_items ADD COLUMN owner_deleted INTEGER NOT NULL DEFAULT 0;"));
        KV_TRY(add_column_if_missing(
            c, "server_items", "rekey_pending",
            "ALTER TABLE server_items ADD COLUMN rekey_pending INTEGER NOT NULL DEFAULT 0;"));
        KV_TRY(add_column_if_missing(
            c, "server_items", "access_count",
            "ALTER TABLE server_items ADD COLUMN access_count INTEGER NOT NULL DEFAULT 1;"));
        return c.exec(schema::kContactsTable);
    });
}

// Step 3: owner and grantee kinds, levels, circles and destinations.
SqlResult<void> upgrade_grantee_columns(Connection& c) {
    return in_transaction(c, [&]() -> SqlResult<void> {
        KV_TRY(add_column_if_missing(
            c, "server_items", "owner_type",
            "ALTER TABLE server_items ADD COLUMN owner_type TEXT NOT NULL DEFAULT 'user';"));
        KV_TRY(add_column_if_missing(
            c, "server_items", "grantee_type",
            "ALTER TABLE server_items ADD COLUMN grantee_type TEXT NOT NULL DEFAULT 'user';"));
        KV_TRY(add_column_if_missing(c, "server_items", "grantee_id",
                                     "ALTER TABLE server_items ADD COLUMN grantee_id BLOB;"));
        KV_TRY(add_column_if_missing(c, "server_items", "level",
                                     "ALTER TABLE server_items ADD COLUMN level TEXT;"));
        KV_TRY(c.exec(kServerCirclesTable));
        return c.exec(kDestinationsTable);
    });
}

// The probe of a step that needs a server_items column: a missing column means the step runs.
SqlResult<bool> lacks_column(Connection& c, std::string_view table, std::string_view column) {
    auto has = has_column(c, table, column);
    if (!has) return std::unexpected(has.error());
    return !*has;
}

SqlResult<bool> lacks_any_column(Connection& c, std::string_view table,
                                 std::initializer_list<std::string_view> columns) {
    for (auto column : columns) {
        auto lacks = lacks_column(c, table, column);
        if (!lacks || *lacks) return lacks;
    }
    return false;
}

SqlResult<void> run_upgrades(Connection& c) {
    auto groups = table_exists(c, "server_groups");
    if (!groups) return std::unexpected(groups.error());
    if (*groups) KV_TRY(upgrade_server_groups(c));

    // A step runs when any one of its columns is missing, so a file that was half
    // upgraded by hand or by an older build still ends complete.
    auto owner =
        lacks_any_column(c, "server_items", {"owner", "owner_deleted", "rekey_pending", "access_count"});
    if (!owner) return std::unexpected(owner.error());
    if (*owner) KV_TRY(upgrade_owner_columns(c));

    auto grantee = lacks_any_column(c, "server_items", {"owner_type", "grantee_type", "grantee_id", "level"});
    if (!grantee) return std::unexpected(grantee.error());
    if (*grantee) KV_TRY(upgrade_grantee_columns(c));

    auto invitations = table_exists(c, "backup_invitations");
    if (!invitations) return std::unexpected(invitations.error());
    if (!*invitations) KV_TRY(c.exec(schema::kBackupInvitationsTable));

    auto permission = lacks_column(c, "backup_invitations", "permission");
    if (!permission) return std::unexpected(permission.error());
    if (*permission) {
        KV_TRY(c.exec("ALTER TABLE backup_invitations ADD COLUMN permission TEXT NOT NULL DEFAULT 'view';"));
    }

    auto people = table_exists(c, "people");
    if (!people) return std::unexpected(people.error());
    if (!*people) KV_TRY(c.exec(schema::kPeopleTable));

    auto refused = table_exists(c, "refused_items");
    if (!refused) return std::unexpected(refused.error());
    if (!*refused) KV_TRY(c.exec(schema::kRefusedItemsTable));
    // Marks of an older build were counted in passes: they are due at once.
    auto due = lacks_column(c, "refused_items", "due_at");
    if (!due) return std::unexpected(due.error());
    if (*due) KV_TRY(c.exec("ALTER TABLE refused_items ADD COLUMN due_at INTEGER NOT NULL DEFAULT 0;"));
    auto listed = lacks_column(c, "refused_items", "listed");
    if (!listed) return std::unexpected(listed.error());
    if (*listed) KV_TRY(c.exec("ALTER TABLE refused_items ADD COLUMN listed INTEGER NOT NULL DEFAULT 0;"));
    // No listing was compared with a held version before: no mark waits for an announced one.
    KV_TRY(
        add_column_if_missing(c, "refused_items", "announced",
                              "ALTER TABLE refused_items ADD COLUMN announced INTEGER NOT NULL DEFAULT 0;"));
    // The versions the change feed brought were not noted: the next entry of each is taken as new.
    KV_TRY(add_column_if_missing(c, "server_items", "fed",
                                 "ALTER TABLE server_items ADD COLUMN fed INTEGER NOT NULL DEFAULT 0;"));

    // The people an older build trusted keep that trust: it already wrapped keys for them.
    auto contacts = table_exists(c, "contacts");
    if (!contacts) return std::unexpected(contacts.error());
    if (!*contacts) KV_TRY(c.exec(schema::kContactsTable));
    auto met = lacks_column(c, "contacts", "met");
    if (!met) return std::unexpected(met.error());
    if (*met) {
        KV_TRY(in_transaction(c, [&]() -> SqlResult<void> {
            KV_TRY(c.exec("ALTER TABLE contacts ADD COLUMN met INTEGER NOT NULL DEFAULT 0;"));
            return c.exec("UPDATE contacts SET met = 1;");
        }));
    }
    // No removal was kept before: nobody is left out.
    KV_TRY(add_column_if_missing(c, "contacts", "removed_from",
                                 "ALTER TABLE contacts ADD COLUMN removed_from BLOB;"));
    // Nobody was noted as given a space's key: a rotation asks for another proof of them.
    KV_TRY(
        add_column_if_missing(c, "contacts", "admin_of", "ALTER TABLE contacts ADD COLUMN admin_of BLOB;"));

    auto trust = returns_row(c, "SELECT 1 FROM sqlite_schema WHERE type = 'trigger' AND name = ?1",
                             "server_items_tombstone");
    if (!trust) return std::unexpected(trust.error());
    if (!*trust) KV_TRY(in_transaction(c, [&] { return c.exec(schema::kTrustTables); }));
    // No removal of an older build is in doubt: its marks stay as they were.
    KV_TRY(c.exec(schema::kRemovalsTable));

    // The sync tick counts the queue every few seconds; SQLite counts through the smallest index,
    // and this one stays in the page cache where the key's own index of a long queue would not.
    auto counted = returns_row(c, "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?1",
                               "pending_generation");
    if (!counted) return std::unexpected(counted.error());
    if (!*counted) KV_TRY(c.exec("CREATE INDEX pending_generation ON pending (generation);"));
    return {};
}

template <std::size_t N>
bool copy_exact(std::span<const std::uint8_t> from, std::array<std::uint8_t, N>& to) {
    if (from.size() != N) return false;
    std::copy(from.begin(), from.end(), to.begin());
    return true;
}

VaultResult<AccountRow> read_account_row(Connection& c) {
    auto stmt = c.prepare(
        "SELECT id, email, device_id, kdf_memory_kib, kdf_iterations, kdf_parallelism, salt, "
        "keyset_version, keyset, encryption_public_key, signing_public_key FROM account WHERE singleton = 1");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(VaultErrorKind::Corrupted);

    AccountRow a;
    // Column types are enforced by STRICT, but a NULL-free blob column may still be empty
    // or of the wrong length; lengths decide the shape.
    if (stmt->type(0) != SQLITE_BLOB || !copy_exact(stmt->column_blob(0), a.id))
        return fail(VaultErrorKind::Corrupted);
    a.email = std::string(stmt->column_text(1));
    if (stmt->type(2) != SQLITE_BLOB || !copy_exact(stmt->column_blob(2), a.device_id)) {
        return fail(VaultErrorKind::Corrupted);
    }
    std::uint32_t* kdf[] = {&a.kdf_memory_kib, &a.kdf_iterations, &a.kdf_parallelism};
    for (int i = 0; i < 3; ++i) {
        std::int64_t v = stmt->column_int(3 + i);
        if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
            return fail(SqliteError{SQLITE_RANGE, "key derivation parameter out of range"});
        }
        *kdf[i] = static_cast<std::uint32_t>(v);
    }
    if (stmt->type(6) != SQLITE_BLOB || !copy_exact(stmt->column_blob(6), a.salt))
        return fail(VaultErrorKind::Corrupted);
    std::int64_t version = stmt->column_int(7);
    if (version < 0) return fail(VaultErrorKind::Corrupted);
    a.keyset_version = static_cast<std::uint64_t>(version);
    auto keyset = split_sealed_blob(stmt->column_blob(8));
    if (!keyset) return std::unexpected(keyset.error());
    a.keyset_nonce = keyset->nonce;
    a.keyset_ciphertext = std::move(keyset->ciphertext);
    if (!copy_exact(stmt->column_blob(9), a.encryption_public_key) ||
        !copy_exact(stmt->column_blob(10), a.signing_public_key)) {
        return fail(VaultErrorKind::Corrupted);
    }
    return a;
}

VaultResult<std::int32_t> read_application_id(Connection& c) {
    auto not_a_vault = [](const SqliteError& e) {
        return (e.code & 0xff) == SQLITE_NOTADB ? VaultError(VaultErrorKind::NotAVault) : db_error(e);
    };
    auto stmt = c.prepare("PRAGMA application_id");
    if (!stmt) return std::unexpected(not_a_vault(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(not_a_vault(row.error()));
    if (!*row) return fail(no_row_error());
    return static_cast<std::int32_t>(stmt->column_int(0));
}

}  // namespace

void ChangeNotifier::set_listener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void ChangeNotifier::clear_listener() {
    std::lock_guard lock(mutex_);
    listener_ = nullptr;
}

namespace {

void note_row(VaultChanges& changes, std::string_view table, std::span<const std::uint8_t> key) {
    if (!changes.tables.contains(table)) changes.tables.emplace(table);
    if ((table == "items" || table == "server_items") && !changes.all) {
        ItemId id;
        if (key.size() != id.bytes.size()) {
            changes.all = true;
        } else {
            std::copy(key.begin(), key.end(), id.bytes.begin());
            changes.items.insert(id);
            if (changes.items.size() > VaultChanges::kMaxListedItems) changes.all = true;
        }
        if (changes.all) changes.items.clear();
    }
    if (table == "records") {
        const std::string_view name(reinterpret_cast<const char*>(key.data()), key.size());
        if (!changes.records.contains(name)) changes.records.emplace(name);
    }
}

}  // namespace

ChangeNotifier::ChangeNotifier()
    : serial_([] {
          static std::atomic<std::uint64_t> next{0};
          return ++next;
      }()) {}

bool ChangeWatch::watches(const ChangeNotifier& notifier) const noexcept {
    return notifier_ == notifier.serial_;
}

void ChangeNotifier::row_changed(std::string_view table, std::span<const std::uint8_t> key) {
    std::lock_guard lock(mutex_);
    count_.fetch_add(1, std::memory_order_acq_rel);
    note_row(changes_, table, key);
    std::erase_if(watches_, [&](const std::weak_ptr<ChangeWatch>& held) {
        const auto watch = held.lock();
        if (watch) note_row(watch->changes_, table, key);
        return watch == nullptr;
    });
    if (listener_) listener_();
}

std::shared_ptr<ChangeWatch> ChangeNotifier::watch() {
    std::shared_ptr<ChangeWatch> out(new ChangeWatch(serial_));
    std::lock_guard lock(mutex_);
    watches_.push_back(out);
    return out;
}

VaultChanges ChangeNotifier::take_watched(ChangeWatch& watch) {
    if (!watch.watches(*this)) {
        VaultChanges everything;
        everything.all = true;
        return everything;
    }
    std::lock_guard lock(mutex_);
    return std::exchange(watch.changes_, VaultChanges{});
}

VaultChanges ChangeNotifier::take_changes() {
    std::lock_guard lock(mutex_);
    return std::exchange(changes_, VaultChanges{});
}

std::uint64_t ChangeNotifier::take_changes_since(std::uint64_t since, VaultChanges& out) {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = count_.load(std::memory_order_acquire);
    if (now != since) out = std::exchange(changes_, VaultChanges{});
    return now;
}

std::shared_ptr<ChangeNotifier> install_change_hook(Connection& connection) {
    auto notifier = std::make_shared<ChangeNotifier>();
    connection.set_change_hook([notifier](std::string_view table, std::span<const std::uint8_t> key) {
        notifier->row_changed(table, key);
    });
    return notifier;
}

VaultResult<SealedParts> split_sealed_blob(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 24) return fail(VaultErrorKind::Corrupted);
    SealedParts parts;
    std::copy_n(bytes.begin(), 24, parts.nonce.begin());
    parts.ciphertext.assign(bytes.begin() + 24, bytes.end());
    return parts;
}

VaultResult<Connection> open_vault_connection(const std::filesystem::path& path) {
    auto c = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!c) return fail(c.error());
    if (auto r = c->set_busy_timeout(5000); !r) return fail(r.error());
    if (auto r = c->exec("PRAGMA secure_delete = 1;"); !r) {
        if ((r.error().code & 0xff) == SQLITE_NOTADB) return fail(VaultErrorKind::NotAVault);
        return fail(r.error());
    }
    // A page cache for the work, not the file: a listing reads each page of the items once,
    // so a cache that held the whole file (or a map of it, resident once read) would only keep
    // pages that are not read again. The tree's inner pages and a write's pages fit in this.
    if (auto r = c->exec("PRAGMA cache_size = -" + std::to_string(kPageCacheKib) + ";"); !r) {
        if ((r.error().code & 0xff) == SQLITE_NOTADB) return fail(VaultErrorKind::NotAVault);
        return fail(r.error());
    }
    return std::move(*c);
}

VaultResult<void> upgrade_vault_schema(Connection& connection) {
    if (auto r = run_upgrades(connection); !r) return fail(r.error());
    return {};
}

VaultResult<OpenVault> open_vault_database(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(io_error(errno));

    auto connection = open_vault_connection(path);
    if (!connection) return std::unexpected(connection.error());
    Connection& c = *connection;

    if (auto id = read_application_id(c); !id) {
        return std::unexpected(id.error());
    } else if (*id != kVaultApplicationId) {
        return fail(VaultErrorKind::NotAVault);
    }

    if (auto r = upgrade_vault_schema(c); !r) return std::unexpected(r.error());
    auto account = read_account_row(c);
    if (!account) return std::unexpected(account.error());
    auto notifier = install_change_hook(c);
    return OpenVault{nullptr, std::move(*account), std::move(c), std::move(notifier)};
}

namespace {

// Whether the file at `path` is what an interrupted creation leaves: a regular file of this
// user that holds nothing once SQLite has rolled back any journal beside it.
bool is_empty_leftover(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if (st.st_size == 0) return true;
    std::filesystem::path journal = path;
    journal += "-journal";
    if (::access(journal.c_str(), F_OK) != 0) return false;
    {
        // Reading the schema rolls a hot journal back, which truncates a half-created file.
        auto c = open_vault_connection(path);
        if (!c) return false;
        if (auto r = c->exec("PRAGMA schema_version;"); !r) return false;
    }
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

}  // namespace

VaultResult<void> create_vault_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : 0;
    if (error == EEXIST && is_empty_leftover(path)) {
        // A creation that was cut off holds no data: it counts as no file.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_error(errno));
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        error = fd < 0 ? errno : 0;
    }
    if (fd < 0) {
        if (error == EEXIST) return fail(VaultErrorKind::AlreadyExists);
        return std::unexpected(io_error(error));
    }
    ::close(fd);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        std::filesystem::path companion = path;
        companion += suffix;
        if (::unlink(companion.c_str()) != 0 && errno != ENOENT) {
            int e = errno;
            ::unlink(path.c_str());
            return std::unexpected(io_error(e));
        }
    }
    return {};
}

VaultResult<void> remove_vault_file(const std::filesystem::path& path) {
    int first_error = 0;
    // The journal goes first: a main file left behind with its hot journal removed is
    // better than a journal that SQLite would roll into some later file of this name.
    for (const char* suffix : {"-journal", "-wal", "-shm", ""}) {
        std::filesystem::path p = path;
        p += suffix;
        if (::unlink(p.c_str()) != 0 && errno != ENOENT && first_error == 0) first_error = errno;
    }
    if (first_error != 0) return std::unexpected(io_error(first_error));
    return {};
}

VaultResult<void> write_new_vault(Connection& c, const AccountRow& account) {
    if (account.keyset_version > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(VaultErrorKind::Corrupted);
    }
    auto tx = Transaction::begin(c);
    if (!tx) return fail(tx.error());
    for (const char* batch :
         {schema::kCoreTables, schema::kSyncTables, schema::kContactsTable, schema::kBackupInvitationsTable,
          schema::kPeopleTable, schema::kRefusedItemsTable, schema::kTrustTables, schema::kRemovalsTable}) {
        if (auto r = c.exec(batch); !r) return fail(r.error());
    }
    if (auto r = c.exec("PRAGMA application_id = 1263752278;"); !r) return fail(r.error());

    auto stmt = c.prepare(
        "INSERT INTO account (singleton, id, email, device_id, kdf_memory_kib, kdf_iterations, "
        "kdf_parallelism, salt, keyset_version, keyset, encryption_public_key, signing_public_key) "
        "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!stmt) return fail(stmt.error());
    std::vector<std::uint8_t> keyset(account.keyset_nonce.begin(), account.keyset_nonce.end());
    keyset.insert(keyset.end(), account.keyset_ciphertext.begin(), account.keyset_ciphertext.end());
    SqlResult<void> bound[] = {
        stmt->bind_blob(1, account.id),
        stmt->bind_text(2, account.email),
        stmt->bind_blob(3, account.device_id),
        stmt->bind_int(4, account.kdf_memory_kib),
        stmt->bind_int(5, account.kdf_iterations),
        stmt->bind_int(6, account.kdf_parallelism),
        stmt->bind_blob(7, account.salt),
        stmt->bind_int(8, static_cast<std::int64_t>(account.keyset_version)),
        stmt->bind_blob(9, keyset),
        stmt->bind_blob(10, account.encryption_public_key),
        stmt->bind_blob(11, account.signing_public_key),
    };
    for (auto& b : bound) {
        if (!b) return fail(b.error());
    }
    if (auto r = stmt->run(); !r) return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    return {};
}

void UnlockedStateDeleter::operator()(UnlockedState* state) const noexcept {
    delete state;
}

}  // namespace kestrava::vault::db
