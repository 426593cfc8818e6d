// The two shapes of write grouping the engine uses on the vault's connection. WriteScope is one
// all-or-nothing unit (vault-core's, shared with its own steps). KeptBatch groups the many writes
// of one call into one transaction for speed and keeps what was written before a failure.
#pragma once

#include <string_view>
#include <utility>

#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/sqlite.hpp"
#include "kestrava/vault/db/write_scope.hpp"

namespace kestrava::sync::detail {

using vault::db::WriteScope;

class KeptBatch {
  public:
    // Opens a transaction when none is open; inside the caller's it adds nothing.
    explicit KeptBatch(vault::db::Connection& c);
    KeptBatch(const KeptBatch&) = delete;
    KeptBatch& operator=(const KeptBatch&) = delete;
    // Commits whatever was written, also after a failure; the error of a failed commit is dropped
    // here (the database already rolled back), so call finish() where it matters.
    ~KeptBatch();
    // Commits now; a failed commit is the database's error.
    [[nodiscard]] vault::db::SqlResult<void> finish();

  private:
    vault::db::Connection* c_ = nullptr;  // set while this batch owns an open transaction
};

}  // namespace kestrava::sync::detail
