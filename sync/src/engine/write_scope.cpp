// The engine's kept batches of writes.
#include "write_scope.hpp"

#include <utility>

namespace kestrava::sync::detail {

using vault::db::SqlResult;

using vault::db::transaction_open;

// When a transaction is already open, c_ stays null, so finish() and the destructor leave the
// commit to whoever opened it.
KeptBatch::KeptBatch(vault::db::Connection& c) {
    if (transaction_open(c)) return;
    if (c.exec("BEGIN DEFERRED")) c_ = &c;
}

KeptBatch::~KeptBatch() {
    (void)finish();
}

SqlResult<void> KeptBatch::finish() {
    // Giving up ownership first makes a second call, such as the destructor's, do nothing.
    vault::db::Connection* c = std::exchange(c_, nullptr);
    if (!c || !transaction_open(*c)) return {};
    if (auto r = c->exec("COMMIT"); !r) {
        if (transaction_open(*c)) (void)c->exec("ROLLBACK");
        return r;
    }
    return {};
}

}  // namespace kestrava::sync::detail
