// Wrapping and signing circle keys for the circle requests.
#include "circle_wraps.hpp"

#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "sync_failures.hpp"

namespace kestrava::sync::detail {

namespace {

// Both values are binary and are written as base64url text to fit into JSON.
JsonObject wrap_object(const Bytes& wrapped, const vault::Signature& signature) {
    JsonObject o;
    o.insert("wrappedKey", base64url_encode(owned_bytes(wrapped)));
    o.insert("signature", base64url_encode(owned_signature(signature)));
    return o;
}

}  // namespace

// The granter is the vault's own account. The state is dereferenced unchecked, so it must be
// present when this is called.
Granter granter_of(const vault::db::OpenVault& vault) {
    return Granter{vault.account.id, vault.state->keyset.signing_key};
}

// Takes the leading bytes of a fresh random key as the id and turns them into a version 4 UUID.
SyncResult<IdBytes> new_circle_id() {
    auto random = vault::random_key();
    if (!random) return crypto_failure(random.error());
    IdBytes id{};
    std::copy_n(random->data(), id.size(), id.begin());
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
    // 10: 0xAB becomes 0x4B and 0xFF becomes 0xBF. The other bits stay random.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
    return id;
}

SyncResult<vault::EpochKey> new_circle_key(std::uint64_t epoch) {
    auto key = vault::new_epoch_key(epoch);
    if (!key) return crypto_failure(key.error());
    return std::move(*key);
}

// Two epochs are in play: group_key.epoch belongs to the key being handed out, grantee_epoch to
// the public key it is wrapped to. They must not be swapped.
SyncResult<JsonObject> wrap_group_for(const Granter& by, const vault::EpochKey& group_key,
                                      const IdBytes& group, const vault::Member& grantee,
                                      std::uint64_t grantee_epoch,
                                      const vault::PublicKey& grantee_public_key) {
    auto wrapped = vault::wrap_group_key(group_key, group, grantee, grantee_epoch, grantee_public_key);
    if (!wrapped) return crypto_failure(wrapped.error());
    // The signature is made after wrapping because it covers a digest of the wrapped bytes,
    // together with the group, the grantee, both epochs and the granter's id. The object returned
    // must carry these same bytes, and changing any of the signed values calls for a new
    // signature.
    const auto signature = vault::ed25519_sign(
        by.signing_key, vault::group_key_grant_transcript(group, group_key.epoch, grantee, grantee_epoch,
                                                          vault::wrapped_key_digest(*wrapped), by.id));
    return wrap_object(*wrapped, signature);
}

// The same steps as for a group, but the grantee is always a person, whose id, key epoch and
// encryption key come from one record and so belong together.
SyncResult<JsonObject> wrap_space_for(const Granter& by, const vault::EpochKey& space_key,
                                      const IdBytes& space, const PersonKeys& person) {
    auto wrapped =
        vault::wrap_space_key(space_key, space, person.id, person.key_epoch, person.encryption_public_key);
    if (!wrapped) return crypto_failure(wrapped.error());
    const auto signature = vault::ed25519_sign(
        by.signing_key, vault::space_key_grant_transcript(space, space_key.epoch, person.id, person.key_epoch,
                                                          vault::wrapped_key_digest(*wrapped), by.id));
    return wrap_object(*wrapped, signature);
}

// Returns only the signature, so the caller has to send the public key and epoch alongside it,
// with the values signed here. Unlike the key grants, the granter's id is not passed into this
// transcript.
JsonValue signed_group_public_key(const Granter& by, const IdBytes& group, std::uint64_t epoch,
                                  const vault::PublicKey& public_key) {
    return base64url_encode(owned_signature(
        vault::ed25519_sign(by.signing_key, vault::group_public_key_transcript(group, epoch, public_key))));
}

// Spaces have a transcript of their own, so use this one for a space key even though the arguments
// have the same types as for a group.
JsonValue signed_space_public_key(const Granter& by, const IdBytes& space, std::uint64_t epoch,
                                  const vault::PublicKey& public_key) {
    return base64url_encode(owned_signature(
        vault::ed25519_sign(by.signing_key, vault::space_public_key_transcript(space, epoch, public_key))));
}

}  // namespace kestrava::sync::detail
