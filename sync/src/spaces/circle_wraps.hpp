// The wraps that circle requests carry: a circle's private key sealed for a person or for a
// space's key, each signed by the account over its grant transcript, and a new circle's id and
// key. Pure apart from the random source; nothing here reads the vault.
#pragma once

#include <utility>

#include "kestrava/sync/client/body.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/sync/spaces/grants.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::sync::detail {

// A finished object as a member value.
inline JsonValue object_value(JsonObject o) {
    return JsonValue::object(std::move(o));
}

// Who signs: the account's id and signing key.
struct Granter {
    const IdBytes& id;
    const vault::SigningKey& signing_key;
};

// The account of an unlocked vault as the signer.
Granter granter_of(const vault::db::OpenVault& vault);

// A version-4 UUID from the random source; Vault (the random failure) when it fails.
[[nodiscard]] SyncResult<IdBytes> new_circle_id();
// A fresh circle key at the epoch; Vault (the random failure) when the source fails.
[[nodiscard]] SyncResult<vault::EpochKey> new_circle_key(std::uint64_t epoch);

// {wrappedKey, signature}: the group key for a person or a space key at `grantee_epoch`.
[[nodiscard]] SyncResult<JsonObject> wrap_group_for(const Granter& by, const vault::EpochKey& group_key,
                                                    const IdBytes& group, const vault::Member& grantee,
                                                    std::uint64_t grantee_epoch,
                                                    const vault::PublicKey& grantee_public_key);
// {wrappedKey, signature}: the space key for a person.
[[nodiscard]] SyncResult<JsonObject> wrap_space_for(const Granter& by, const vault::EpochKey& space_key,
                                                    const IdBytes& space, const PersonKeys& person);
// The signature of a new circle public key, base64url.
JsonValue signed_group_public_key(const Granter& by, const IdBytes& group, std::uint64_t epoch,
                                  const vault::PublicKey& public_key);
JsonValue signed_space_public_key(const Granter& by, const IdBytes& space, std::uint64_t epoch,
                                  const vault::PublicKey& public_key);

}  // namespace kestrava::sync::detail
