// Signing in to an existing account.
#include "join/sign_in.hpp"

#include "account/device_identity.hpp"
#include "account/joining_device.hpp"
#include "join/join_support.hpp"
#include "join/local_account.hpp"
#include "join/pending_join.hpp"
#include "keepers/spare_key_field.hpp"
#include "kestrava/sync/client/signin.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::join {

// The comparisons that need no secret run first, so the keyset is opened only for a record that
// verified and matches the pre-login. All the failures give the same error, so a caller cannot
// tell which check refused the record.
sync::SyncResult<sync::CheckedAccount> check_joined_record(const sync::AccountJson& record,
                                                           const vault::IdBytes& account_id,
                                                           const sync::KdfRecord& kdf,
                                                           const vault::Key& unlock_key) {
    // The derivation is compared as well as the id: the unlock key came out of `kdf`, so a record
    // naming another salt or other parameters would not lead back to the key in hand.
    auto checked = sync::verify_account_json(record);
    if (!checked || checked->id != account_id || !(checked->kdf == kdf)) {
        return std::unexpected(sync::SyncError::invalid_response());
    }
    auto keyset = vault::open_keyset(checked->keyset, unlock_key, checked->id, checked->keyset_version);
    if (!keyset) return std::unexpected(sync::SyncError::invalid_response());
    // Opening shows only that the unlock key fits the keyset. This ties the private keys inside to
    // the public keys the record states. The result goes into a bool first so that the opened
    // secrets are wiped on both paths, before either return.
    const bool same = keyset_has_keys(*keyset, checked->encryption_public_key, checked->signing_public_key);
    vault::zero_keyset_secrets(*keyset);
    if (!same) return std::unexpected(sync::SyncError::invalid_response());
    return std::move(*checked);
}

// Reads the file's plain part first and opens the sealed part only when that names a sign-up, so a
// kept recovery or an empty folder never gets as far as the sealed keys.
std::optional<KeptSignUp> kept_sign_up(account::AccountState& state) {
    const auto data_dir = state.vault_path.parent_path();
    // An empty optional also compares unequal to SignUp, so "nothing kept" and "a recovery is
    // kept" both leave here.
    if (kept_join_kind(data_dir) != PendingJoin::Kind::SignUp) return std::nullopt;
    auto kept = kept_pending_join(state.device_secrets);
    // A sign-up that does not open is still reported, with both codes empty, because sign_in has
    // to know of it to stop for the person's choice. An e-mail that does not read becomes an empty
    // string.
    if (!kept || kept->kind != PendingJoin::Kind::SignUp)
        return KeptSignUp{kept_join_email(data_dir).value_or(std::string()), {}, {}};
    return KeptSignUp{kept->email, vault::format_secret_key(kept->account_key, vault::kAccountKeyPrefix),
                      vault::format_secret_key(kept->recovery_code, vault::kRecoveryCodePrefix)};
}

// The order matters: the pre-login gives the account id, salt and parameters the derivation needs,
// the derivation gives the key that signs the challenge and the key that checks the answer, and
// only a checked answer is installed. What was kept on disk for an unfinished join is dropped
// after the install, not before.
account::CallResult<vault::db::OpenVault> sign_in(account::AccountState& state, std::string_view typed_email,
                                                  vault::SecretString password,
                                                  const vault::AccountKey& account_key,
                                                  bool give_up_kept_sign_up) {
    if (path_taken(state.vault_path)) return std::unexpected(account::CallError::internal());
    const auto data_dir = state.vault_path.parent_path();
    // Read once here and used again after the install, where it decides whether a kept sign-up is
    // to be forgotten.
    const bool sign_up_kept = kept_join_kind(data_dir) == PendingJoin::Kind::SignUp;
    if (sign_up_kept && !give_up_kept_sign_up) {
        // A sign-up that can no longer be found at this second read is treated like one of another
        // e-mail: the sign-in stops rather than going on in doubt.
        const auto kept = kept_sign_up(state);
        // Another e-mail's account would be lost with its only keys: the person chooses first.
        if (!kept || !keepers::same_email(kept->email, vault::trim_white_space(typed_email)))
            return std::unexpected(account::CallError::of_code(std::string(kKeptSignUpCode)));
    }
    if (!state.service.client)
        return std::unexpected(account::map_sync_error(sync::SyncError::network("no service is configured")));
    // A copy, so every request of this sign-in goes through the same client even if the state's
    // client is replaced while a call blocks.
    const sync::ServiceClient client = *state.service.client;
    const std::string email(vault::trim_white_space(typed_email));
    // A sign-in cut short after the service registered its device left that device on the
    // account: this one presents it again rather than a second one.
    const account::JoiningDeviceStore joining = account::joining_device_store(state.device_secrets);
    // Looked up by e-mail, so a device kept for one address is not presented for another. `reused`
    // also permits the single retry further down.
    auto kept = account::kept_joining_device(joining, email);
    const bool reused = kept.has_value();
    auto device = reused ? std::expected<account::DeviceIdentity, account::CallError>(std::move(*kept))
                         : account::new_device_identity();
    if (!device) return std::unexpected(device.error());

    auto prelogin = sync::fetch_prelogin(client, email);
    if (!prelogin) return std::unexpected(account::map_sync_error(prelogin.error()));
    // The service names the derivation parameters, so they are checked before the password goes
    // through them: a weak derivation would make the password cheaper to guess from what it
    // yields. Each figure has to reach the configured minimum by itself. With a minimum of 65536
    // KiB, 3 iterations and parallelism 4, an answer of 131072 KiB with 2 iterations is refused
    // despite its extra memory; equal figures pass.
    if (!vault::meets_service_minimum(prelogin->kdf.params) ||
        prelogin->kdf.params.memory_kib < state.service.min_kdf.memory_kib ||
        prelogin->kdf.params.iterations < state.service.min_kdf.iterations ||
        prelogin->kdf.params.parallelism < state.service.min_kdf.parallelism) {
        return std::unexpected(account::map_sync_error(sync::SyncError::weak_kdf()));
    }

    // The lambda holds references to this function's locals, so the call has to be over before
    // they go; the result is needed at once anyway.
    auto keys = account::on_blocking_pool([&]() -> account::CallResult<vault::MasterKeys> {
        auto derived = vault::unlock_with_master_password(password.view(), account_key, prelogin->account_id,
                                                          prelogin->kdf.salt, prelogin->kdf.params);
        // Cleared before the result is looked at, so a failed derivation wipes the password too.
        password.clear();
        if (!derived) {
            return std::unexpected(account::map_sync_error(
                sync::SyncError::vault(vault::db::crypto_to_vault_error(derived.error()))));
        }
        return std::move(*derived);
    });
    // Covers a call that returns an error without having run the lambda. Clearing an already
    // cleared password changes nothing.
    password.clear();
    if (!keys) return std::unexpected(keys.error());

    // Takes the device as a parameter because it may run twice. Each run asks for its own
    // challenge, since the proof covers the device's id and public key and a signature made for
    // one device does not fit another.
    const auto log_in = [&](const account::DeviceIdentity& with) -> sync::SyncResult<sync::SignedInJson> {
        // Kept before the service hears of it; a failure to keep only loses that safeguard.
        (void)account::keep_joining_device(joining, email, with);
        sync::JsonObject ask;
        ask.insert("purpose", sync::JsonValue::text("login"));
        ask.insert("email", sync::JsonValue::text(email));
        auto challenge = sync::post_unauthenticated<sync::ChallengeJson>(client, "v1/auth/challenges", ask);
        if (!challenge) return std::unexpected(std::move(challenge.error()));
        const vault::PublicKey device_public = with.key.public_key();
        // The password never goes out, only this signature. The challenge, device id and public
        // key signed here have to be the same values as those put in the body below, or the proof
        // would not match the request.
        const auto proof = vault::ed25519_sign(
            keys->login_key, vault::login_proof_transcript(bytes_text(challenge->challenge),
                                                           prelogin->account_id, with.id, device_public));
        sync::JsonObject login;
        login.insert("email", sync::JsonValue::text(email));
        login.insert("challenge", sync::base64url_encode(challenge->challenge));
        login.insert("device", sync::JsonValue::object(
                                   sync::build_device_json(with.id, with.name, account::kDevicePlatform,
                                                           device_public, state.service.system_version)));
        login.insert("signature", sync::base64url_encode(proof));
        return sync::post_unauthenticated<sync::SignedInJson>(client, "v1/auth/login", login);
    };
    auto signed_in = log_in(*device);
    // The kept device was removed from the account meanwhile, or belongs to another account now:
    // a fresh one signs in instead.
    if (!signed_in && reused &&
        (signed_in.error().is_api(401, "device_revoked") ||
         signed_in.error().is_api(409, "already_exists"))) {
        // Dropped before a new identity is made, so the next attempt does not present the refused
        // device again even if making one fails here. The keys derived above serve both log-ins,
        // so the wiped password is not needed. A fresh device that is refused gets no further try.
        account::forget_joining_device(joining);
        device = account::new_device_identity();
        if (!device) return std::unexpected(device.error());
        signed_in = log_in(*device);
    }
    if (!signed_in) return std::unexpected(account::map_sync_error(signed_in.error()));

    auto record = check_joined_record(signed_in->account, prelogin->account_id, prelogin->kdf,
                                      keys->account_unlock_key);
    if (!record) return std::unexpected(account::map_sync_error(record.error()));

    // Reads `device` after the possible retry, so the id and the key installed belong to the
    // device that logged in, not to the one it replaced.
    const JoinedAccount joined = joined_from_record(*record, signed_in->session, device->id,
                                                    keys->account_unlock_key, account_key, std::nullopt);
    // A failed install leaves both the joining device and a kept sign-up in place: the next
    // attempt can present the same device again, and the sign-up's keys are not lost for an
    // account that never arrived here.
    auto installed = install_local_account(state, joined, device->key);
    if (installed) {
        account::forget_joining_device(joining);
        if (sign_up_kept) forget_pending_join(state.device_secrets);
    }
    return installed;
}

}  // namespace kestrava::join
