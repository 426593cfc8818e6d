// An item shared with one group of the account's spaces, and that sharing taken away. Blocking
// calls for the account layer's workers; the vault's lock is held only while the item key is
// opened, wrapped and signed, never across a request or a pass.
#pragma once

#include "kestrava/sync/sharing/item_access.hpp"
#include "kestrava/sync/spaces/space_requests.hpp"

namespace kestrava::sync {

// PUT v1/items/{item}/access/group/{group} with the item key wrapped for the group's current key
// and signed at `level`; the item's checked grants from the answer. A pass first when the item is
// not on the service yet (its failure is the result); 409 "not_synced" when it still is not; 403
// "forbidden" for a group the account does not hold, before anything is sent; InvalidResponse
// when the item key does not open; the service's refusals as they come.
[[nodiscard]] SyncResult<ItemAccess> grant_group_access(const SpaceCall& call, const SyncPass& pass,
                                                        const IdBytes& item, const IdBytes& group,
                                                        ShareLevel level);

// DELETE v1/items/{item}/access/group/{group}; the item's checked grants. An answer without an
// access list (the grant is gone all the same) is followed by one GET of the list; its failure,
// a 403 or 404 as any other, is returned (the removal stands) and nothing local changes.
[[nodiscard]] SyncResult<ItemAccess> remove_group_access(const SpaceCall& call, const IdBytes& item,
                                                         const IdBytes& group);

}  // namespace kestrava::sync
