// The apply of a follow: what its read found placed among the entries (leaving, arriving,
// the rest keeping their places), the search index spliced over the window that moved, the
// notices, reuse index and security count brought along, the list rebuilt with the cursor
// kept. Main thread.
#pragma once

#include <cstddef>
#include <set>
#include <vector>

#include "command/command_state.hpp"
#include "command/snapshot/follow_read.hpp"

namespace kestrava::command::snapshot {

// The positions of the listed items among `ids`, in order. A few are compared head first: a
// tree lookup for every entry would cost more than the rest of the update.
std::vector<std::size_t> positions_of(const std::vector<ItemId>& ids, const std::set<ItemId>& listed);

// Places what `changed` read among the entries and brings the rest of the snapshot along; false,
// with the state as it was, where only a full reload gives the same order.
bool apply_changed_section(CommandState& state, ReloadContext& ctx, const db::VaultChanges& changes,
                           ChangedSection& changed);

// The items the open vault wrote since the standing snapshot's read began (its watch) read
// again and placed as a publication's are (update_vault_items); false, with the watch taken,
// where that refuses, no such snapshot stands or too many items were written. Main thread.
bool update_written_since(CommandState& state, ReloadContext& ctx);

}  // namespace kestrava::command::snapshot
