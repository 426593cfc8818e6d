// Opening the sharing of a spare key the Account page asked for.
#include "command_view/spare_key_share.hpp"

#include <algorithm>

#include "backup/keeper_state.hpp"
#include "command_view/command_window.hpp"
#include "command_view/details/details_binding.hpp"
#include "command_view/details/details_view.hpp"
#include "globals/globals.hpp"

namespace kestrava::command_view {

void take_spare_key_share(globals::Globals& globals, CommandWindow& window) {
    auto* backup = globals.try_get<backup::State>();
    // All conditions are tested before the request is taken, so a locked window leaves it waiting.
    // The id is dereferenced below without a check because a request is known to be present here.
    if (backup == nullptr || !backup->share_request || window.state().locked) return;
    const auto item = backup::take_spare_key_share_request(*backup);
    auto& list = window.state().list;
    const auto& entries = list.entries;
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const command::VaultEntry& e) { return e.item_id == *item; });
    if (found == entries.end()) return;
    const auto entry = static_cast<std::size_t>(found - entries.begin());
    // The entry index and the cursor are different numbers: entry 12 may be shown as result row 3,
    // and the cursor then becomes 3. If the current results do not show the item, the cursor stays
    // where it is and the details open all the same.
    const auto rows = command::section_rows(list.results);
    for (std::size_t position = 0; position < rows.size(); ++position) {
        if (rows[position].kind == command::ResultRow::Kind::Item && rows[position].index == entry) {
            list.cursor = position;
            break;
        }
    }
    open_entry_details(globals, window, entry);
    if (auto* details = qobject_cast<DetailsView*>(window.top_pane_view()))
        (void)details->key_action("item_share::Share");
    window.redraw();
}

}  // namespace kestrava::command_view
