// Where a spare key's keep pane opens.
#include "command/spare_keys/keep_pane_open.hpp"

#include <algorithm>

namespace kestrava::command::spare_keys {

std::optional<std::size_t> keep_pane_entry(const WindowState& state, const vault::ItemId& item) {
    if (state.locked) return std::nullopt;
    if (std::ranges::any_of(state.panes, [](const Pane& p) { return p.kind == PaneKind::ItemForm; }))
        return std::nullopt;
    const auto& entries = state.list.entries;
    const auto found = std::ranges::find_if(entries, [&](const VaultEntry& e) { return e.item_id == item; });
    if (found == entries.end()) return std::nullopt;
    return std::size_t(found - entries.begin());
}

std::vector<std::uint64_t> make_way_for_keep_pane(WindowState& state) {
    std::vector<std::uint64_t> views;
    for (const PaneKind kind : {PaneKind::NewItem, PaneKind::MoveToSpace, PaneKind::ItemHistory}) {
        auto removed = close_panes(state, kind);
        views.insert(views.end(), removed.begin(), removed.end());
    }
    // A confirmation left waiting would answer for items the user no longer looks at.
    state.list.trash_confirmation.reset();
    state.list.delete_confirmation.reset();
    return views;
}

}  // namespace kestrava::command::spare_keys
