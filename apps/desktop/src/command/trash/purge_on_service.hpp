// Deleting an item for good on the service: the authorised purge request, renewed once on an
// expired session, followed by the purge here; and what the window shows of its result.
#pragma once

#include <string>

#include "account/server.hpp"
#include "command/trash/trash.hpp"

namespace kestrava::command::trash {

// Blocking, on the "kestrava-api" pool. Reads the item's server row; with one, POSTs
// "v1/items/{id}/purge" (a 2xx or 404 answer is done, anything else fails the call); then
// purges the item here. The vault's lock is held only around the two vault steps. A closed
// vault fails with the code "vault_closed"; a vault failure is Internal with its line.
[[nodiscard]] account::CallResult<void> purge_item_on_service(account::AccountState& state,
                                                              vault::db::SharedVault& vault,
                                                              const vault::ItemId& item);

// On the main thread: "Deleted for good." on success; otherwise the line, and the no-connection
// toast for a transport failure or the error's own sentence for a refusal.
void apply_purge_result(const account::CallResult<void>& result, TrashServices& services);

}  // namespace kestrava::command::trash
