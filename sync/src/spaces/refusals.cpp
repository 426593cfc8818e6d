// The locally made refusals, one helper each.
#include "kestrava/sync/spaces/refusals.hpp"

namespace kestrava::sync {

SyncError forbidden_error() {
    return SyncError::api(403, "forbidden");
}

SyncError stale_circles_error() {
    return SyncError::api(409, "stale_circles");
}

SyncError move_required_error() {
    return SyncError::api(409, "move_required");
}

SyncError stale_key_error() {
    return SyncError::api(409, "stale_key");
}

}  // namespace kestrava::sync
