// Access lists turned into checked grants; granting and revoking.
#include "kestrava/sync/sharing/item_access.hpp"

#include <map>
#include <set>

#include "kestrava/sync/client/item_calls.hpp"
#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/sharing/trust.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/db/trust_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "sync_failures.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;
using vault::db::VaultResult;

namespace {

using detail::vault_failure;

// The signature is checked over the kind word as well as the id, epoch and key, so a group's key
// cannot pass as a space's. Every kind other than Group is checked as a space, so the caller must
// rule out User first.
bool circle_key_checks(GranteeKind kind, const CircleKeyJson& c, const SignerKeys& signers) {
    return verify_circle_key(kind == GranteeKind::Group ? "group" : "space", c.id, c.key_epoch, c.public_key,
                             c.public_key_signature, c.signed_by, signers)
        .has_value();
}

// The pointer leads into `list` and holds only while that vector lives unchanged; null means the
// id is not listed.
const CircleKeyJson* find_circle_key(const std::vector<CircleKeyJson>& list, const IdBytes& id) {
    for (const auto& c : list)
        if (c.id == id) return &c;
    return nullptr;
}

// Steps under the second hold: the item's row refreshed and the grants checked.
VaultResult<SyncResult<ItemAccess>> resolve_locked(OpenVault& v, const AccessListJson& list,
                                                   const std::map<IdBytes, CheckedPerson>& checked,
                                                   const std::map<IdBytes, const PersonJson*>& listed,
                                                   const std::set<IdBytes>& first_seen) {
    using Out = SyncResult<ItemAccess>;
    // The list in hand says who may write the account's own item before its entry is checked.
    if (auto noted = note_item_access(v, list, first_seen); !noted)
        return Out(std::unexpected(noted.error()));
    // Read again in this hold, because resolve_item_access ran fetch_user_keys after its first
    // one.
    auto signers = load_contacts_by_id(v);
    if (!signers) return std::unexpected(signers.error());
    // An entry that does not verify leaves the stored row as it was, and the grants below are
    // still checked against the list.
    if (auto row = verify_item_entry(list.item, *signers)) {
        auto current = vault::db::read_server_item(v, row->id);
        if (!current) return std::unexpected(current.error());
        auto applied = vault::db::read_server_item_applied(v, row->id);
        if (!applied) return std::unexpected(applied.error());
        // The row stays marked as applied only if the same version was applied before. With
        // version 7 stored and applied, a list carrying 7 keeps the mark, while one carrying 8
        // clears it, so that the new content still gets applied.
        const bool keep = *current && *applied && (*current)->version == row->version;
        if (auto s = vault::db::store_server_item(v, *row, keep); !s) return std::unexpected(s.error());
    }
    ItemAccess out;
    // Each entry stands alone: one that cannot be read or verified is skipped and the rest still
    // count. Only a database error ends the whole call.
    for (const auto& e : list.entries) {
        const auto level = parse_permission(e.permission);
        if (!level) continue;
        auto split = vault::split_wrapped_key(e.wrapped_key);
        vault::Signature signature{};
        if (!split || split->ciphertext.empty() || !copy_exact_bytes(e.signature, signature)) continue;
        auto granter = signers->signing.find(e.granted_by);
        // Without the granter's signing key the signature cannot be checked, so the grant is left
        // out.
        if (granter == signers->signing.end()) continue;
        const auto kind = parse_grantee_kind(e.grantee_type);
        if (!kind) continue;
        // Rebuilt from the received fields, in the same shape that grant_item_access signs. A
        // grant signed for key epoch 3 but listed with epoch 4 therefore fails to verify. A field
        // added on one side has to be added on the other.
        const vault::ItemAccessGrant grant{list.item.id,     {*kind, e.grantee_id}, *level,
                                           e.item_key_epoch, e.grantee_key_epoch,   e.wrapped_key,
                                           e.granted_by};
        if (!vault::verify_item_access(granter->second, grant, signature)) continue;
        if (*kind == GranteeKind::User) {
            const bool me = e.grantee_id == v.account.id;
            auto contact = vault::db::read_contact(v, e.grantee_id);
            if (!contact) return std::unexpected(contact.error());
            auto person = checked.find(e.grantee_id);
            const bool is_checked = person != checked.end();
            // A person needs a source for the address: the own account, a stored contact or a
            // checked bundle. This test also keeps the next lines from reading `person` when it is
            // the end iterator.
            if (!me && !*contact && !is_checked) continue;
            PersonGrant g;
            // The stored contact's address wins over the one in the list, which serves only people
            // this device has no contact for.
            g.email = me ? v.account.email : *contact ? (*contact)->email : person->second.email;
            // A name of nothing but white space is treated as no name.
            if (is_checked && person->second.name && !vault::trim_white_space(*person->second.name).empty())
                g.name = person->second.name;
            g.person = e.grantee_id;
            g.owner = e.owner;
            g.me = me;
            g.deleted = is_checked && person->second.deleted;
            // Trust marks come from the stored contact, not from the list, so someone without a
            // contact shows as unverified and not met. The own account always counts as met.
            g.verified = *contact && (*contact)->verified;
            g.met = me || (*contact && (*contact)->met);
            g.changed_keys = *contact && (*contact)->changed.has_value();
            g.level = *level;
            if (auto l = listed.find(e.grantee_id); l != listed.end()) g.member = l->second->member;
            out.people.push_back(std::move(g));
        } else {
            const auto* circle =
                find_circle_key(*kind == GranteeKind::Group ? list.groups : list.spaces, e.grantee_id);
            // A circle grant counts only if the list also carries the circle's key and that key's
            // own signature checks.
            if (!circle || !circle_key_checks(*kind, *circle, *signers)) continue;
            // A grant to a space gets no entry of its own; the item's owner fields below say which
            // space it is in.
            if (*kind == GranteeKind::Space) continue;
            // The grant of a system group is reported as the level for everyone, not as one more
            // group.
            if (circle->system)
                out.everyone = *level;
            else
                out.groups.push_back(GroupGrant{circle->name, circle->id, *level});
        }
    }
    if (list.item.owner.type == "space") {
        out.in_space = true;
        out.space = list.item.owner.id;
        // If the list lacks the space, `members` keeps its default while in_space and the id are
        // still set.
        if (const auto* s = find_circle_key(list.spaces, out.space)) out.members = s->members;
    }
    return Out(std::move(out));
}

}  // namespace

std::string access_path(const IdBytes& item, GranteeKind type, const IdBytes& grantee) {
    return item_path(item) + "/access/" + std::string(grantee_kind_word(type)) + "/" + uuid_text(grantee);
}

// Works in two holds of the vault with fetch_user_keys between them, so the lock is not held while
// the service is asked. The first hold checks the listed people's keys against the contacts, and
// the second, in resolve_locked, stores the item's row and checks the grants.
SyncResult<ItemAccess> resolve_item_access(vault::db::SharedVault& vault, const ServiceClient& client,
                                           std::string_view token, const AccessListJson& list) {
    std::map<IdBytes, CheckedPerson> checked;
    std::vector<CheckedPerson> order;
    std::map<IdBytes, const PersonJson*> listed;
    for (const auto& p : list.people) {
        auto c = verify_key_bundle(p);
        if (!c) continue;
        // Points into list.people, which outlives this call. Only people whose bundle verified get
        // this far, so `listed` and `checked` hold the same ids.
        listed[p.id] = &p;
        // Copied before the move below empties it: `order` keeps the list's sequence for the key
        // checks, `checked` serves lookups by id.
        order.push_back(*c);
        checked.emplace(c->id, std::move(*c));
    }
    std::set<IdBytes> first_seen;
    // The outer result carries vault errors and the inner one sync errors, so both have to be
    // tested after the hold; the other holds in this file that return a nested result work the
    // same way.
    auto trusted = vault.with_unlocked([&](OpenVault& v) -> VaultResult<SyncResult<void>> {
        for (const auto& p : order) {
            auto t = check_contact_keys(v, p);
            if (!t) return SyncResult<void>(std::unexpected(t.error()));
            // People seen for the first time are remembered, because note_item_access gets this
            // set together with the list.
            if (*t == KeyTrust::New) first_seen.insert(p.id);
        }
        return SyncResult<void>();
    });
    if (!trusted) return vault_failure(trusted.error());
    if (!*trusted) return std::unexpected(trusted->error());

    // The signers needed are those of the grants and of the group keys. Signers of space keys are
    // not asked for, as a space grant adds nothing to the result.
    std::set<IdBytes> signer_ids;
    for (const auto& e : list.entries) signer_ids.insert(e.granted_by);
    for (const auto& g : list.groups) signer_ids.insert(g.signed_by);
    if (auto f = fetch_user_keys(vault, client, token, signer_ids, &first_seen); !f)
        return std::unexpected(f.error());

    auto resolved = vault.with_unlocked(
        [&](OpenVault& v) { return resolve_locked(v, list, checked, listed, first_seen); });
    if (!resolved) return vault_failure(resolved.error());
    return std::move(*resolved);
}

SyncResult<ItemAccess> load_item_access(vault::db::SharedVault& vault, const ServiceClient& client,
                                        std::string_view token, const IdBytes& item) {
    auto list = fetch_item_access(client, token, item);
    if (!list) return std::unexpected(list.error());
    return resolve_item_access(vault, client, token, *list);
}

SyncResult<AccessListJson> put_item_access(const ServiceClient& client, std::string_view token,
                                           const AccessRequest& a) {
    // The epochs, the level and the wrapped key are all covered by the signature, so they must be
    // sent exactly as they were signed.
    JsonObject body;
    body.insert("permission", JsonValue::text(std::string(vault::share_level_word(a.level))));
    body.insert("itemKeyEpoch", JsonValue::uint(a.item_key_epoch));
    body.insert("granteeKeyEpoch", JsonValue::uint(a.grantee_key_epoch));
    body.insert("wrappedKey", base64url_encode(a.wrapped_key));
    body.insert("signature", base64url_encode(a.signature));
    auto list = request_json<AccessListJson>(client, Method::Put,
                                             access_path(a.item, a.grantee_type, a.grantee), token, &body);
    // An answer about another item is refused here; otherwise resolve_item_access would store that
    // item's row and show its grants as this one's.
    if (list && list->item.id != a.item) return std::unexpected(SyncError::invalid_response());
    return list;
}

SyncResult<std::optional<AccessListJson>> delete_item_access(const ServiceClient& client,
                                                             std::string_view token, const IdBytes& item,
                                                             GranteeKind type, const IdBytes& grantee) {
    auto value = send_request(client, Method::Delete, access_path(item, type, grantee), token);
    if (!value) return std::unexpected(value.error());
    // A successful delete may answer without an access list. That gives an empty optional, which
    // revoke_item_access treats as a reason to look further, not as a failure.
    if (!holds_entries(*value)) return std::optional<AccessListJson>();
    auto list = decode_value<AccessListJson>(*value);
    if (!list) return std::unexpected(list.error());
    if (list->item.id != item) return std::unexpected(SyncError::invalid_response());
    return std::optional<AccessListJson>(std::move(*list));
}

// The grant is built and signed in one hold of the vault, sent with the lock released, and the
// list that comes back is then resolved, so the caller sees checked grants instead of the raw
// answer.
SyncResult<ItemAccess> grant_item_access(vault::db::SharedVault& vault, const ServiceClient& client,
                                         std::string_view token, const IdBytes& item, const IdBytes& person,
                                         ShareLevel level) {
    auto built = vault.with_unlocked([&](OpenVault& v) -> VaultResult<SyncResult<AccessRequest>> {
        using Out = SyncResult<AccessRequest>;
        auto row = vault::db::read_server_item(v, vault::ItemId{item});
        if (!row) return std::unexpected(row.error());
        // Without a stored row there is no item key to wrap. The error is made here, in the form
        // of a service answer, and nothing is sent.
        if (!*row) return Out(std::unexpected(SyncError::api(409, "not_synced")));
        auto contact = vault::db::read_contact(v, person);
        if (!contact) return std::unexpected(contact.error());
        // The key to wrap for comes from the stored contact, so the person must already be one.
        if (!*contact) return Out(std::unexpected(SyncError::invalid_response()));
        // While a key change is pending, nothing is wrapped for this person; the caller gets their
        // id in the error.
        if ((*contact)->changed) return Out(std::unexpected(SyncError::keys_changed(person)));
        const auto& keyset = v.state->keyset;
        auto ring = load_space_keys(v);
        if (!ring) return Out(std::unexpected(ring.error()));
        auto key = unwrap_with_owner_key(*ring, **row);
        if (!key) return Out(std::unexpected(key.error()));
        const vault::Grantee grantee{GranteeKind::User, person};
        auto wrapped = vault::wrap_item_key(*key, item, grantee, (*contact)->identity_epoch,
                                            (*contact)->encryption_public_key);
        if (!wrapped)
            return Out(std::unexpected(SyncError::vault(vault::db::crypto_to_vault_error(wrapped.error()))));
        // The signature starts empty and is filled in next, since it covers the epochs and the
        // wrapped key set here. The contact's identity epoch is the same one the key was wrapped
        // with.
        AccessRequest a{item,       GranteeKind::User,          person,   level,
                        key->epoch, (*contact)->identity_epoch, *wrapped, {}};
        // The own account id goes in as the granter; resolve_locked looks up the signing key by
        // that id when the grant comes back in a list.
        a.signature = vault::sign_item_access(
            keyset.signing_key, vault::ItemAccessGrant{item, grantee, level, a.item_key_epoch,
                                                       a.grantee_key_epoch, a.wrapped_key, v.account.id});
        return Out(std::move(a));
    });
    if (!built) return vault_failure(built.error());
    if (!*built) return std::unexpected(built->error());
    auto list = put_item_access(client, token, **built);
    if (!list) return std::unexpected(list.error());
    return resolve_item_access(vault, client, token, *list);
}

VaultResult<void> note_revocation(OpenVault& v, const IdBytes& item, GranteeKind type, const IdBytes& grantee,
                                  std::uint64_t listed_epoch) {
    // Leaving an item oneself calls for no new key from this device, so nothing is recorded or
    // queued.
    if (type == GranteeKind::User && grantee == v.account.id) return {};
    auto row = vault::db::read_server_item(v, vault::ItemId{item});
    if (!row) return std::unexpected(row.error());
    // Kept until a re-key past this key's epoch succeeded: the service may list the grantee
    // again when it asks for that re-key.
    const std::uint64_t epoch = *row ? (*row)->item_key_epoch : listed_epoch;
    // The stored row's epoch wins over the listed one: with 4 stored, 4 is recorded whatever the
    // list said. Without a row it is the listed epoch, which revoke_item_access passes as 0 when
    // the answer had no list.
    if (auto r = vault::db::record_revocation(v, {vault::ItemId{item}, type, grantee, epoch}); !r) return r;
    // Sealed under a new key at once: only this device knows whom it took off, and the
    // account's other devices wait for the grants it signs at the next key.
    if (*row) {
        // Read first and written back unchanged, so that asking for a new key does not alter
        // whether the row counts as applied.
        auto applied = vault::db::read_server_item_applied(v, vault::ItemId{item});
        if (!applied) return std::unexpected(applied.error());
        (*row)->rekey_pending = true;
        if (auto s = vault::db::store_server_item(v, **row, *applied); !s) return s;
        // Queued as a content change although the content is the same, which puts the item among
        // the changes a push takes up.
        if (auto q = vault::db::queue_pending_change(v.connection, vault::db::PendingTarget::content({item}));
            !q)
            return q;
    }
    // The list of an item's writers is kept by person, so a group or space has no entry to forget.
    if (type != GranteeKind::User) return {};
    return vault::db::forget_item_writer(v, vault::ItemId{item}, grantee);
}

// The service goes first: if it refuses, nothing is recorded here. If it sends no list, the item
// is purged only when the account gave up its own access or a further request shows it can no
// longer reach the item.
SyncResult<ItemAccess> revoke_item_access(vault::db::SharedVault& vault, const ServiceClient& client,
                                          std::string_view token, const IdBytes& item, GranteeKind type,
                                          const IdBytes& grantee) {
    auto answer = delete_item_access(client, token, item, type, grantee);
    if (!answer) return std::unexpected(answer.error());
    auto recorded = vault.with_unlocked([&](OpenVault& v) -> VaultResult<void> {
        return note_revocation(v, item, type, grantee, *answer ? (*answer)->item.key_epoch : 0);
    });
    if (!recorded) return vault_failure(recorded.error());
    if (*answer) return resolve_item_access(vault, client, token, **answer);
    auto own = vault.with_unlocked([&](OpenVault& v) -> VaultResult<bool> {
        return type == GranteeKind::User && grantee == v.account.id;
    });
    if (!own) return vault_failure(own.error());
    // After giving up one's own access there is nothing left to ask, so the purge follows
    // directly.
    if (!*own) {
        // Someone else's grant went: the account may still hold the item. Ask once.
        auto list = fetch_item_access(client, token, item);
        if (list) return resolve_item_access(vault, client, token, *list);
        const auto& e = list.error();
        // Only 403 and 404 say that the item is out of reach. A 503 or a lost connection proves
        // nothing about access, so the error is returned and the item stays on this device.
        if (!(e.kind() == SyncError::Api && (e.status() == 403 || e.status() == 404)))
            return std::unexpected(e);
    }
    auto purged =
        vault.with_unlocked([&](OpenVault& v) { return vault::db::purge_item(v, vault::ItemId{item}); });
    if (!purged) return vault_failure(purged.error());
    return ItemAccess{};
}

}  // namespace kestrava::sync
