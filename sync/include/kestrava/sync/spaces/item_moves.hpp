// Moving items between the account's own vault and shared spaces. A move into a space keeps the
// item key and wraps it for the space and its everyone group; a move out seals the item and
// every stored version under a fresh key. Blocking calls for the account layer's workers: the
// vault's lock is held only for the local steps of an attempt, never across a request or a pass.
// The item key, the new key and every opened plaintext are wiped on every path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kestrava/sync/client/body.hpp"
#include "kestrava/sync/client/item_body.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/engine/item_rekey.hpp"
#include "kestrava/sync/spaces/space_details.hpp"
#include "kestrava/sync/spaces/space_requests.hpp"

namespace kestrava::sync {

// One attempt of a move; `after_sync` is true when a sync pass ran just before it.
using MoveAttempt = std::function<SyncResult<void>(bool after_sync)>;

// A pass first when the item has changes the service has not seen (its failure is the result and
// nothing is attempted); then the attempt; after a 409 of any code one pass and exactly one more
// attempt with `after_sync`, whose result is returned. Other results are returned unchanged.
[[nodiscard]] SyncResult<void> retry_after_sync(const SpaceCall& call, const SyncPass& pass,
                                                const IdBytes& item, const MoveAttempt& attempt);

// One manage grant turned to edit: the same wrapped key, signed again by the mover.
struct MoveDowngrade {
    IdBytes grantee{};
    vault::Signature signature{};
};

// The body of POST v1/items/{id}/move.
struct MoveIntoBody {
    std::uint64_t base_version = 0;
    std::uint64_t version = 0;
    std::uint64_t key_epoch = 0;
    Bytes ciphertext;
    vault::Signature signature{};
    IdBytes space{};
    KeyWrapBody space_access;
    std::vector<MoveDowngrade> downgrades;
    std::optional<JsonObject> everyone_access;
};

// Keys in this order: baseVersion, version, keyEpoch, ciphertext, signature, spaceId,
// spaceAccess, downgrades (always, possibly empty), everyoneAccess (only when given).
JsonObject build_move_into_json(const MoveIntoBody& body);

// The re-keyed upload as the move-out body: the new owner's grant as `ownerAccess` (with `owner`
// for a space), the other grants as `access`, then `spaceId` only for a space destination.
JsonObject build_move_out_json(const RekeyPackage& package, const std::optional<IdBytes>& destination);

// The entry the service returned for a move: its author's and granter's keys fetched when they
// are not yet contacts, then under the lock the entry checked as a pulled entry is and kept as
// the item's applied row, unless a content change of the item is pending or a newer version is
// already stored. InvalidResponse for an entry that fails its checks or names another item.
[[nodiscard]] SyncResult<void> store_moved_item_entry(const SpaceCall& call, const IdBytes& item,
                                                      const ItemJson& entry);

// One attempt of a move into `space` of an item the account owns: the space's details and the
// item's access list read together, the body built under the lock, POST v1/items/{id}/move, the
// answer stored. 409 "stale_circles" when the cached everyone group is not the service's (unless
// `after_sync`); 403 "forbidden" for an item that is not the account's own; InvalidResponse
// without a server row or for a grantee's wrapped key of 32 bytes or fewer; 409
// "version_conflict" when the service holds another version.
[[nodiscard]] SyncResult<void> post_item_move(const SpaceCall& call, const IdBytes& item,
                                              const IdBytes& space, bool after_sync);
[[nodiscard]] SyncResult<void> move_item_into_space(const SpaceCall& call, const SyncPass& pass,
                                                    const IdBytes& item, const IdBytes& space);

// The local half of a move out, under the caller's hold of the lock: the checks of the item's
// row (403 "forbidden" as below), the item sealed as its next version for its new owner, the
// re-keying of it, its stored versions and its grants, and the body to send. Nothing is written.
[[nodiscard]] SyncResult<JsonObject> prepare_move_out(vault::db::OpenVault& vault,
                                                      std::uint64_t own_key_epoch, const IdBytes& item,
                                                      const std::optional<SpaceDetails>& destination,
                                                      const AccessListJson& access,
                                                      const VersionsJson& versions);

// One attempt of a move of a space's item to `destination`, or back to the account without one:
// the destination's details, the access list and the stored versions read together; the people
// named checked as contacts; the signers' keys fetched; then under the lock the item sealed anew
// under a fresh key with every version and grant; POST v1/items/{id}/move-out; the answer stored.
// 403 "forbidden" for an item of the account's own vault, a destination that owns the item now,
// or a level below manage; the checks and errors of the re-keying (KeysChanged among them).
[[nodiscard]] SyncResult<void> post_item_move_out(const SpaceCall& call, const IdBytes& item,
                                                  const std::optional<IdBytes>& destination, bool after_sync);
[[nodiscard]] SyncResult<void> move_item_out_of_space(const SpaceCall& call, const SyncPass& pass,
                                                      const IdBytes& item,
                                                      const std::optional<IdBytes>& destination);

}  // namespace kestrava::sync
