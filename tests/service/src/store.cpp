// Opening the state folder and the database; the schema of every table the service keeps.
#include "store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <utility>

namespace kestrava::standin {

namespace {

// Runs at each open, so each CREATE carries IF NOT EXISTS and leaves stored rows alone. It also
// leaves an existing table's columns alone: a column added here does not reach a database made
// earlier. The accounts_email index covers live rows only and ignores ASCII case, so A@x and a@x
// cannot both be live, while a deleted account's address can be taken again. AUTOINCREMENT on feed
// keeps a seq from being used twice even after rows are deleted, which the sync cursors depend on;
// feed_account serves the search by account and seq.
constexpr std::string_view kSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS accounts(
  id BLOB PRIMARY KEY, email TEXT NOT NULL, locale TEXT NOT NULL,
  kdf_salt BLOB NOT NULL, memory_kib INTEGER NOT NULL, iterations INTEGER NOT NULL, parallelism INTEGER NOT NULL,
  keyset_version INTEGER NOT NULL, keyset BLOB NOT NULL, identity_epoch INTEGER NOT NULL,
  enc_pk BLOB NOT NULL, sign_pk BLOB NOT NULL, identity_sig BLOB NOT NULL, login_pk BLOB NOT NULL,
  name TEXT, avatar_version INTEGER, avatar BLOB, avatar_type TEXT,
  recovery_pk BLOB NOT NULL, recovery_keyset BLOB NOT NULL, recovery_sig BLOB NOT NULL,
  created_at INTEGER NOT NULL, deleted INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS accounts_email ON accounts(email COLLATE NOCASE) WHERE deleted = 0;
CREATE TABLE IF NOT EXISTS devices(
  id BLOB PRIMARY KEY, account_id BLOB NOT NULL, name TEXT NOT NULL, platform TEXT NOT NULL,
  public_key BLOB NOT NULL, os_version TEXT, created_at INTEGER NOT NULL, last_seen_at INTEGER,
  last_ip TEXT, last_location TEXT, revoked_at INTEGER);
CREATE TABLE IF NOT EXISTS sessions(
  token BLOB PRIMARY KEY, account_id BLOB NOT NULL, device_id BLOB NOT NULL, created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL, reauth_at INTEGER, reauth_used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS challenges(
  bytes BLOB PRIMARY KEY, purpose TEXT NOT NULL, email TEXT, device_id BLOB, token BLOB,
  expires_at INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS email_codes(
  email TEXT NOT NULL COLLATE NOCASE, purpose TEXT NOT NULL, code TEXT NOT NULL, expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(email, purpose));
CREATE TABLE IF NOT EXISTS recoveries(
  id BLOB PRIMARY KEY, account_id BLOB NOT NULL, created_at INTEGER NOT NULL, available_at INTEGER NOT NULL,
  state TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS items(
  id BLOB PRIMARY KEY, owner_type TEXT NOT NULL, owner_id BLOB NOT NULL, version INTEGER NOT NULL,
  key_epoch INTEGER NOT NULL, ciphertext BLOB NOT NULL, author_id BLOB NOT NULL, signature BLOB NOT NULL,
  updated_at INTEGER NOT NULL, deleted_at INTEGER, rekey_pending INTEGER NOT NULL DEFAULT 0,
  changed_seq INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS item_versions(
  id BLOB PRIMARY KEY, item_id BLOB NOT NULL, kind TEXT NOT NULL, version INTEGER NOT NULL,
  key_epoch INTEGER NOT NULL, ciphertext BLOB NOT NULL, author_id BLOB NOT NULL, signed_by BLOB,
  owner_type TEXT, owner_id BLOB, signature BLOB NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS item_grants(
  item_id BLOB NOT NULL, grantee_type TEXT NOT NULL, grantee_id BLOB NOT NULL, permission TEXT NOT NULL,
  item_key_epoch INTEGER NOT NULL, grantee_key_epoch INTEGER NOT NULL, wrapped_key BLOB NOT NULL,
  granted_by BLOB NOT NULL, signature BLOB NOT NULL, PRIMARY KEY(item_id, grantee_type, grantee_id));
CREATE TABLE IF NOT EXISTS records(
  account_id BLOB NOT NULL, name TEXT NOT NULL, version INTEGER NOT NULL, ciphertext BLOB NOT NULL,
  PRIMARY KEY(account_id, name));
CREATE TABLE IF NOT EXISTS spaces(
  id BLOB PRIMARY KEY, name TEXT NOT NULL, plan TEXT NOT NULL, key_epoch INTEGER NOT NULL,
  public_key BLOB NOT NULL, public_key_signature BLOB NOT NULL, signed_by BLOB NOT NULL,
  rotation_pending INTEGER NOT NULL DEFAULT 0, everyone_pending INTEGER NOT NULL DEFAULT 0,
  confirm_members INTEGER NOT NULL DEFAULT 0, member_export INTEGER NOT NULL DEFAULT 0,
  default_to_space INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS space_members(
  space_id BLOB NOT NULL, user_id BLOB NOT NULL, role TEXT NOT NULL, confirmed INTEGER NOT NULL DEFAULT 0,
  joined_at INTEGER NOT NULL, PRIMARY KEY(space_id, user_id));
CREATE TABLE IF NOT EXISTS space_key_grants(
  space_id BLOB NOT NULL, user_id BLOB NOT NULL, key_epoch INTEGER NOT NULL, grantee_key_epoch INTEGER NOT NULL,
  wrapped_key BLOB NOT NULL, wrapped_by BLOB NOT NULL, signature BLOB NOT NULL,
  PRIMARY KEY(space_id, user_id, key_epoch));
CREATE TABLE IF NOT EXISTS groups(
  id BLOB PRIMARY KEY, space_id BLOB NOT NULL, name TEXT NOT NULL, key_epoch INTEGER NOT NULL,
  public_key BLOB NOT NULL, public_key_signature BLOB NOT NULL, signed_by BLOB NOT NULL,
  rotation_pending INTEGER NOT NULL DEFAULT 0, system INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS group_members(
  group_id BLOB NOT NULL, user_id BLOB NOT NULL, role TEXT NOT NULL, PRIMARY KEY(group_id, user_id));
CREATE TABLE IF NOT EXISTS group_key_grants(
  group_id BLOB NOT NULL, grantee_type TEXT NOT NULL, grantee_id BLOB NOT NULL, key_epoch INTEGER NOT NULL,
  grantee_key_epoch INTEGER NOT NULL, wrapped_key BLOB NOT NULL, wrapped_by BLOB NOT NULL, signature BLOB NOT NULL,
  PRIMARY KEY(group_id, grantee_type, grantee_id, key_epoch));
CREATE TABLE IF NOT EXISTS space_invitations(
  id BLOB PRIMARY KEY, space_id BLOB NOT NULL, email TEXT NOT NULL COLLATE NOCASE, role TEXT NOT NULL,
  space_key_epoch INTEGER NOT NULL, signature BLOB NOT NULL, inviter_id BLOB NOT NULL, everyone_grant TEXT,
  sent_at INTEGER NOT NULL, expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS backup_invitations(
  id BLOB PRIMARY KEY, item_id BLOB NOT NULL, owner_id BLOB NOT NULL, email TEXT NOT NULL,
  purpose TEXT NOT NULL, signature BLOB NOT NULL, sent_at INTEGER NOT NULL, agreed_at INTEGER);
CREATE TABLE IF NOT EXISTS audit(
  id BLOB PRIMARY KEY, space_id BLOB NOT NULL, actor_id BLOB, action TEXT NOT NULL, target_type TEXT,
  target_id BLOB, details TEXT, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS feed(
  seq INTEGER PRIMARY KEY AUTOINCREMENT, account_id BLOB NOT NULL, kind TEXT NOT NULL, target TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS feed_account ON feed(account_id, seq);
CREATE TABLE IF NOT EXISTS feedback(
  id INTEGER PRIMARY KEY AUTOINCREMENT, account_id BLOB, body TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS events(
  id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL, created_at INTEGER NOT NULL);
)sql";

}  // namespace

// Gives 0 for NULL, text and blobs alike, so a caller that must tell an absent number from a
// stored zero asks null or oi first. An index past the last column throws from at. The unsigned
// reader u casts this result, so a stored -1 would come out as 18446744073709551615.
std::int64_t Row::i(std::size_t k) const {
    const auto& v = cols.at(k);
    return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0;
}

// Text comes back as stored and a blob's bytes are copied over unchanged. Nothing is formatted: an
// integer column holding 42 gives an empty string, not "42", and so does NULL.
std::string Row::s(std::size_t k) const {
    const auto& v = cols.at(k);
    if (std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
    if (std::holds_alternative<Bytes>(v)) return std::string(bytes_text(std::get<Bytes>(v)));
    return {};
}

// The mirror of s: a blob as stored, text as its raw bytes, and empty for integers and NULL. An
// empty result therefore does not prove that the column was NULL; null does.
Bytes Row::b(std::size_t k) const {
    const auto& v = cols.at(k);
    if (std::holds_alternative<Bytes>(v)) return std::get<Bytes>(v);
    if (std::holds_alternative<std::string>(v)) {
        // text_bytes only views the string inside the row, so the bytes are copied out to let the
        // result outlive the row.
        auto t = text_bytes(std::get<std::string>(v));
        return Bytes(t.begin(), t.end());
    }
    return {};
}

// Reads through b, so a blob or a text of exactly the id's length is taken. Any other length, the
// empty result of a NULL column included, gives an id of all zeros and no error; a caller reading
// a nullable id column checks null first.
IdBytes Row::id(std::size_t k) const {
    IdBytes out{};
    const Bytes bytes = b(k);
    if (bytes.size() == out.size()) std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// The order matters. The folder comes first because the lock file lives in it, and the lock comes
// before anything touches the database, so a second process is turned away without having opened
// or changed it. From the moment the lock is held, each failing return closes lock_fd by hand,
// since no Store exists yet to do it; a new early return needs the same.
std::expected<Store, std::string> Store::open(const std::filesystem::path& dir) {
    // The error_code form reports failure as a value where the other overload would throw. A
    // folder that is already there is no error.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot make the state folder " + dir.string() + ": " + ec.message());
    // Applied to a folder that existed before as well, whose mode create_directories would have
    // left as it was.
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected("cannot make the state folder private");

    const auto lock_path = dir / "service.lock";
    // A lock file left by an earlier run does no harm: what counts is the flock on the open
    // descriptor, not that the file exists. O_CLOEXEC keeps a program started from this process
    // from inheriting the descriptor and holding the lock after the store has closed.
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0)
        return std::unexpected("cannot open " + lock_path.string() + ": " + std::strerror(errno));
    // LOCK_NB makes a held lock fail at once where the call would otherwise wait. The lock belongs
    // to this one opening of the file, so a second open of the same folder within the same process
    // is refused too, and the kernel drops it when the process ends, even by a crash.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        return std::unexpected("the state folder " + dir.string() + " is in use by another stand-in");
    }

    const auto db_path = dir / "service.sqlite";
    // Made private before SQLite writes anything into it.
    const int fd = ::open(db_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The mode given to open counts only when the file is created, so fchmod brings a database
    // that was already there to 0600 as well.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        if (fd >= 0) ::close(fd);
        ::close(lock_fd);
        return std::unexpected("cannot create " + db_path.string());
    }
    ::close(fd);
    // The plain descriptor had to be closed before this point: closing any descriptor of a file
    // drops all POSIX locks the process has on that file, which would include the ones SQLite
    // takes. An empty file left by the step above is a valid new database to SQLite.
    auto db = vault::db::Connection::open(db_path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) {
        ::close(lock_fd);
        return std::unexpected("cannot open the database: " + db.error().message);
    }
    if (auto made = db->exec(kSchema); !made) {
        ::close(lock_fd);
        return std::unexpected("cannot set up the database: " + made.error().message);
    }
    // WAL side files are made by SQLite with the main file's mode; keep them private too.
    for (const char* suffix : {"-wal", "-shm"}) {
        // The side files are named by the whole database name plus a suffix, as in
        // service.sqlite-wal, so the suffix is joined as text and not as a path component.
        const auto side = db_path.string() + suffix;
        if (std::filesystem::exists(side)) ::chmod(side.c_str(), 0600);
    }
    // From here the Store owns lock_fd, and its destructor does the closing that the failing paths
    // above did by hand.
    return Store(std::move(*db), lock_fd, dir);
}

// Runs on each successful open, when the new Store is moved into the returned std::expected. The
// statements are taken with std::exchange because a moved-from map is not promised to be empty,
// and any pointer left in it would be finalized a second time by the other store's destructor.
Store::Store(Store&& other) noexcept
    : db_(std::move(other.db_)),
      statements_(std::exchange(other.statements_, {})),
      lock_fd_(other.lock_fd_),
      dir_(std::move(other.dir_)) {
    // Without this the temporary in open would close the descriptor as it is destroyed, and the
    // store handed to the caller would no longer hold its lock.
    other.lock_fd_ = -1;
}

Store::~Store() {
    // The body of a destructor runs before the members are destroyed, so the statements are gone
    // by the time db_ goes. They belong to that connection and have to be finalized while it is
    // still open.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    // A moved-from store has -1 here and closes nothing.
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

// The one path to the database behind run, rows and row: find or prepare the statement, bind, step
// to the end, copy the rows out. Values bind by position, so the first in the list is ?1. A
// parameter left without a value reads as NULL, while a value too many fails to bind. The caller
// gets a plain internal error in each failing case; SQLite's own text for a failed prepare or step
// goes to stderr only.
Checked<std::vector<Row>> Store::query(std::string_view sql, std::initializer_list<Value> values,
                                       bool want_rows) {
    sqlite3* db = db_.handle();
    // The text is the key and nothing is evicted before the store closes, so data belongs in
    // values. A statement with data spliced into its text would add one entry for each different
    // value.
    auto kept = statements_.find(std::string(sql));
    if (kept == statements_.end()) {
        sqlite3_stmt* made = nullptr;
        // The length is passed because a string_view need not end in a zero byte. The null tail
        // pointer means that only the first statement in the text is compiled; a script such as
        // kSchema goes through the connection's exec. The persistent flag tells SQLite that the
        // statement will be kept for long.
        if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &made,
                               nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "stand-in: database error: %s\n", sqlite3_errmsg(db));
            sqlite3_finalize(made);
            return std::unexpected(internal_error());
        }
        kept = statements_.emplace(std::string(sql), made).first;
    }
    // The map keeps ownership; what follows only borrows the statement.
    sqlite3_stmt* raw = kept->second;
    // Ready for its next use however this one ends.
    const auto reset = [](sqlite3_stmt* s) {
        // A statement that was stepped and not reset refuses new bindings, and one stopped midway
        // keeps its read open. The return value only repeats an error that the step already gave.
        sqlite3_reset(s);
        // A reset keeps the bound values, so without this a later call with fewer values would run
        // with old ones left in place.
        sqlite3_clear_bindings(s);
    };
    // Set up before the first bind, so that a return on a failed bind also leaves the statement
    // ready. The deleter resets and does not finalize: the pointer stays valid in statements_.
    std::unique_ptr<sqlite3_stmt, decltype(reset)> stmt(raw, reset);
    // SQLite numbers parameters from 1, while the result columns read below count from 0.
    int index = 1;
    for (const Value& v : values) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(v)) {
            rc = sqlite3_bind_null(raw, index);
        } else if (std::holds_alternative<std::int64_t>(v)) {
            rc = sqlite3_bind_int64(raw, index, std::get<std::int64_t>(v));
        } else if (std::holds_alternative<std::string>(v)) {
            const auto& t = std::get<std::string>(v);
            // SQLITE_TRANSIENT makes SQLite take its own copy, so nothing depends on how long the
            // caller's value lives. The explicit length keeps text with a zero byte inside whole.
            rc = sqlite3_bind_text(raw, index, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        } else {
            const auto& b = std::get<Bytes>(v);
            rc = sqlite3_bind_blob(raw, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) return std::unexpected(internal_error());
        ++index;
    }
    std::vector<Row> out;
    for (;;) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) break;
        // Covers whatever is neither a row nor the end, a broken constraint or a busy database
        // included. Rows gathered before the error are dropped with it.
        if (rc != SQLITE_ROW) {
            std::fprintf(stderr, "stand-in: database error: %s\n", sqlite3_errmsg(db));
            return std::unexpected(internal_error());
        }
        // Steps on without copying, so a statement that yields rows still runs to its end under
        // run.
        if (!want_rows) continue;
        Row row;
        const int count = sqlite3_column_count(raw);
        for (int c = 0; c < count; ++c) {
            // The type is asked before the value is read, because a reading call may convert the
            // value and the type is then no longer defined. The pointers SQLite returns last only
            // until the next step, which is why each branch copies.
            switch (sqlite3_column_type(raw, c)) {
                case SQLITE_NULL:
                    row.cols.emplace_back(nullptr);
                    break;
                case SQLITE_INTEGER:
                    row.cols.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(raw, c)));
                    break;
                case SQLITE_TEXT:
                    row.cols.emplace_back(
                        std::string(reinterpret_cast<const char*>(sqlite3_column_text(raw, c)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
                    break;
                default: {
                    // SQLite gives a null pointer for a blob of length zero. It becomes an empty
                    // Bytes and so stays distinct from a NULL column, which is stored as nullptr.
                    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, c));
                    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(raw, c));
                    row.cols.emplace_back(p ? Bytes(p, p + n) : Bytes{});
                }
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

Checked<void> Store::run(std::string_view sql, std::initializer_list<Value> values) {
    KS_TRY(done, query(sql, values, false));
    (void)done;
    return {};
}

// The whole result is held in memory, so a query that can match much needs its own LIMIT, as the
// feed query in sync_page has.
Checked<std::vector<Row>> Store::rows(std::string_view sql, std::initializer_list<Value> values) {
    return query(sql, values, true);
}

// Finding nothing is a success with an empty optional, not an error. All matching rows are read
// and the first is kept, so where several can match, the statement's ORDER BY decides which one
// that is.
Checked<std::optional<Row>> Store::row(std::string_view sql, std::initializer_list<Value> values) {
    KS_TRY(all, query(sql, values, true));
    if (all.empty()) return std::optional<Row>{};
    return std::optional<Row>(std::move(all.front()));
}

}  // namespace kestrava::standin
