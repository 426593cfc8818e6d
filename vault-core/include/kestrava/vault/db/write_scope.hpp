// One all-or-nothing group of writes on a connection: a transaction of its own, or a savepoint
// when the caller already holds a transaction, so that the group nests inside a longer batch and
// a failure inside it undoes the group alone.
#pragma once

#include <utility>

#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/sqlite.hpp"

namespace kestrava::vault::db {

class WriteScope {
  public:
    [[nodiscard]] static SqlResult<WriteScope> begin(Connection& c);
    WriteScope(WriteScope&& other) noexcept : c_(std::exchange(other.c_, nullptr)), nested_(other.nested_) {}
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    WriteScope& operator=(WriteScope&&) = delete;
    // Rolls back unless committed.
    ~WriteScope();
    [[nodiscard]] SqlResult<void> commit();

  private:
    WriteScope(Connection& c, bool nested) : c_(&c), nested_(nested) {}
    Connection* c_;
    bool nested_;
};

// Whether the connection is inside a transaction.
[[nodiscard]] bool transaction_open(Connection& c);

}  // namespace kestrava::vault::db
