// Reads of the open vault made inside one transaction.
#pragma once

#include "kestrava/vault/db/sqlite.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::globals {

// Runs `read(vault)` inside one transaction: alone, each statement takes and drops the file's
// shared lock (a look at the journal and two lock calls), which costs more than an item's
// look-up itself. Without a transaction of its own (one is already open) the reads run as
// they are.
template <typename F>
auto in_one_read(vault::db::OpenVault& vault, F&& read) {
    auto transaction = vault::db::Transaction::begin(vault.connection);
    auto out = read(vault);
    if (transaction) (void)transaction->commit();
    return out;
}

}  // namespace kestrava::globals
