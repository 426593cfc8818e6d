// Reading a freshly opened vault once before it is handed to the windows, on the worker that
// opened it, so the first list does not wait on the disk.
#pragma once

#include <functional>
#include <memory>

#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::locked {

// What the window's first listing makes of the rows read ahead, made on the unlock's thread
// while it has the vault to itself and kept with them (vault::db::keep_with_rows_ahead).
using MakeAhead = std::function<std::shared_ptr<void>(vault::db::OpenVault&, const vault::db::SharedRows&)>;
// Set once at start-up, before any unlock; none: nothing is made ahead.
void set_make_ahead(MakeAhead make);

// Lists the site icons and drops them at once; every row is opened into the vault's cache on
// the read pool without being copied out, and that listing is kept in the vault for the
// window's first listing (vault::db::list_rows_ahead). The account's own spare-key items among
// the live rows become account items, as session::adopt_account_items would turn them
// (session::install_vault then installs the vault); then what set_make_ahead asks is made of the
// listing. The first failure, if any, is one line on standard error. With `scan`
// (vault::db::scan_rows_ahead of this vault) the listing opens the rows it reads.
void read_vault_ahead(vault::db::OpenVault& vault, vault::db::RowsScanAhead scan = {});

}  // namespace kestrava::locked
