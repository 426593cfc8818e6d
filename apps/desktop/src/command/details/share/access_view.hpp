// The access view and the share-target map built from an item's checked access list and the
// account's cached circles of the item's space. Pure; main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command/details/share/share_model.hpp"
#include "kestrava/sync/sharing/item_access.hpp"
#include "kestrava/sync/spaces/circles.hpp"

namespace kestrava::command::details::share {

// What the account's circles say of the item's space.
struct SpaceShareContext {
    std::string space_name{};
    struct Group {
        Id16 id{};
        std::string name{};
    };
    std::vector<Group> groups{};
    // The space's built-in group: the "space" target grants and removes through it.
    std::optional<Id16> everyone_group{};
};

// None for an item outside any space; a space the account no longer opens has no name and no
// groups.
[[nodiscard]] std::optional<SpaceShareContext> space_share_context(const sync::ItemAccess& access,
                                                                   const sync::Circles& circles);

// The loaded access list with the context of its space, as a load or a share request hands it in.
struct LoadedAccess {
    sync::ItemAccess access{};
    std::optional<SpaceShareContext> context{};
};

// Replaces `view` and the contents of `targets`: rows in the order space, groups, people (the
// owner and the account itself are no rows); "space" maps to the built-in group, "group:" keys to
// every group of the space and every granted group, "person:" keys to every person row.
void build_access_view(std::optional<AccessView>& view, ShareTargets& targets, const LoadedAccess& loaded);

}  // namespace kestrava::command::details::share
