// Showing one spare key with its keep pane from the command window: where it may open and which
// panes give way first. Qt-free; main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "command/window_state.hpp"

namespace kestrava::command::spare_keys {

// The listed entry holding the item; none while the lock screen shows, while an item form is
// open, or when no entry holds it.
[[nodiscard]] std::optional<std::size_t> keep_pane_entry(const WindowState& state, const vault::ItemId& item);

// Makes way for the keep pane: removes the new-item, move-to-space and item-history panes, in
// that order, keeping the others, and drops a waiting trash or delete confirmation; the removed
// panes' views, for the caller to drop.
std::vector<std::uint64_t> make_way_for_keep_pane(WindowState& state);

}  // namespace kestrava::command::spare_keys
