// The requests that make and change spaces and groups: a new space with its everyone group, its
// rules, groups made, renamed and deleted, people added to groups, a sent invitation cancelled, a
// joined admin given the space key, and an invitation answered. Blocking calls for the account
// layer's workers; the vault's lock is held only while keys are read and bodies built and signed,
// never across a request or a sync pass.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/sync/engine/report.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/sync/spaces/space_details.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::sync {

// One sync pass of the engine, wired by the caller.
using SyncPass = std::function<SyncResult<SyncReport>(const ServiceClient&, std::string_view token)>;

// What the authorised-call wrapper hands a spaces call, and the account's identity epoch (the
// epoch of its own keys in every grant made to itself).
struct SpaceCall {
    const ServiceClient& client;
    std::string_view token;
    vault::db::SharedVault& vault;
    std::uint64_t own_key_epoch = 1;
};

// Runs the pass after a request the service accepted: a failure is written to standard error as
// "kestrava: sync failed: " and its message, and is not the call's result, since the change is
// made and the next sync brings it.
void sync_after_accepted(const SpaceCall& call, const SyncPass& pass);

// A request with the call's client and token whose answer is dropped.
[[nodiscard]] SyncResult<void> send_space_request(const SpaceCall& call, Method method,
                                                  const std::string& path, const JsonObject* body);

// "member", "admin" or "owner".
std::string_view space_role_word(SpaceRole role);

// POST v1/spaces with a new key at epoch 1 granted to the account, then the details and the
// everyone group (their failures dropped: any admin completes it later), then a pass. The new id.
[[nodiscard]] SyncResult<IdBytes> submit_new_space(const SpaceCall& call, const SyncPass& pass,
                                                   std::string_view name, bool family);
// PATCH v1/spaces/{id} {policies} with all three rules, then a pass.
[[nodiscard]] SyncResult<void> update_space_policies(const SpaceCall& call, const SyncPass& pass,
                                                     const IdBytes& space, const PoliciesJson& rules);
// The space's details, then DELETE v1/spaces/{space}/invitations/{invitation} without a body;
// once accepted, the person it was for (by address, unless an admin of the space already) is no
// longer one the account gave the space's key to.
[[nodiscard]] SyncResult<void> cancel_invitation(const SpaceCall& call, const IdBytes& space,
                                                 const IdBytes& invitation);
// PUT v1/spaces/{space}/members/{user} {role, key}: the member's current role repeated and the
// space key granted. InvalidResponse for someone who is not a member; the grant's refusals.
[[nodiscard]] SyncResult<void> give_member_key(const SpaceCall& call, const IdBytes& space,
                                               const IdBytes& person);
// POST v1/invitations/{id}/accept or /decline with {}; an accept marks `inviter` met (the inviter
// of the invitation as its checked listing gave it) and is followed by a pass; a failure of either
// is only written to standard error.
[[nodiscard]] SyncResult<void> answer_invitation(const SpaceCall& call, const SyncPass& pass,
                                                 const IdBytes& invitation, bool accept,
                                                 const std::optional<IdBytes>& inviter = std::nullopt);

// POST v1/spaces/{space}/groups: a new group at epoch 1 granted to the account and to the space's
// key; then a pass. 400 "invalid_request" for a name empty once trimmed; 403 "forbidden" for a
// space the account does not see. The new group's id.
[[nodiscard]] SyncResult<IdBytes> create_group(const SpaceCall& call, const SyncPass& pass,
                                               const IdBytes& space, std::string_view name);
// PATCH v1/groups/{id} {name} trimmed, then a pass; the same refusal of an empty name.
[[nodiscard]] SyncResult<void> rename_group(const SpaceCall& call, const SyncPass& pass, const IdBytes& group,
                                            std::string_view name);
// DELETE v1/groups/{id}, then a pass.
[[nodiscard]] SyncResult<void> delete_group(const SpaceCall& call, const SyncPass& pass,
                                            const IdBytes& group);
// PUT v1/groups/{group}/members/{user} {role, key}: the person's keys fetched when not yet a
// contact, the group key (403 "forbidden" when the account holds none) granted to them.
// KeysChanged for keys the user has not accepted; nothing is sent then.
[[nodiscard]] SyncResult<void> add_group_member(const SpaceCall& call, const IdBytes& group,
                                                const IdBytes& person, GroupRole role);
// POST v1/spaces/{space}/everyone: a new group at epoch 1 granted to the space's key and to each
// eligible member whose keys are trusted (always the account). The new group's id.
[[nodiscard]] SyncResult<IdBytes> create_everyone_group(const SpaceCall& call, const SpaceDetails& details);
// Who belongs in the everyone group: the account, or a member the account met itself, whose
// keys did not change and who is confirmed when the space asks for confirmation. The service's
// listing and its confirmation flag alone never make anyone eligible.
bool eligible_for_everyone(const SpaceDetails& details, const SpaceMember& member, const IdBytes& account_id);

}  // namespace kestrava::sync
