// The cache of the account's spaces and groups (`server_circles`): the service's last lists
// written back in their wire form, whether the set of circles the account holds a key of changed,
// and the two helpers the pull uses around it. Runs under the caller's hold of the open vault's
// lock; the write is all or nothing.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::sync {

// Replaces the cache with exactly these circles and tells whether the ids of the keyed circles
// (a space with `key`, a group with `key` or `spaceKey`) differ from the cached ones. Writes
// nothing when every row is already the same. A circle given twice is stored once, as given
// last. Each circle that checks has its key pinned for its epoch first (remember_circle_keys).
// Vault for a failed read or write; after a failed write the cache keeps its rows.
[[nodiscard]] SyncResult<bool> store_circles(vault::db::OpenVault& vault,
                                             const std::vector<SpaceJson>& spaces,
                                             const std::vector<GroupJson>& groups);

// The ordinary groups not marked `system`, in order, then every built-in group, marked `system`.
std::vector<GroupJson> merge_group_lists(const std::vector<GroupJson>& groups,
                                         const std::vector<GroupJson>& system_groups);

// Everyone whose signature the circles carry: each `signedBy` and each key wrap's `wrappedBy`,
// once each, in byte order.
std::set<IdBytes> collect_circle_signers(const std::vector<SpaceJson>& spaces,
                                         const std::vector<GroupJson>& groups);

// The wire form of a record as the cache keeps it: compact, keys in the record's order, ids as
// lower-case hyphenated text, bytes as unpadded base64url, an absent optional value as null.
std::string write_space_json(const SpaceJson& space);
std::string write_group_json(const GroupJson& group);

}  // namespace kestrava::sync
