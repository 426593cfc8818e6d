// Destinations of new items and the checks the moves run first.
#include "kestrava/sync/spaces/destinations.hpp"

#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/sync/spaces/refusals.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;
using vault::db::PendingTarget;

// Records where a new item shall go and answers the questions asked before a move: whether the
// item still has unsent work, and whether the built-in group a request was built on is still the
// current one. An item the service already knows gets no new destination here, but the error that
// asks for a move.
SyncResult<void> set_item_destination(OpenVault& vault, const IdBytes& item,
                                      const std::optional<IdBytes>& space) {
    const vault::ItemId id{item};
    auto row = vault::db::read_server_item(vault, id);
    if (!row) return std::unexpected(SyncError::vault(std::move(row.error())));
    if (*row) return std::unexpected(move_required_error());
    if (auto s = vault::db::store_destination(vault.connection, id, space); !s)
        return std::unexpected(SyncError::vault(std::move(s.error())));
    return {};
}

// True also when there is no server row, since an item the service has never had is unsent as a
// whole, and when a rekey is still pending. The three kinds of queued change are asked first, and
// the first hit ends the search.
SyncResult<bool> item_has_unsent_changes(OpenVault& vault, const IdBytes& item) {
    const vault::ItemId id{item};
    for (const auto& target :
         {PendingTarget::content(id), PendingTarget::trash(id), PendingTarget::restore(id)}) {
        auto pending = vault::db::has_pending(vault, target);
        if (!pending) return std::unexpected(SyncError::vault(std::move(pending.error())));
        if (*pending) return true;
    }
    auto row = vault::db::read_server_item(vault, id);
    if (!row) return std::unexpected(SyncError::vault(std::move(row.error())));
    if (!*row) return true;
    return (*row)->rekey_pending;
}

// Compares the epoch the request carries with the group in the vault. No group and no epoch
// passes; one without the other, or epoch 2 against a group at 3, gives the stale circles error.
// With skip set, the vault is not read at all.
SyncResult<void> check_built_in_group(OpenVault& vault, const IdBytes& space,
                                      std::optional<std::uint64_t> record_epoch, bool skip) {
    if (skip) return {};
    auto group = find_system_group(vault, space);
    if (!group) return std::unexpected(std::move(group.error()));
    if (!*group) {
        if (record_epoch) return std::unexpected(stale_circles_error());
        return {};
    }
    if (!record_epoch || *record_epoch != (*group)->key_epoch) return std::unexpected(stale_circles_error());
    return {};
}

}  // namespace kestrava::sync
