// How much of a vault a reader reads: the rows SQLite hands out on the vault's connection while
// this lives. A reader of every item reads at least one row per item.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <optional>
#include <thread>

#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::testing_support {

class RowReads {
  public:
    explicit RowReads(vault::db::SharedVault& vault) : shared_(&vault) {
        vault.with_slot([&](std::optional<vault::db::OpenVault>& v) {
            if (v) db_ = v->connection.handle();
            if (db_ != nullptr) sqlite3_trace_v2(db_, SQLITE_TRACE_ROW, &RowReads::on_row, this);
        });
    }
    // On a vault not installed yet; its connection stays the same once it is.
    explicit RowReads(vault::db::OpenVault& vault) : db_(vault.connection.handle()) {
        if (db_ != nullptr) sqlite3_trace_v2(db_, SQLITE_TRACE_ROW, &RowReads::on_row, this);
    }
    RowReads(const RowReads&) = delete;
    RowReads& operator=(const RowReads&) = delete;
    ~RowReads() {
        if (db_ == nullptr) return;
        // Under the vault's lock, so that no reading on another thread is inside a step.
        if (shared_ != nullptr)
            shared_->with_slot(
                [&](std::optional<vault::db::OpenVault>&) { sqlite3_trace_v2(db_, 0, nullptr, nullptr); });
        else
            sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    }
    // On every thread.
    [[nodiscard]] int rows() const { return rows_.load(); }
    // On the thread that made this one: the main thread's share.
    [[nodiscard]] int rows_here() const { return here_.load(); }

  private:
    static int on_row(unsigned, void* self, void*, void*) {
        auto* reads = static_cast<RowReads*>(self);
        ++reads->rows_;
        if (std::this_thread::get_id() == reads->thread_) ++reads->here_;
        return 0;
    }
    vault::db::SharedVault* shared_ = nullptr;
    sqlite3* db_ = nullptr;
    std::thread::id thread_ = std::this_thread::get_id();
    std::atomic<int> rows_{0};
    std::atomic<int> here_{0};
};

}  // namespace kestrava::testing_support
