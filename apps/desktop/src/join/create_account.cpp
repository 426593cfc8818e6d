// Account creation.
#include "join/create_account.hpp"

#include <cstdio>

#include "account/device_identity.hpp"
#include "join/join_support.hpp"
#include "join/local_account.hpp"
#include "join/pending_join.hpp"
#include "keepers/starter_items.hpp"
#include "kestrava/sync/account/account.hpp"
#include "kestrava/sync/recovery/recovery.hpp"
#include "kestrava/vault/account/identity.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/strength/strength.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::join {
namespace {

// Sealing, login key transcript and the echo check all use this number. complete_recovery adds one
// to the account's version, so an account still at 1 goes to 2.
constexpr std::uint64_t kFirstKeysetVersion = 1;

// Wraps a local failure as a sync error, so that it passes through the same mapping as a refused
// request and callers handle one kind of error.
account::CallError vault_as_answer(vault::VaultError error) {
    return account::map_sync_error(sync::SyncError::vault(std::move(error)));
}

// The answer repeats exactly the account that was sent.
bool echoes(const sync::CheckedAccount& record, const NewAccountKeys& made,
            const vault::SealedValue& sealed) {
    // The public keys are worked out again from the private ones that were made here. `sealed`
    // must be the very value that was sent and not a second sealing of the same keyset, because
    // nonce and ciphertext are compared byte by byte.
    return record.id == made.account_id && record.keyset_version == kFirstKeysetVersion &&
           record.kdf == made.kdf &&
           same_bytes(record.encryption_public_key, vault::x25519_public_key(made.keyset.encryption_key)) &&
           same_bytes(record.signing_public_key, made.keyset.signing_key.public_key()) &&
           same_bytes(record.keyset.nonce, sealed.nonce) &&
           same_bytes(record.keyset.ciphertext, sealed.ciphertext);
}

}  // namespace

// Trims both texts the same way create_account does, so what was checked here is what the sign-up
// sends. Success of the call is the whole result; the content of the answer is not read.
account::CallResult<void> check_email_code(account::AccountState& state, std::string_view email,
                                           std::string_view code) {
    if (!state.service.client)
        return std::unexpected(account::map_sync_error(sync::SyncError::network("no service is configured")));
    sync::JsonObject body;
    body.insert("email", sync::JsonValue::text(std::string(vault::trim_white_space(email))));
    body.insert("code", sync::JsonValue::text(std::string(vault::trim_white_space(code))));
    auto answer = sync::post_unauthenticated_any(*state.service.client, "v1/auth/email-codes/check", body);
    if (!answer) return std::unexpected(account::map_sync_error(answer.error()));
    return {};
}

// Order matters: the account id, account key and salt all go into the password derivation, so they
// must have their final values first. A failing random source ends the function before the
// password is used.
std::expected<NewAccountKeys, vault::VaultError> derive_new_account_keys(vault::SecretString password,
                                                                         const vault::KdfParams& params) {
    NewAccountKeys out;
    if (!vault::try_random_bytes(out.account_id.data(), out.account_id.size())) {
        return std::unexpected(vault::VaultError::Random);
    }
    // Marks the random bytes as a version 4 UUID: the high half of byte 6 becomes 4 and the top
    // two bits of byte 8 become 10. For example 0xB7 turns into 0x47 and 0xD2 into 0x92; the other
    // bits stay random.
    out.account_id[6] = static_cast<std::uint8_t>((out.account_id[6] & 0x0F) | 0x40);
    out.account_id[8] = static_cast<std::uint8_t>((out.account_id[8] & 0x3F) | 0x80);
    if (!vault::try_random_bytes(out.account_key.data(), out.account_key.size()) ||
        !vault::try_random_bytes(out.kdf.salt.data(), out.kdf.salt.size())) {
        return std::unexpected(vault::VaultError::Random);
    }
    out.kdf.params = params;
    auto keys = vault::unlock_with_master_password(password.view(), out.account_key, out.account_id,
                                                   out.kdf.salt, params);
    // Done before the result is checked, so a failed derivation wipes the password as well.
    password.clear();
    if (!keys) return std::unexpected(vault::db::crypto_to_vault_error(keys.error()));
    out.keys = std::move(*keys);
    // The keyset does not depend on the password or the account key. That is what lets a recovery
    // keep it and merely seal it again under new keys.
    auto keyset = vault::generate_keyset();
    if (!keyset) return std::unexpected(vault::db::crypto_to_vault_error(keyset.error()));
    out.keyset = std::move(*keyset);
    return out;
}

// Returns nothing on purpose of its callers' flow: by the time create_account gets here the
// account is installed, so a failed save is written to standard error and the sign-up still
// succeeds.
void save_starter_items(vault::db::OpenVault& opened, std::string_view email,
                        const vault::AccountKey& account_key, const vault::RecoveryCode& recovery_code,
                        bool english) {
    const auto items = keepers::make_starter_items(email, account_key, recovery_code, english);
    if (auto saved = vault::db::save_items(opened, items, std::nullopt); !saved) {
        std::fprintf(stderr, "kestrava: could not save the account's own items: %s\n",
                     vault::vault_error_message(saved.error()).c_str());
    }
}

// Makes all keys locally, keeps a sealed copy, sends the sign-up, then compares the answer with
// what was sent before installing the vault. From the moment the copy is kept, a failure leaves it
// behind for the next call until the install has succeeded.
account::CallResult<vault::db::OpenVault> create_account(account::AccountState& state,
                                                         vault::SecretString password,
                                                         std::string_view typed_email,
                                                         std::string_view typed_code, bool english) {
    if (vault::rate_password(password.view()).reason != vault::WeakReason::None) {
        return std::unexpected(account::CallError::weak_password());
    }
    // Comes before the kept sign-up is looked at, so neither route goes on when something already
    // occupies the vault's path.
    if (path_taken(state.vault_path)) return std::unexpected(account::CallError::internal());
    // A sign-up the service may already hold goes first: its keys are the account's.
    if (auto kept = kept_pending_join(state.device_secrets);
        kept && kept->kind == PendingJoin::Kind::SignUp) {
        // An empty answer means the kept sign-up gave no vault, and a new one is started. A kept
        // recovery is not touched here, since the kind is checked first.
        auto finished = finish_pending_join(state);
        if (!finished) return std::unexpected(finished.error());
        if (*finished) return std::move((*finished)->vault);
    }
    if (!state.service.client)
        return std::unexpected(account::map_sync_error(sync::SyncError::network("no service is configured")));
    const sync::ServiceClient client = *state.service.client;

    // The derivation is slow by design and runs on the blocking pool. The lambda captures by
    // reference and moves the password out, leaving the clear below to wipe it if the lambda never
    // ran.
    auto made = account::on_blocking_pool([&]() -> account::CallResult<NewAccountKeys> {
        auto keys = derive_new_account_keys(std::move(password), state.service.new_kdf);
        if (!keys) return std::unexpected(vault_as_answer(keys.error()));
        return std::move(*keys);
    });
    password.clear();
    if (!made) return std::unexpected(made.error());

    auto device = account::new_device_identity();
    if (!device) return std::unexpected(device.error());
    const std::string email(vault::trim_white_space(typed_email));
    const std::string code(vault::trim_white_space(typed_code));

    // Kept as a value besides the joined blob that is sent, because echoes() needs its nonce and
    // ciphertext separately.
    auto sealed = vault::seal_keyset(made->keyset, made->keys.account_unlock_key, made->account_id,
                                     kFirstKeysetVersion);
    if (!sealed) return std::unexpected(vault_as_answer(vault::db::crypto_to_vault_error(sealed.error())));
    // Seals the same keyset a second time for the recovery code. This copy goes by the identity
    // epoch, the other by the keyset version, as in complete_recovery.
    auto recovery = sync::make_recovery_material(made->keyset, made->account_id, vault::kFirstIdentityEpoch);
    if (!recovery) return std::unexpected(vault_as_answer(recovery.error()));
    const vault::PublicKey login_public = made->keys.login_key.public_key();
    // Ties the login key to this account and keyset version, so the signature does not carry over
    // to another account or a later version.
    const auto login_signature =
        vault::ed25519_sign(made->keys.login_key,
                            vault::login_key_transcript(made->account_id, kFirstKeysetVersion, login_public));
    const vault::Bytes sealed_blob = vault::join_blob(*sealed);
    const auto identity_signature = vault::sign_identity(made->keyset, made->account_id);
    const vault::PublicKey device_public = device->key.public_key();

    sync::JsonObject body;
    body.insert("email", sync::JsonValue::text(email));
    body.insert("code", sync::JsonValue::text(code));
    body.insert("locale", sync::JsonValue::text(english ? "en" : "pt-BR"));
    body.insert("accountId", sync::uuid_value(made->account_id));
    body.insert("kdf", sync::JsonValue::object(sync::build_kdf_json(made->kdf)));
    body.insert("loginPublicKey", sync::base64url_encode(login_public));
    body.insert("loginKeySignature", sync::base64url_encode(login_signature));
    body.insert("keyset", sync::base64url_encode(sealed_blob));
    body.insert("encryptionPublicKey",
                sync::base64url_encode(vault::x25519_public_key(made->keyset.encryption_key)));
    body.insert("signingPublicKey", sync::base64url_encode(made->keyset.signing_key.public_key()));
    body.insert("identitySignature", sync::base64url_encode(identity_signature));
    // Just the public half of the device key is sent; the private half stays in `device`, for the
    // kept copy and for the install.
    body.insert("device", sync::JsonValue::object(
                              sync::build_device_json(device->id, device->name, account::kDevicePlatform,
                                                      device_public, state.service.system_version)));
    body.insert("recovery",
                sync::JsonValue::object(sync::build_keyset_json(
                    recovery->recovery_login_public_key, recovery->sealed_keyset, recovery->signature)));
    PendingJoin pending;
    pending.kind = PendingJoin::Kind::SignUp;
    pending.email = email;
    pending.account_id = made->account_id;
    pending.device = *device;
    pending.account_key = made->account_key;
    pending.account_unlock_key = made->keys.account_unlock_key;
    pending.recovery_code = recovery->secret;
    pending.english = english;
    // The request is kept word for word, from the same body that is posted below. Anything added
    // to the body after this line would be missing from the kept copy.
    pending.request = sync::write_json(body);
    // Must succeed before the request goes out. Otherwise the service could take an account whose
    // keys are lost when the program stops before the install.
    if (!keep_pending_join(state.device_secrets, pending))
        return std::unexpected(account::CallError::device_keys());
    auto answer = sync::post_unauthenticated<sync::SignedInJson>(client, "v1/account", body);
    if (!answer) {
        // The answer may be lost after the service took the account.
        auto finished = finish_after_failed_request(state, answer.error());
        if (!finished) return std::unexpected(finished.error());
        if (*finished) return std::move((*finished)->vault);
        // Reached when the kept sign-up produced no vault: the error shown is that of the first
        // request.
        return std::unexpected(account::map_sync_error(answer.error()));
    }

    auto record = sync::verify_account_json(answer->account);
    // A record that differs is never installed. The kept copy is not forgotten on this path, so
    // the next call begins with it.
    if (!record || !echoes(*record, *made, *sealed)) {
        return std::unexpected(account::map_sync_error(sync::SyncError::invalid_response()));
    }

    const JoinedAccount joined =
        joined_from_record(*record, answer->session, device->id, made->keys.account_unlock_key,
                           made->account_key, recovery->secret);
    auto opened = install_local_account(state, joined, device->key);
    if (!opened) return std::unexpected(opened.error());
    // Not before the install: until the vault is on disk, the kept copy is what still holds the
    // keys if the program stops.
    forget_pending_join(state.device_secrets);
    save_starter_items(*opened, email, made->account_key, recovery->secret, english);
    return std::move(*opened);
}

}  // namespace kestrava::join
