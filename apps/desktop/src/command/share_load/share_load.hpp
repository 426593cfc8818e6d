// The share sheet's load of the item's access list: each load takes the opening number of the
// sheet it is for, and its answer is applied only while that opening is the open one and no
// share request runs. Main thread, except the fetch itself.
#pragma once

#include <cstdint>

#include "account/call_error.hpp"
#include "command/details/details_pane.hpp"

namespace kestrava::command::share_load {

// Starts the load for the open sheet (nothing while the sheet is closed or without an open vault
// and accounts); the load-finished mark clears until the answer is applied.
void reload_item_access(details::DetailsPane& pane, details::DetailsServices& services);

// Applies an answer of the load taken under `opening`; false (dropped) for a closed sheet, an
// earlier opening or while a request runs. "not_found" means the service does not know the item
// yet: finished, with no message; another failure puts its sentence into the sheet.
bool apply_access_result(details::DetailsPane& pane, std::uint64_t opening,
                         details::share::CallResult<details::share::LoadedAccess> result);

}  // namespace kestrava::command::share_load
