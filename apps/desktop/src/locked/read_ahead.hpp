// Reading a freshly opened vault once before it is handed to the windows, on the worker that
// opened it, so the first list does not wait on the disk.
#pragma once

#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::locked {

// Lists the trash and the site icons and drops them at once (their items wipe their
// secrets); the live items are opened into the vault's cache on the read pool without being
// copied out, and the account's own spare-key items among them become account items, as
// session::adopt_account_items would turn them (session::install_vault then installs the
// vault). The first failure, if any, is one line on standard error.
void read_vault_ahead(vault::db::OpenVault& vault);

}  // namespace kestrava::locked
