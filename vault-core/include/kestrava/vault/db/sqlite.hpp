// A small RAII layer over SQLite: one connection, prepared statements with numbered
// parameters (?1, ?2 ...), a statement cache and deferred transactions that roll back
// unless committed. Not thread-safe: the owner serialises every call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrava::vault::db {

// A failure of the database engine: its extended result code and its own message.
struct SqliteError {
    int code = SQLITE_ERROR;
    std::string message;
};

template <typename T>
using SqlResult = std::expected<T, SqliteError>;

// The error of a query that had to return a row and returned none.
SqliteError no_row_error();

class Connection;

// A prepared statement. Owned statements are finalised on destruction; cached ones are
// reset and their bindings cleared so the next user starts fresh.
class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as ?1 in the text.
    [[nodiscard]] SqlResult<void> bind_int(int index, std::int64_t value);
    [[nodiscard]] SqlResult<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
    [[nodiscard]] SqlResult<void> bind_text(int index, std::string_view text);
    [[nodiscard]] SqlResult<void> bind_null(int index);

    // True when a row is ready, false when the statement is done.
    [[nodiscard]] SqlResult<bool> step();
    // Steps to the end, for statements that return no rows.
    [[nodiscard]] SqlResult<void> run();

    bool is_null(int column) const;
    int type(int column) const;
    std::int64_t column_int(int column) const;
    // Valid until the next step, reset or destruction.
    std::span<const std::uint8_t> column_blob(int column) const;
    std::string_view column_text(int column) const;

  private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db, bool cached) : stmt_(stmt), db_(db), cached_(cached) {}
    SqliteError error(int rc) const;

    sqlite3_stmt* stmt_;
    sqlite3* db_;
    bool cached_;
};

class Connection {
  public:
    // Opens with the given sqlite3_open_v2 flags, extended result codes on.
    [[nodiscard]] static SqlResult<Connection> open(const std::string& path, int flags);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    ~Connection();

    // Runs a text of one or more statements in order, without parameters.
    [[nodiscard]] SqlResult<void> exec(std::string_view sql);
    // A fresh statement, finalised when dropped.
    [[nodiscard]] SqlResult<Statement> prepare(std::string_view sql);
    // A statement from the connection's cache (prepared once, reused); only one user of
    // the same text at a time.
    [[nodiscard]] SqlResult<Statement> cached(std::string_view sql);

    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    [[nodiscard]] SqlResult<void> set_busy_timeout(int ms);
    // Calls `on_change(table, key)` for every row that a statement inserts, updates or
    // deletes (also one that a later ROLLBACK undoes, and each row of a DELETE without WHERE),
    // on the thread running the statement, before the row is written. `key` is the row's first
    // column when it is a BLOB or a text (the old row's for a delete), else empty. The connection keeps
    // the callable until it closes.
    using ChangeHook = std::function<void(std::string_view table, std::span<const std::uint8_t> key)>;
    void set_change_hook(ChangeHook on_change);

    sqlite3* handle() const { return db_; }
    SqliteError last_error(int rc) const;

  private:
    explicit Connection(sqlite3* db);
    void close() noexcept;

    // Looked up by the caller's text as it is, so a cached statement costs no copy of its SQL.
    struct SqlHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view sql) const noexcept {
            return std::hash<std::string_view>{}(sql);
        }
    };

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*, SqlHash, std::equal_to<>> cache_;
    std::unique_ptr<ChangeHook> hook_;
};

// "BEGIN DEFERRED" ... "COMMIT"; dropped without commit it runs "ROLLBACK".
class Transaction {
  public:
    [[nodiscard]] static SqlResult<Transaction> begin(Connection& connection);
    Transaction(Transaction&& other) noexcept : connection_(other.connection_) {
        other.connection_ = nullptr;
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    [[nodiscard]] SqlResult<void> commit();
    Connection& connection() { return *connection_; }

  private:
    explicit Transaction(Connection& c) : connection_(&c) {}
    Connection* connection_;
};

}  // namespace kestrava::vault::db
