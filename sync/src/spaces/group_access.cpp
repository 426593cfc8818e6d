// Giving a group access to an item and taking it away.
#include "kestrava/sync/spaces/group_access.hpp"

#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/sync/sharing/circle_lookup.hpp"
#include "kestrava/sync/sharing/item_access.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/sync/spaces/refusals.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "space_lock.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;

namespace {

using detail::under_vault_lock;
using detail::vault_error;

// Gives a group access to an item and takes it away, keeping network calls outside the vault lock.
// Granting asks under the lock whether the service has the item, runs a sync pass if not, takes
// the lock again to seal and sign the item key, and then sends the grant. Removing deletes on the
// service first and then notes the revocation in the vault. Both end by resolving the service's
// access list into the result for the caller.
SyncResult<bool> on_service(OpenVault& v, const IdBytes& item) {
    auto row = vault::db::read_server_item(v, vault::ItemId{item});
    if (!row) return std::unexpected(vault_error(std::move(row.error())));
    return row->has_value();
}

// The grant for the group, made under the lock.
SyncResult<AccessRequest> group_grant(OpenVault& v, const IdBytes& item, const IdBytes& group,
                                      ShareLevel level) {
    auto ring = load_space_keys(v);
    if (!ring) return std::unexpected(std::move(ring.error()));
    auto row = vault::db::read_server_item(v, vault::ItemId{item});
    if (!row) return std::unexpected(vault_error(std::move(row.error())));
    // Still possible after the sync pass in grant_group_access, for instance when the pass
    // succeeded but the item was not sent.
    if (!*row) return std::unexpected(SyncError::api(409, "not_synced"));
    auto circle = find_circle(v, group);
    if (!circle) return std::unexpected(std::move(circle.error()));
    // The lookup can yield a space as well as a group; for a space get_if gives null and the grant
    // is refused.
    const auto* opened = std::get_if<VerifiedGroup>(&*circle);
    if (!opened) return std::unexpected(forbidden_error());
    auto key = unwrap_with_owner_key(*ring, **row);  // wiped with it, on every path
    if (!key) return std::unexpected(std::move(key.error()));
    const vault::Grantee grantee{GranteeKind::Group, group};
    auto wrapped = vault::wrap_item_key(*key, item, grantee, opened->key_epoch, opened->public_key);
    if (!wrapped) return std::unexpected(SyncError::vault(vault::db::crypto_to_vault_error(wrapped.error())));
    AccessRequest out{
        item, GranteeKind::Group, group, level, key->epoch, opened->key_epoch, std::move(*wrapped), {}};
    // Signs over the fields of the request itself, because wrapped has been moved from by now and
    // the signed values must equal the ones sent.
    out.signature = vault::sign_item_access(
        ring->signing_key(),
        vault::ItemAccessGrant{item, grantee, level, out.item_key_epoch, out.grantee_key_epoch,
                               out.wrapped_key, ring->account_id()});
    return out;
}

}  // namespace

// The lock is released between the two steps so that the pass, which works with the service, does
// not run under it. What the first step saw may have changed by then, which is why group_grant
// reads the item again.
SyncResult<ItemAccess> grant_group_access(const SpaceCall& call, const SyncPass& pass, const IdBytes& item,
                                          const IdBytes& group, ShareLevel level) {
    auto held = under_vault_lock<bool>(call.vault, [&](OpenVault& v) { return on_service(v, item); });
    if (!held) return std::unexpected(std::move(held.error()));
    if (!*held)
        if (auto report = pass(call.client, call.token); !report)
            return std::unexpected(std::move(report.error()));
    auto grant = under_vault_lock<AccessRequest>(
        call.vault, [&](OpenVault& v) { return group_grant(v, item, group, level); });
    if (!grant) return std::unexpected(std::move(grant.error()));
    auto list = put_item_access(call.client, call.token, *grant);
    if (!list) return std::unexpected(std::move(list.error()));
    return resolve_item_access(call.vault, call.client, call.token, *list);
}

// The revocation is noted only once the service has accepted the removal, so a refused delete
// leaves no note behind. When the answer carries no access list, the item's key epoch is not known
// and 0 is noted in its place.
SyncResult<ItemAccess> remove_group_access(const SpaceCall& call, const IdBytes& item, const IdBytes& group) {
    auto answer = delete_item_access(call.client, call.token, item, GranteeKind::Group, group);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto noted = call.vault.with_unlocked([&](OpenVault& v) {
        return note_revocation(v, item, GranteeKind::Group, group, *answer ? (*answer)->item.key_epoch : 0);
    });
    if (!noted) return std::unexpected(SyncError::vault(std::move(noted.error())));
    if (*answer) return resolve_item_access(call.vault, call.client, call.token, **answer);
    // The grant is gone, but the answer says nothing of what is left: ask once. A refusal of
    // that read (403, 404 included) says nothing of who holds the item either: it is an error,
    // never a list of nobody.
    auto list = fetch_item_access(call.client, call.token, item);
    if (!list) return std::unexpected(std::move(list.error()));
    return resolve_item_access(call.vault, call.client, call.token, *list);
}

}  // namespace kestrava::sync
