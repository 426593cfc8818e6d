// The apply of a follow: what its read found placed among the entries (leaving, arriving,
// the rest keeping their places), the search index spliced over the window that moved, the
// notices, reuse index and security count brought along, the list rebuilt with the cursor
// kept. Main thread.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "command/command_state.hpp"
#include "command/snapshot/follow_read.hpp"

namespace kestrava::command::snapshot {

// The positions of the listed items among `ids`, in order, and whether any of `others` (none
// of them listed) is among `ids`, in one walk of them. A few are compared head first: a tree
// lookup for every entry would cost more than the rest of the update.
std::pair<std::vector<std::size_t>, bool> positions_of(const std::vector<ItemId>& ids,
                                                       const std::set<ItemId>& listed,
                                                       std::span<const ItemId> others);

// Room in the entries for `arriving` more, made ahead of the apply that places them (in a turn
// of its own): the apply would otherwise move every entry to a larger buffer, a few
// milliseconds at 10,000 entries. Grows by half at least, as the list's own growth would.
void make_room(CommandState& state, std::size_t arriving);
// How many items a read aside reads (and so may add at most).
std::size_t listed_items(const UpdateRead& read);

// Places what `changed` read among the entries and brings the rest of the snapshot along; false,
// with the state as it was, where only a full reload gives the same order.
bool apply_changed_section(CommandState& state, ReloadContext& ctx, const db::VaultChanges& changes,
                           ChangedSection& changed);

// The items the open vault wrote since the standing snapshot's read began (its watch) read
// again and placed as a publication's are (update_vault_items); false, with the watch taken,
// where that refuses, no such snapshot stands or too many items were written. Main thread.
bool update_written_since(CommandState& state, ReloadContext& ctx);

}  // namespace kestrava::command::snapshot
