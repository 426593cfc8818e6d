/*
 * Collects the live items that may be exported. The visible spaces are first reduced to a set of
 * ids that permit it, then each item's service row is read to see whether a space owns it. Items
 * are moved out of the list in its order.
 */
#include "transfer/export/export_items.hpp"

#include <set>

#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"

namespace kestrava::transfer::exporting {

sync::SyncResult<std::vector<vault::Item>> read_export_items(vault::db::OpenVault& vault) {
    auto items = vault::db::list_items(vault, vault::db::ItemFilter::Live);
    if (!items) return std::unexpected(sync::SyncError::vault(std::move(items.error())));
    auto circles = sync::load_visible_circles(vault);
    if (!circles) return std::unexpected(std::move(circles.error()));
    std::set<vault::IdBytes> exportable;
    for (const auto& space : circles->spaces)
        if (space.role != sync::SpaceRole::Member || space.member_export) exportable.insert(space.id);

    std::vector<vault::Item> out;
    out.reserve(items->size());
    for (auto& item : *items) {
        auto row = vault::db::read_server_item(vault, item.id);
        if (!row) return std::unexpected(sync::SyncError::vault(std::move(row.error())));
        // An item without a service row, or one whose owner is not a space, is exported without
        // asking the set.
        const bool space_owned = *row && (*row)->owner.kind == vault::MemberKind::Space;
        // The set holds only permitted spaces, so an unknown space id is left out just like a
        // forbidden one.
        if (space_owned && !exportable.contains((*row)->owner.id)) continue;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace kestrava::transfer::exporting
