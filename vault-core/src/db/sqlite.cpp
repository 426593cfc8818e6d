// RAII wrappers over the SQLite C interface.
#include "kestrava/vault/db/sqlite.hpp"

#include <utility>

namespace kestrava::vault::db {

// Lets callers report a missing row as an ordinary error value: `SQLITE_DONE` is a success code in
// SQLite, but here it means that a query which must yield a row yielded none.
SqliteError no_row_error() {
    return {SQLITE_DONE, "Query returned no rows"};
}

// --- Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(other.stmt_), db_(other.db_), cached_(other.cached_) {
    // The emptied source makes its destructor return at once. Without this, both objects would
    // reset or finalize the same handle.
    other.stmt_ = nullptr;
}

// The flag decides who owns the handle. A statement from `prepare` is finalized here; one from
// `cached` belongs to the connection's map and is only made ready for its next use. A cached
// statement must therefore be gone before its connection closes, since closing finalizes the
// handle.
Statement::~Statement() {
    if (stmt_ == nullptr) return;
    if (cached_) {
        // A statement left on a row keeps its read open until it is reset, as after a lookup that
        // steps just once.
        sqlite3_reset(stmt_);
        // A reset keeps the bound values. Clearing them stops the next user of the same SQL from
        // inheriting a parameter it forgot to bind; that parameter reads as NULL instead.
        sqlite3_clear_bindings(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
}

// The message is that of the latest call on the connection, so this has to run right after the
// failure, before another SQLite call replaces the text.
SqliteError Statement::error(int rc) const {
    const char* msg = sqlite3_errmsg(db_);
    return {rc, msg ? msg : sqlite3_errstr(rc)};
}

// Parameter indexes start at 1, while the column indexes of the readers below start at 0.
SqlResult<void> Statement::bind_int(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

SqlResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob still binds as a blob, never as NULL.
    static const std::uint8_t kEmpty = 0;
    const void* data = bytes.empty() ? &kEmpty : bytes.data();
    // `SQLITE_TRANSIENT` makes SQLite copy the bytes during the call, so a caller may pass a
    // temporary or change its buffer before the statement runs.
    int rc = sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

SqlResult<void> Statement::bind_text(int index, std::string_view text) {
    // As with blobs, a null pointer would bind NULL, which a NOT NULL column refuses, so an empty
    // view gets a real address and length 0.
    static const char kEmpty = 0;
    const char* data = text.empty() ? &kEmpty : text.data();
    int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

SqlResult<void> Statement::bind_null(int index) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    return {};
}

// True means a row is ready to read, false that the statement has finished. A failure, such as a
// busy database, is the error and never looks like an empty result.
SqlResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error(rc));
}

// Rows that come up on the way are dropped, so this suits writes and other statements whose rows
// nobody needs.
SqlResult<void> Statement::run() {
    while (true) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}
int Statement::type(int column) const {
    return sqlite3_column_type(stmt_, column);
}
std::int64_t Statement::column_int(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

// The span points into SQLite's memory and ends with the next step, reset or finalize, so callers
// copy what they keep. NULL and a zero-length blob both give an empty span; `type` or `is_null`
// tells them apart.
std::span<const std::uint8_t> Statement::column_blob(int column) const {
    const void* p = sqlite3_column_blob(stmt_, column);
    // The length is asked for after the pointer because fetching the value may convert it, and the
    // size must be that of the converted form.
    int n = sqlite3_column_bytes(stmt_, column);
    if (p == nullptr || n <= 0) return {};
    return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

std::string_view Statement::column_text(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    if (p == nullptr || n <= 0) return {};
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

// --- Connection

Connection::Connection(sqlite3* db) : db_(db) {}

// Statements and transactions differ here: a statement holds the raw database handle, which
// survives the move, but a transaction points at the `Connection` object itself, so none may be
// open across it.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)), hook_(std::move(other.hook_)) {
    other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
        other.cache_.clear();
        hook_ = std::move(other.hook_);
    }
    return *this;
}

Connection::~Connection() {
    close();
}

// The order matters: cached statements are finalized first, then the hook is unregistered, and
// only after the handle is closed is the callback it pointed to freed. A second call finds an
// empty cache and a null handle and does nothing.
void Connection::close() noexcept {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    cache_.clear();
    if (db_ != nullptr) {
        sqlite3_preupdate_hook(db_, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    hook_.reset();
}

SqliteError Connection::last_error(int rc) const {
    const char* msg = db_ ? sqlite3_errmsg(db_) : nullptr;
    return {rc, msg ? msg : sqlite3_errstr(rc)};
}

SqlResult<Connection> Connection::open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message and code are
        // read from it before the close that releases it.
        SqliteError e{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
        if (db) e.code = sqlite3_extended_errcode(db);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(e));
    }
    // From here on codes carry detail in their upper bits, so compare the primary code through a
    // mask: `SQLITE_BUSY_SNAPSHOT` is 517, and 517 & 0xff is 5, `SQLITE_BUSY`.
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

SqlResult<void> Connection::exec(std::string_view sql) {
    // `sqlite3_exec` reads up to a terminating zero, which a view need not have. The text may hold
    // several statements; they run in order up to the first failure, and the earlier ones stay
    // done unless a transaction surrounds them.
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        SqliteError e{sqlite3_extended_errcode(db_), err ? err : sqlite3_errstr(rc)};
        sqlite3_free(err);
        return std::unexpected(std::move(e));
    }
    return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    // Text with only blanks or comments compiles without an error but gives no statement.
    if (stmt == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "empty statement"});
    return Statement(stmt, db_, false);
}

// The map is keyed by the exact SQL text, so pass fixed texts with parameters; values pasted into
// the SQL would add an entry for each. Two live statements of the same text would share one
// handle, and the end of one would reset the other.
SqlResult<Statement> Connection::cached(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, nullptr);
        if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
        if (stmt == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "empty statement"});
        // Reached only after a successful compile, so a failed text is tried afresh on its next
        // use.
        it = cache_.emplace(std::string(sql), stmt).first;
    }
    return Statement(it->second, db_, true);
}

// Covers the latest completed insert, update or delete, without rows changed by triggers. Read it
// before another write runs.
std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_);
}

SqlResult<void> Connection::set_busy_timeout(int ms) {
    int rc = sqlite3_busy_timeout(db_, ms);
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    return {};
}

namespace {
// Runs before each row is written; the first column read from the row as it will be (an
// insert) or as it was (an update or a delete).
void change_hook_trampoline(void* ctx, sqlite3* db, int op, const char*, const char* table, sqlite3_int64,
                            sqlite3_int64) {
    sqlite3_value* first = nullptr;
    // SQLite offers the new values only for inserts and updates and the old ones only for updates
    // and deletes, so an update that alters the first column reports its former value.
    const int rc =
        op == SQLITE_INSERT ? sqlite3_preupdate_new(db, 0, &first) : sqlite3_preupdate_old(db, 0, &first);
    // Stays empty when the first column is neither blob nor text, or is empty. The bytes live only
    // as long as this callback, so the receiver must copy them.
    std::span<const std::uint8_t> key;
    if (rc == SQLITE_OK && first != nullptr && sqlite3_value_type(first) == SQLITE_BLOB) {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(first));
        if (bytes != nullptr) key = {bytes, static_cast<std::size_t>(sqlite3_value_bytes(first))};
    } else if (rc == SQLITE_OK && first != nullptr && sqlite3_value_type(first) == SQLITE_TEXT) {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_text(first));
        if (bytes != nullptr) key = {bytes, static_cast<std::size_t>(sqlite3_value_bytes(first))};
    }
    (*static_cast<Connection::ChangeHook*>(ctx))(
        table != nullptr ? std::string_view(table) : std::string_view(), key);
}
}  // namespace

void Connection::set_change_hook(ChangeHook on_change) {
    hook_ = std::make_unique<ChangeHook>(std::move(on_change));
    // SQLite gets the address of the heap object, not of the member, so it stays right when the
    // connection is moved later.
    sqlite3_preupdate_hook(db_, &change_hook_trampoline, hook_.get());
}

// --- Transaction

namespace {
// The two ends of every transaction come from the connection's cache: a run of many small
// transactions (an import's batches) then prepares each once, not once per transaction.
SqlResult<void> run_cached(Connection& connection, std::string_view sql) {
    auto stmt = connection.cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    return stmt->run();
}
}  // namespace

// A deferred transaction takes no lock until its first read or write, so a busy error can come
// from a later statement. SQLite refuses a BEGIN inside an open transaction, so these do not nest.
SqlResult<Transaction> Transaction::begin(Connection& connection) {
    if (auto r = run_cached(connection, "BEGIN DEFERRED"); !r) return std::unexpected(r.error());
    return Transaction(connection);
}

SqlResult<void> Transaction::commit() {
    // Giving up the pointer first means that whatever the outcome, the destructor has nothing left
    // to do and a second commit gets the misuse error.
    Connection* c = std::exchange(connection_, nullptr);
    if (c == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "transaction already ended"});
    if (auto r = run_cached(*c, "COMMIT"); !r) {
        // A failed COMMIT may leave the transaction open (busy); never leave it dangling.
        if (!sqlite3_get_autocommit(c->handle())) (void)c->exec("ROLLBACK");
        return std::unexpected(r.error());
    }
    return {};
}

Transaction::~Transaction() {
    // An early return thus undoes the writes. Some failures, such as a full disk, make SQLite roll
    // back by itself; the autocommit test then skips a ROLLBACK that would only fail.
    if (connection_ != nullptr && !sqlite3_get_autocommit(connection_->handle())) {
        (void)connection_->exec("ROLLBACK");
    }
}

}  // namespace kestrava::vault::db
