// The item's access list as the details load it: once when they open (for a shared item the
// user manages) and at every opening of the share sheet. Each load takes an opening number, 0
// for the details' own load and the sheet's number otherwise, and its answer is applied only
// under that number's rules. Main thread, except the fetch itself.
#pragma once

#include <cstdint>

#include "account/call_error.hpp"
#include "command/details/details_pane.hpp"

namespace kestrava::command::share_load {

// The opening number of the load the details start when they open; the sheet's openings count
// from 1.
inline constexpr std::uint64_t kDetailsOpening = 0;

// The details' own load: only for an item that is no spare key, outside the trash, known to the
// service and managed by the user, with an open vault and accounts; nothing otherwise.
void load_access_on_open(details::DetailsPane& pane, details::DetailsServices& services);

// Starts the load for the open sheet (nothing while the sheet is closed or without an open vault
// and accounts); the load-finished mark clears until the answer is applied.
void reload_item_access(details::DetailsPane& pane, details::DetailsServices& services);

// Applies an answer of the load taken under `opening`; false when it was dropped.
// The details' own load: a failure only marks the load failed; a list is dropped when a newer one
// is shown already or a share request runs. A sheet's load: dropped for a closed sheet, an earlier
// opening or while a request runs; "not_found" means the service does not know the item yet:
// finished, with no message; another failure puts its sentence into the sheet.
bool apply_access_result(details::DetailsPane& pane, std::uint64_t opening,
                         details::share::CallResult<details::share::LoadedAccess> result);

}  // namespace kestrava::command::share_load
