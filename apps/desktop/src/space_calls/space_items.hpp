// Items and spaces in the account layer: an item moved into a space, out of one, and shared with
// a group or no longer. Each runs its sync call through the authorised-call wrapper as one task
// of the "kestrava-api" pool, as the other space operations do (account/spaces.hpp): started on
// the main thread, `done` run on `context`'s thread while `context` exists, Internal for a task
// that dies. The move-to-space view and the share panel reach these calls only through here.
#pragma once

#include <optional>

#include "kestrava/sync/sharing/item_access.hpp"
#include "space_calls/spaces.hpp"

namespace kestrava::space_calls {

// A pass first when the item has unsent changes; after a 409 one pass and one more attempt.
void move_item_into_space(QObject* context, SpaceTarget target, sync::IdBytes item, sync::IdBytes space,
                          SpaceDone<void> done);
// Into `destination`, or back to the account's own vault without one; the same retry rule.
void move_item_out_of_space(QObject* context, SpaceTarget target, sync::IdBytes item,
                            std::optional<sync::IdBytes> destination, SpaceDone<void> done);
// The item's checked grants after the group's grant at `level` was sent.
void grant_group_access(QObject* context, SpaceTarget target, sync::IdBytes item, sync::IdBytes group,
                        sync::ShareLevel level, SpaceDone<sync::ItemAccess> done);
// The item's checked grants after the group's grant was removed.
void remove_group_access(QObject* context, SpaceTarget target, sync::IdBytes item, sync::IdBytes group,
                         SpaceDone<sync::ItemAccess> done);

// The two above as blocking calls, for a task already on the "kestrava-api" pool.
[[nodiscard]] account::CallResult<sync::ItemAccess> share_item_with_group(account::AccountState& state,
                                                                          vault::db::SharedVault& vault,
                                                                          const sync::IdBytes& item,
                                                                          const sync::IdBytes& group,
                                                                          sync::ShareLevel level);
[[nodiscard]] account::CallResult<sync::ItemAccess> unshare_item_from_group(account::AccountState& state,
                                                                            vault::db::SharedVault& vault,
                                                                            const sync::IdBytes& item,
                                                                            const sync::IdBytes& group);

}  // namespace kestrava::space_calls
