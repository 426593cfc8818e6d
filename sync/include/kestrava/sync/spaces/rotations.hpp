// Key rotations of spaces and groups, the listed-item refresh they start with, and the body of a
// sync run: a pass, then the rotations and everyone groups the service marked. Blocking calls;
// the vault's lock is held only around local reads, the key ring and the signing of a body.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/spaces/space_details.hpp"
#include "kestrava/sync/spaces/space_requests.hpp"

namespace kestrava::sync {

// Brings the cache of server items in line with a listing: each item missing there or cached at
// another key epoch is fetched, checked and stored (one at a time, the first failure ends it).
[[nodiscard]] SyncResult<void> refresh_listed_items(const SpaceCall& call,
                                                    const std::vector<ListedItemJson>& items);
// Checks a fetched entry against its signers (fetched when unknown) and stores it to be applied;
// kept out of the cache while a content change of the item waits; an older version than the one
// cached is dropped without an error.
[[nodiscard]] SyncResult<void> store_fetched_item(const SpaceCall& call, const ItemJson& entry);

// The admins and owners of the space in member order, without `leave_out`.
std::vector<IdBytes> space_admin_ids(const std::vector<SpaceMember>& members,
                                     const std::optional<IdBytes>& leave_out);

struct SpaceRotation {
    JsonObject body;
    vault::EpochKey new_key;  // the new space private key with its epoch; zeroed when dropped
};
// The body of POST v1/spaces/{id}/rotate: a new space key one epoch on, granted to each admin
// this account can prove (itself, one it gave the space's key to, or the checked signer of the
// space's key or of its own grant of it; any other is named once on standard error and left to
// a hand-over, as is one the account took out or never met), every group's key (but those in
// `leave_out`) granted again to it and every listed item's key wrapped for it. A group whose key
// is not held is asked for once: one the service says is not there is named once and left out;
// InvalidResponse for another (the everyone group is then left out); KeysChanged for a proven
// admin's unaccepted keys.
[[nodiscard]] SyncResult<SpaceRotation> build_space_rotation(const SpaceCall& call,
                                                             const SpaceDetails& details,
                                                             const std::vector<IdBytes>& admin_ids,
                                                             const std::set<IdBytes>& leave_out);

// The local part of build_space_rotation, under the caller's hold of the vault; the listed items
// must already be cached at their listed key epochs.
[[nodiscard]] SyncResult<SpaceRotation> seal_space_rotation(vault::db::OpenVault& vault,
                                                            std::uint64_t own_key_epoch,
                                                            const SpaceDetails& details,
                                                            const std::vector<IdBytes>& admin_ids,
                                                            const std::set<IdBytes>& leave_out,
                                                            const std::vector<ListedItemJson>& listed);

// The group and the space key its new key is granted to.
struct GroupRotationInput {
    IdBytes group{};
    IdBytes space{};
    std::vector<IdBytes> members;
    std::uint64_t group_epoch = 0;
    std::uint64_t space_epoch = 0;
    vault::PublicKey space_public_key{};
};
// The body of POST v1/groups/{id}/rotate; each listed item keeps its listed level.
[[nodiscard]] SyncResult<JsonObject> build_group_rotation(const SpaceCall& call,
                                                          const GroupRotationInput& input);

// The details of the group's space and the group among them (or its everyone group). 403
// "forbidden" for a group the cached circles do not hold; InvalidResponse when the details lack it.
[[nodiscard]] SyncResult<std::pair<SpaceDetails, SpaceGroup>> load_group_for_rotation(const SpaceCall& call,
                                                                                      const IdBytes& group);
// A new key for the group, granted to its listed members but those the account took out of the
// group or its space, and to the space's key.
[[nodiscard]] SyncResult<void> rotate_group(const SpaceCall& call, const IdBytes& group);

// What the request of a removal put out: whether it went, and the circles' new keys that its
// rotations carry (the key's epoch and its public key as sent).
struct RemovalRequest {
    struct NewKey {
        IdBytes circle{};
        std::uint64_t epoch = 0;
        vault::PublicKey public_key{};
    };
    bool sent = false;
    std::vector<NewKey> keys;
    // Kept before the request goes, so that a run after a stop can tell whether it landed.
    std::function<SyncResult<void>(const RemovalRequest&)> before_it_goes;
    // Notes the new key of a space or group rotation body.
    void carries(const IdBytes& circle, const JsonObject& rotation);
    // Called just before the request goes out, with every key noted: keeps what it carries and
    // marks it sent. Its failure sends nothing.
    [[nodiscard]] SyncResult<void> goes();
};

// A removal of the person from the circle (a space or a group), shared before it takes effect:
// a pass first (its failure ends the call, nothing noted or sent), the person's keys fetched
// when they are no contact yet, the removal noted in the account's contacts record (and a
// space's key no longer noted as given to them) and kept as in doubt, that record sent at once
// and found accepted; only then `remove`, which fills in its request just before it goes out.
// A failure before that request takes the mark back and sends the record again at once. So does
// a refusal of it (400, 403, 404, 409) unless the service shows, after a pass, that the removal
// took effect all the same (a copy sent again after a lost answer is refused so): one of the
// request's new keys is the circle's key at its epoch, or the circle no longer lists the person.
// Any other failure of the request (a lost answer), or a refusal that could not be checked,
// keeps the mark and leaves the removal in doubt: the next run's `finish_pending_rotations`
// settles it the same way. A person the service does not know is removed unnoted. The first
// failure, as it came.
[[nodiscard]] SyncResult<void> shared_removal(const SpaceCall& call, const SyncPass& pass,
                                              const IdBytes& person, const IdBytes& circle,
                                              const std::function<SyncResult<void>(RemovalRequest&)>& remove);

// Removes a person from a group as a shared removal: DELETE v1/groups/{group}/members/{user}
// carrying the group's rotation to the other members.
[[nodiscard]] SyncResult<void> remove_group_member(const SpaceCall& call, const SyncPass& pass,
                                                   const IdBytes& group, const IdBytes& person);

// The body of a sync run: the pass, and only when it succeeded the removals this device left in
// doubt (see `shared_removal`), then the marked spaces, groups and everyone groups. When a rotation landed, a
// second pass brings the new keys into the cache and the result is both passes' report (its circles marked
// changed). The result is the pass's: a later failure is written to standard error ("kestrava: rotating keys:
// ") or, for everyone groups, dropped, and waits for the next run; a vault locked meanwhile stops the
// rotations without a word.
[[nodiscard]] SyncResult<SyncReport> finish_pending_rotations(const SpaceCall& call, const SyncPass& pass);

}  // namespace kestrava::sync
