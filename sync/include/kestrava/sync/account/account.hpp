// The account record check, reauthentication before sensitive requests, and the sensitive
// account requests that follow it (removing another device, deleting the account, replacing
// the keyset). Every call blocks; the vault's lock is never held here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/sync/client/signin.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::sync {

// An account record whose keys and identity signature were checked.
struct CheckedAccount {
    IdBytes id{};
    std::string email;
    std::string locale;
    Profile profile;
    KdfRecord kdf;
    std::uint64_t keyset_version = 0;
    vault::SealedValue keyset;
    std::uint64_t identity_epoch = 0;
    vault::PublicKey encryption_public_key{};
    vault::PublicKey signing_public_key{};
};

// 32-byte public keys, a 64-byte identity signature that verifies over the identity
// transcript with the record's own signing key, a 16-byte salt and a keyset of at least the
// nonce: the checked record, else InvalidResponse.
[[nodiscard]] SyncResult<CheckedAccount> verify_account_json(const AccountJson& account);

// The local account row of a checked record on this device.
vault::db::AccountRow account_row_from_record(const CheckedAccount& account, const IdBytes& device_id);

// POST "v1/auth/challenges/reauth" {} and POST "v1/auth/reauth" {"challenge", "signature"}:
// the decoded challenge bytes signed in the reauthentication transcript with the account and
// device identifiers of `row` by `login_key`. Nothing but the service's acceptance remains.
[[nodiscard]] SyncResult<void> reauthenticate(const ServiceClient& client, std::string_view token,
                                              const vault::db::AccountRow& row,
                                              const vault::SigningKey& login_key);

// Reauthentication, then DELETE "v1/devices/{id}" on the same session.
[[nodiscard]] SyncResult<void> remove_other_device(const ServiceClient& client, std::string_view token,
                                                   const vault::db::AccountRow& row,
                                                   const vault::SigningKey& login_key,
                                                   const IdBytes& device_id);

// Reauthentication, then DELETE "v1/account"; the answer is dropped.
[[nodiscard]] SyncResult<void> delete_account(const ServiceClient& client, std::string_view token,
                                              const vault::db::AccountRow& row,
                                              const vault::SigningKey& login_key);

// What a master-password change uploads.
struct NewKeyset {
    Bytes sealed_keyset;  // nonce, then ciphertext
    std::uint64_t keyset_version = 0;
    vault::PublicKey login_public_key{};
    vault::Signature login_key_signature{};
    KdfRecord kdf;
};

// Reauthentication, then PUT "v1/account/keyset" {"kdf", "keysetVersion", "keyset",
// "loginPublicKey", "loginKeySignature"}. The answer must be a valid account record that
// echoes the version, the keyset byte for byte and the key-derivation record sent (the caller
// rewrites the local account row from it): InvalidResponse otherwise.
[[nodiscard]] SyncResult<CheckedAccount> upload_keyset(const ServiceClient& client, std::string_view token,
                                                       const vault::db::AccountRow& row,
                                                       const vault::SigningKey& login_key,
                                                       const NewKeyset& keyset);

}  // namespace kestrava::sync
