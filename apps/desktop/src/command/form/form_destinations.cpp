/*
 * Offers the spaces whose current key is held, finds the default among such choices and stores the
 * chosen space through the sync library, keeping no state of its own.
 */
#include "command/form/form_destinations.hpp"

#include <algorithm>

#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/sync/spaces/destinations.hpp"

namespace kestrava::command::form {

std::vector<SpaceChoice> form_space_choices(vault::db::OpenVault& vault) {
    std::vector<SpaceChoice> out;
    auto circles = sync::load_visible_circles(vault);
    if (!circles) return out;
    for (const auto& space : circles->spaces) {
        if (!space.holds_current_key) continue;
        out.push_back(SpaceChoice{space.id, space.name, space.default_to_space});
    }
    return out;
}

std::optional<SpaceId> default_destination(const std::vector<SpaceChoice>& choices) {
    // The list's order decides when several spaces claim new items: the first one wins.
    const auto found = std::ranges::find_if(choices, [](const SpaceChoice& c) { return c.new_items_here; });
    if (found == choices.end()) return std::nullopt;
    return found->id;
}

// An empty result means success; a text is the message of the failure.
std::optional<std::string> record_item_destination(vault::db::OpenVault& vault, const vault::ItemId& item,
                                                   const SpaceId& space) {
    auto recorded = sync::set_item_destination(vault, item.bytes, space);
    if (recorded) return std::nullopt;
    return sync::sync_error_message(recorded.error());
}

}  // namespace kestrava::command::form
