// How much of a vault a reader reads: the rows SQLite hands out on the vault's connection while
// this lives. A reader of every item reads at least one row per item.
#pragma once

#include <sqlite3.h>

#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::testing_support {

class RowReads {
  public:
    explicit RowReads(vault::db::SharedVault& vault) {
        vault.with_slot([&](std::optional<vault::db::OpenVault>& v) {
            if (v) db_ = v->connection.handle();
        });
        if (db_ != nullptr) sqlite3_trace_v2(db_, SQLITE_TRACE_ROW, &RowReads::on_row, this);
    }
    // On a vault not installed yet; its connection stays the same once it is.
    explicit RowReads(vault::db::OpenVault& vault) : db_(vault.connection.handle()) {
        if (db_ != nullptr) sqlite3_trace_v2(db_, SQLITE_TRACE_ROW, &RowReads::on_row, this);
    }
    RowReads(const RowReads&) = delete;
    RowReads& operator=(const RowReads&) = delete;
    ~RowReads() {
        if (db_ != nullptr) sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    }
    [[nodiscard]] int rows() const { return rows_; }

  private:
    static int on_row(unsigned, void* self, void*, void*) {
        ++static_cast<RowReads*>(self)->rows_;
        return 0;
    }
    sqlite3* db_ = nullptr;
    int rows_ = 0;
};

}  // namespace kestrava::testing_support
