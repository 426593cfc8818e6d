// Transactions and savepoints of the engine's writes.
#include "write_scope.hpp"

#include <utility>

namespace kestrava::sync::detail {

using vault::db::SqlResult;

namespace {
bool in_transaction(vault::db::Connection& c) {
    return sqlite3_get_autocommit(c.handle()) == 0;
}
}  // namespace

SqlResult<WriteScope> WriteScope::begin(vault::db::Connection& c) {
    const bool nested = in_transaction(c);
    if (auto r = c.exec(nested ? "SAVEPOINT kestrava_scope" : "BEGIN DEFERRED"); !r)
        return std::unexpected(r.error());
    return WriteScope(c, nested);
}

SqlResult<void> WriteScope::commit() {
    vault::db::Connection* c = std::exchange(c_, nullptr);
    if (!c) return std::unexpected(vault::db::SqliteError{SQLITE_MISUSE, "write scope already ended"});
    if (nested_) {
        if (auto r = c->exec("RELEASE kestrava_scope"); !r) {
            (void)c->exec("ROLLBACK TO kestrava_scope; RELEASE kestrava_scope");
            return r;
        }
        return {};
    }
    if (auto r = c->exec("COMMIT"); !r) {
        if (in_transaction(*c)) (void)c->exec("ROLLBACK");
        return r;
    }
    return {};
}

WriteScope::~WriteScope() {
    if (!c_) return;
    if (nested_) {
        // The outer transaction may already be gone when a failure rolled it back.
        if (in_transaction(*c_)) (void)c_->exec("ROLLBACK TO kestrava_scope; RELEASE kestrava_scope");
    } else if (in_transaction(*c_)) {
        (void)c_->exec("ROLLBACK");
    }
}

KeptBatch::KeptBatch(vault::db::Connection& c) {
    if (in_transaction(c)) return;
    if (c.exec("BEGIN DEFERRED")) c_ = &c;
}

KeptBatch::~KeptBatch() {
    (void)finish();
}

SqlResult<void> KeptBatch::finish() {
    vault::db::Connection* c = std::exchange(c_, nullptr);
    if (!c || !in_transaction(*c)) return {};
    if (auto r = c->exec("COMMIT"); !r) {
        if (in_transaction(*c)) (void)c->exec("ROLLBACK");
        return r;
    }
    return {};
}

}  // namespace kestrava::sync::detail
