// The space or group an item is shared with, or a spaces call works on, found among the
// account's opened circles. Runs under the caller's hold of the open vault's lock.
#pragma once

#include <variant>

#include "kestrava/sync/error.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::sync {

using OpenedCircle = std::variant<VerifiedSpace, VerifiedGroup>;

// The first opened circle with the id, spaces before groups; Api 403 "forbidden" when none is
// cached and checks out; a failure of reading the circles as it is.
[[nodiscard]] SyncResult<OpenedCircle> find_circle(vault::db::OpenVault& vault, const IdBytes& id);
// The same among the circles the account sees: the spaces' built-in groups left out.
[[nodiscard]] SyncResult<OpenedCircle> find_visible_circle(vault::db::OpenVault& vault, const IdBytes& id);

}  // namespace kestrava::sync
