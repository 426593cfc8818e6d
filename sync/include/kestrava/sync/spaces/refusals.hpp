// Refusals made on this computer in the service's own form, so that callers handle them exactly
// like the same answer from the service. Building one writes nothing anywhere.
#pragma once

#include "kestrava/sync/error.hpp"

namespace kestrava::sync {

// 403 "forbidden": the account holds no key of the space, or lacks the level.
SyncError forbidden_error();
// 409 "stale_circles": the cached spaces and groups are older than the service's; sync and retry.
SyncError stale_circles_error();
// 409 "move_required": the service already holds the item; only a move changes its space.
SyncError move_required_error();
// 409 "stale_key": an item's key epoch moved on since the caller's view of it.
SyncError stale_key_error();

}  // namespace kestrava::sync
