// Making key grants for space keys, built-in group keys and item keys.
#include "kestrava/sync/spaces/grants.hpp"

#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/sharing/trust.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/sync/spaces/refusals.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "sync_failures.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;

namespace {

using detail::crypto_failure;

// Seals space, group and item keys for people and groups, and signs each grant with the account's
// key. The makers follow one path: find the key, settle the recipient's public key and epoch,
// wrap, sign a statement that covers the wrapped key, and write both to JSON through put_wrap.
// Wrapping must come before signing, because the signature covers the wrapped result.
// trusted_keys_of is where a person's keys come from, and it refuses a contact whose keys have
// changed.
void put_wrap(JsonObject& o, const Bytes& wrapped, const vault::Signature& signature) {
    o.insert("wrappedKey", base64url_encode(owned_bytes(wrapped)));
    o.insert("signature", base64url_encode(owned_signature(signature)));
}

}  // namespace

// Copies the span, so the result stays valid after the source buffer is gone.
Bytes owned_bytes(std::span<const std::uint8_t> bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

vault::Signature owned_signature(const vault::Signature& signature) {
    return signature;
}

// Plain members are left out, as is the one person named. With owner A, admins B and C and member
// D, leaving out B gives A and C, in the order of the list.
std::vector<IdBytes> rotation_recipients(const std::vector<SpaceMemberEntry>& members,
                                         const IdBytes& leave_out) {
    std::vector<IdBytes> out;
    for (const auto& m : members)
        if (m.role != SpaceRole::Member && m.id != leave_out) out.push_back(m.id);
    return out;
}

// The account has its own key at hand, so no contact is read for it and the epoch is the one the
// caller passes. For anyone else the epoch comes from the contact, and own_key_epoch plays no
// part. An unknown person is an error, not an empty result.
SyncResult<PersonKeys> trusted_keys_of(OpenVault& vault, std::uint64_t own_key_epoch, const IdBytes& person) {
    if (person == vault.account.id)
        return PersonKeys{vault.account.encryption_public_key, person, own_key_epoch};
    auto contact = vault::db::read_contact(vault, person);
    if (!contact) return std::unexpected(SyncError::vault(std::move(contact.error())));
    if (!*contact) return std::unexpected(SyncError::invalid_response());
    if ((*contact)->changed) return std::unexpected(SyncError::keys_changed(person));
    return PersonKeys{(*contact)->encryption_public_key, person, (*contact)->identity_epoch};
}

// For grants made without the user asking. A known contact the account has not met gives an empty
// optional, which tells the caller to pass over that person, while a missing contact or changed
// keys is still an error.
SyncResult<std::optional<PersonKeys>> automatic_keys_of(OpenVault& vault, std::uint64_t own_key_epoch,
                                                        const IdBytes& person) {
    if (person != vault.account.id) {
        auto contact = vault::db::read_contact(vault, person);
        if (!contact) return std::unexpected(SyncError::vault(std::move(contact.error())));
        // Asked before the check for changed keys, so an unmet contact whose keys have changed is
        // passed over too and does not stop the caller with keys_changed.
        if (*contact && !(*contact)->met) return std::optional<PersonKeys>();
    }
    auto keys = trusted_keys_of(vault, own_key_epoch, person);
    if (!keys) return std::unexpected(std::move(keys.error()));
    return std::optional<PersonKeys>(*keys);
}

// Writes to the vault as well as making the grant, so it is only for a grant the user asked for.
// The account must hold the space's key itself, otherwise the answer is forbidden.
SyncResult<JsonObject> grant_space_key(OpenVault& vault, std::uint64_t own_key_epoch, const IdBytes& space,
                                       const IdBytes& person) {
    auto ring = load_space_keys(vault);
    if (!ring) return std::unexpected(std::move(ring.error()));
    const vault::EpochKey* key = find_space_key(*ring, space);
    if (!key) return std::unexpected(forbidden_error());
    // Comes before the notes below, so that a person who is unknown or has changed keys is not
    // noted as met.
    auto to = trusted_keys_of(vault, own_key_epoch, person);
    if (!to) return std::unexpected(std::move(to.error()));
    // Only the user gives a space's key to a person: the account has met them now, and has them
    // in the space again if it once took them out.
    if (auto met = note_met(vault, person); !met) return std::unexpected(std::move(met.error()));
    if (auto back = note_removed(vault, person, space, false); !back)
        return std::unexpected(std::move(back.error()));
    if (auto given = note_space_key_given(vault, person, space, true); !given)
        return std::unexpected(std::move(given.error()));
    auto wrapped = vault::wrap_space_key(*key, space, to->id, to->key_epoch, to->encryption_public_key);
    if (!wrapped) return crypto_failure(wrapped.error());
    // The statement names the space, both key epochs, the recipient and the account, and holds a
    // digest of the wrapped key, so the signature cannot be carried over to another person or
    // another wrap.
    const auto signature = vault::ed25519_sign(
        ring->signing_key(),
        vault::space_key_grant_transcript(space, key->epoch, to->id, to->key_epoch,
                                          vault::wrapped_key_digest(*wrapped), ring->account_id()));
    JsonObject o;
    o.insert("keyEpoch", JsonValue::uint(key->epoch));
    put_wrap(o, *wrapped, signature);
    return o;
}

// The grant is an extra to a larger request, so every failure, a vault error included, gives
// nullopt and the request can go on without it. The account itself gets none.
std::optional<JsonObject> grant_built_in_group_key(OpenVault& vault, std::uint64_t own_key_epoch,
                                                   const IdBytes& space, const CheckedPerson& person) {
    if (person.id == vault.account.id) return std::nullopt;
    // Must come before trusted_keys_of, which reads the person's keys from the stored contact and
    // not from the CheckedPerson passed in.
    auto trust = check_contact_keys(vault, person);
    if (!trust || *trust == KeyTrust::Changed) return std::nullopt;
    auto group = find_system_group(vault, space);
    if (!group || !*group) return std::nullopt;
    auto ring = load_space_keys(vault);
    if (!ring) return std::nullopt;
    const vault::EpochKey* key = find_group_key(*ring, (*group)->id);
    if (!key) return std::nullopt;
    auto to = trusted_keys_of(vault, own_key_epoch, person.id);
    if (!to) return std::nullopt;
    const vault::Member grantee{vault::MemberKind::User, to->id};
    auto wrapped =
        vault::wrap_group_key(*key, (*group)->id, grantee, to->key_epoch, to->encryption_public_key);
    if (!wrapped) return std::nullopt;
    const auto signature = vault::ed25519_sign(
        ring->signing_key(),
        vault::group_key_grant_transcript((*group)->id, key->epoch, grantee, to->key_epoch,
                                          vault::wrapped_key_digest(*wrapped), ring->account_id()));
    JsonObject o;
    o.insert("keyEpoch", JsonValue::uint(key->epoch));
    o.insert("granteeKeyEpoch", JsonValue::uint(to->key_epoch));
    put_wrap(o, *wrapped, signature);
    return o;
}

// All or nothing: the first entry that fails ends the call and drops the grants made so far. The
// result keeps the order of the entries, and an empty list gives an empty result.
SyncResult<std::vector<JsonObject>> regrant_item_keys(OpenVault& vault, const CircleKeys& ring,
                                                      const std::vector<ListedItemJson>& entries,
                                                      const vault::Grantee& grantee,
                                                      std::uint64_t grantee_key_epoch,
                                                      const vault::PublicKey& grantee_public_key,
                                                      std::optional<vault::ShareLevel> level_override) {
    std::vector<JsonObject> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        auto row = vault::db::read_server_item(vault, vault::ItemId{entry.item_id});
        if (!row) return std::unexpected(SyncError::vault(std::move(row.error())));
        if (!*row) return std::unexpected(SyncError::invalid_response());
        auto key = unwrap_with_owner_key(ring, **row);
        if (!key) return std::unexpected(std::move(key.error()));
        // The key was opened from the local row, so it must be the one the listing means. With the
        // row at epoch 3 and the entry at 4, the grant would seal an outdated key, so the stale
        // key error is returned.
        if ((*row)->item_key_epoch != entry.key_epoch) return std::unexpected(stale_key_error());
        // The override wins over the entry's own permission. With neither, or with a word that
        // does not parse, the call fails, because the level is part of what is signed and must not
        // be guessed.
        std::optional<vault::ShareLevel> level = level_override;
        if (!level && entry.permission) level = parse_permission(*entry.permission);
        if (!level) return std::unexpected(SyncError::invalid_response());
        auto wrapped =
            vault::wrap_item_key(*key, entry.item_id, grantee, grantee_key_epoch, grantee_public_key);
        if (!wrapped) return crypto_failure(wrapped.error());
        const auto signature = vault::sign_item_access(
            ring.signing_key(), vault::ItemAccessGrant{entry.item_id, grantee, *level, key->epoch,
                                                       grantee_key_epoch, *wrapped, ring.account_id()});
        JsonObject o;
        o.insert("itemId", uuid_value(entry.item_id));
        o.insert("itemKeyEpoch", JsonValue::uint(key->epoch));
        put_wrap(o, *wrapped, signature);
        out.push_back(std::move(o));
    }
    return out;
}

// Needs no vault: the caller brings the opened item key, the signing key and the group's public
// key. The level is fixed at View. The JSON leaves out the item's id, its key epoch and the level,
// though the signature covers them, so the caller's request has to agree with those values.
SyncResult<JsonObject> grant_item_to_group(const vault::ItemKey& item_key, const IdBytes& item_id,
                                           const IdBytes& granter_id, const vault::SigningKey& signing_key,
                                           const GroupTarget& group) {
    const vault::Grantee grantee{vault::GranteeKind::Group, group.id};
    auto wrapped = vault::wrap_item_key(item_key, item_id, grantee, group.key_epoch, group.public_key);
    if (!wrapped) return crypto_failure(wrapped.error());
    const auto signature = vault::sign_item_access(
        signing_key, vault::ItemAccessGrant{item_id, grantee, vault::ShareLevel::View, item_key.epoch,
                                            group.key_epoch, *wrapped, granter_id});
    JsonObject o;
    o.insert("granteeKeyEpoch", JsonValue::uint(group.key_epoch));
    put_wrap(o, *wrapped, signature);
    return o;
}

}  // namespace kestrava::sync
