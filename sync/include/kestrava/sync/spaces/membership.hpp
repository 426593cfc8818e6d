// Changing the people of a space and the space itself: confirming a member, changing a role,
// removing a member with every key they held rotated, leaving, renaming and deleting a space, and
// the splitter of typed address lists. Blocking calls for the account layer's workers; each call
// that changes what the account holds ends with a sync pass whose failure is only written to
// standard error, since the change is made and the next sync brings it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrava/sync/client/account_lists.hpp"
#include "kestrava/sync/spaces/space_requests.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::sync {

// The account's proof for a re-authentication, as the master-password check yields it.
struct AccountProof {
    const vault::db::AccountRow& row;
    const vault::SigningKey& login_key;
};

// PUT v1/spaces/{space}/members/{user}/confirmation {identityEpoch}. InvalidResponse for a person
// who is no contact; KeysChanged, with nothing written or sent, while a key change waits; a
// contact not yet verified is marked verified (its "contacts" record queued) before the request.
[[nodiscard]] SyncResult<void> confirm_member(const SpaceCall& call, const IdBytes& space,
                                              const IdBytes& person);

// PUT v1/spaces/{space}/members/{user} {role[, key | rotation]}: a member made admin or owner is
// granted the space key; an admin or owner made member leaves through a rotation of the space key
// to the other admins. With a proof the account re-authenticates first. InvalidResponse for
// someone who is not a member.
[[nodiscard]] SyncResult<void> change_member_role(const SpaceCall& call, const SyncPass& pass,
                                                  const IdBytes& space, const IdBytes& person, SpaceRole role,
                                                  const AccountProof* proof);

// A shared removal (rotations.hpp: the removal noted and accepted in the contacts record first),
// then DELETE v1/spaces/{space}/members/{user}
// {groupRotations[, spaceRotation]}: every group of the person rotated without them, the
// everyone group whenever the account holds its key (members whose keys are not trusted now are
// left out of its new key and get it back through the everyone completion), and the space key
// when the person was an admin or owner.
[[nodiscard]] SyncResult<void> remove_member(const SpaceCall& call, const SyncPass& pass,
                                             const IdBytes& space, const IdBytes& person);

// DELETE v1/spaces/{space}/members/{own id} without a body.
[[nodiscard]] SyncResult<void> leave_space(const SpaceCall& call, const SyncPass& pass, const IdBytes& space);

// PATCH v1/spaces/{space} {name} trimmed.
[[nodiscard]] SyncResult<void> rename_space(const SpaceCall& call, const SyncPass& pass, const IdBytes& space,
                                            std::string_view name);

// Re-authentication with the proof (its failure sends nothing), then DELETE v1/spaces/{space}.
[[nodiscard]] SyncResult<void> delete_space(const SpaceCall& call, const SyncPass& pass, const IdBytes& space,
                                            const AccountProof& proof);

// The pieces of typed address text cut at ',', ';', ' ' and line feeds, each trimmed of white
// space, empty pieces skipped, in order.
std::vector<std::string> split_address_list(std::string_view text);

}  // namespace kestrava::sync
