// The received-item notice's actions.
#include "command/received_notice.hpp"

#include <algorithm>

namespace kestrava::command {

void open_received_item(CommandState& state, const vault::ItemId& item, ReceivedItemActions& actions) {
    const auto& entries = state.entries;
    // The search takes the first entry with the identifier; without one there is nothing to open,
    // and the item is only noted as seen.
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const VaultEntry& e) { return e.item_id == item; });
    if (found == entries.end()) {
        actions.remember_received_item(item);
        return;
    }
    const auto index = static_cast<std::size_t>(found - entries.begin());
    const auto rows = section_rows(state.results);
    for (std::size_t position = 0; position < rows.size(); ++position) {
        const ResultRow& row = rows[position];
        // Suggestion rows leave index at 0, so the kind is tested before the index is used.
        // Identifiers are compared rather than indexes, because a row may carry the index of a
        // later duplicate.
        if (row.kind != ResultRow::Kind::Item || row.index >= entries.size()) continue;
        if (entries[row.index].item_id != item) continue;
        state.cursor = position;
        break;
    }
    // This runs even when no row shows the item; the cursor then stays where it was.
    actions.open_entry_details(index);
}

void dismiss_received_item(const vault::ItemId& item, ReceivedItemActions& actions) {
    actions.remember_received_item(item);
}

std::function<void()> received_open_handler(std::weak_ptr<ReceivedNoticeHost> view, vault::ItemId item) {
    return [view = std::move(view), item] {
        // The locked pointer keeps the host alive until the action returns.
        if (auto alive = view.lock(); alive && alive->actions)
            open_received_item(alive->state, item, *alive->actions);
    };
}

std::function<void()> received_dismiss_handler(std::weak_ptr<ReceivedNoticeHost> view, vault::ItemId item) {
    return [view = std::move(view), item] {
        if (auto alive = view.lock(); alive && alive->actions) dismiss_received_item(item, *alive->actions);
    };
}

}  // namespace kestrava::command
