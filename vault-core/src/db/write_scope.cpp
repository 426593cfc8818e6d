// Transactions and savepoints of grouped writes.
#include "kestrava/vault/db/write_scope.hpp"

namespace kestrava::vault::db {

bool transaction_open(Connection& c) {
    return sqlite3_get_autocommit(c.handle()) == 0;
}

SqlResult<WriteScope> WriteScope::begin(Connection& c) {
    const bool nested = transaction_open(c);
    if (auto r = c.exec(nested ? "SAVEPOINT kestrava_scope" : "BEGIN DEFERRED"); !r)
        return std::unexpected(r.error());
    return WriteScope(c, nested);
}

SqlResult<void> WriteScope::commit() {
    Connection* c = std::exchange(c_, nullptr);
    if (!c) return std::unexpected(SqliteError{SQLITE_MISUSE, "write scope already ended"});
    if (nested_) {
        if (auto r = c->exec("RELEASE kestrava_scope"); !r) {
            (void)c->exec("ROLLBACK TO kestrava_scope; RELEASE kestrava_scope");
            return r;
        }
        return {};
    }
    if (auto r = c->exec("COMMIT"); !r) {
        if (transaction_open(*c)) (void)c->exec("ROLLBACK");
        return r;
    }
    return {};
}

WriteScope::~WriteScope() {
    if (!c_) return;
    if (nested_) {
        // The outer transaction may already be gone when a failure rolled it back.
        if (transaction_open(*c_)) (void)c_->exec("ROLLBACK TO kestrava_scope; RELEASE kestrava_scope");
    } else if (transaction_open(*c_)) {
        (void)c_->exec("ROLLBACK");
    }
}

}  // namespace kestrava::vault::db
