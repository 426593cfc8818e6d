// Completing and finishing an account recovery; the key-store check; quick-unlock opening;
// signing out.
#include "join/complete_recovery.hpp"

#include <cstdio>
#include <limits>
#include <mutex>

#include "join/join_support.hpp"
#include "join/pending_join.hpp"
#include "join/stored_recovery.hpp"
#include "keepers/starter_items.hpp"
#include "kestrava/sync/account/account.hpp"
#include "kestrava/sync/client/account_calls.hpp"
#include "kestrava/sync/recovery/recovery.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/account/recovery.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/strength/strength.hpp"
#include "kestrava/vault/transcript/transcript.hpp"
#include "locked/quick_unlock.hpp"

namespace kestrava::join {

// The answer of "v1/account/recovery/keyset".
struct RecoveryKeysetJson {
    sync::AccountJson account;
    // The account's keyset sealed under the recovery key, as one blob that split_blob takes apart.
    // It is a second sealing of the same keys, apart from the one inside `account`, which the
    // account unlock key opens.
    vault::Bytes recovery_keyset;
};

// Stays in the namespace of its struct and outside the unnamed one, so that an unqualified
// read_json call from a template elsewhere can find it by argument-dependent lookup.
[[nodiscard]] sync::wire::Read read_json(sync::wire::JsonReader& r, RecoveryKeysetJson& o) {
    return sync::wire::read_fields(
        r, o, sync::wire::required("account", &RecoveryKeysetJson::account),
        sync::wire::required("recoveryKeyset", &RecoveryKeysetJson::recovery_keyset));
}

namespace {

// The content does not matter: check_device_key_store drops the sealed result and looks only at
// whether sealing worked.
constexpr std::uint8_t kKeyStoreProbe[] = {'k', 'e', 's', 't', 'r', 'a', 'v', 'a'};

// An account record that fails verification, a blob that does not open and an echo that differs
// all end in this one error, so callers cannot tell from it which check failed.
sync::SyncError invalid() {
    return sync::SyncError::invalid_response();
}

// The part both recovery requests share. The challenge goes back beside the signature made over
// it; the keyset request sends just this, and the completion adds the new keys to it.
sync::JsonObject proof_body(std::string_view email, const vault::Bytes& challenge,
                            const vault::Signature& signature) {
    sync::JsonObject body;
    body.insert("email", sync::JsonValue::text(std::string(email)));
    body.insert("challenge", sync::base64url_encode(challenge));
    body.insert("signature", sync::base64url_encode(signature));
    return body;
}

// Wipes the opened keyset whatever happens after it was opened.
struct KeysetWipe {
    // A reference, so the guard has to be declared after the keyset it wipes: locals are destroyed
    // in reverse order, and the wipe then runs while the keyset still exists.
    vault::Keyset& keyset;
    ~KeysetWipe() { vault::zero_keyset_secrets(keyset); }
};

}  // namespace

sync::SyncResult<JoinedAccount> complete_recovery(const sync::ServiceClient& client, std::string_view email,
                                                  const vault::RecoveryCode& recovery_code,
                                                  vault::SecretString new_password,
                                                  const account::DeviceIdentity& device,
                                                  const std::optional<std::string>& os_version,
                                                  const BeforeCompletion& before) {
    // The recovery code yields two keys here: recovery_login_key signs both proofs, and
    // recovery_key opens the sealed keyset. The account id and kdf of this answer are what the
    // later answers are compared with.
    auto pre = sync::recovery_prelogin(client, email, recovery_code);
    if (!pre) return std::unexpected(pre.error());
    const vault::IdBytes account_id = pre->account_id;

    auto first = sync::fetch_challenge(client, email);
    if (!first) return std::unexpected(first.error());
    // The step is part of the signed transcript, so a proof made for Keyset does not verify as one
    // for Complete, even over the same challenge.
    const auto keyset_proof = vault::ed25519_sign(
        pre->keys.recovery_login_key,
        vault::recovery_proof_transcript(bytes_text(*first), account_id, vault::RecoveryStep::Keyset));
    auto fetched = sync::post_unauthenticated<RecoveryKeysetJson>(client, "v1/account/recovery/keyset",
                                                                  proof_body(email, *first, keyset_proof));
    if (!fetched) return std::unexpected(fetched.error());
    auto record = sync::verify_account_json(fetched->account);
    // The record has to name the account and the kdf of the pre-login. The kdf matters further
    // down, where its params are used again to derive the new password's keys.
    if (!record || record->id != account_id || !(record->kdf == pre->kdf)) return std::unexpected(invalid());
    auto sealed = vault::split_blob(fetched->recovery_keyset);
    if (!sealed) return std::unexpected(invalid());
    auto keyset =
        vault::open_recovery_keyset(*sealed, pre->keys.recovery_key, account_id, record->identity_epoch);
    if (!keyset) return std::unexpected(invalid());
    // From here on the private keys are in memory, and the early returns below all rely on this
    // guard. It comes after the check above because a failed opening leaves no keyset to refer to.
    KeysetWipe wipe{*keyset};
    // The private keys must belong to the public keys in the record, or the completion would
    // re-seal a keyset that is not this account's. The version test keeps the increment below from
    // wrapping round to 0.
    if (!keyset_has_keys(*keyset, record->encryption_public_key, record->signing_public_key) ||
        record->keyset_version == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(invalid());
    }
    // One value for the whole completion: a record at version 4 gives 5, and that 5 goes into the
    // sealing, the login key transcript, the request body and the check of the echoed record.
    // Using a different number in one of them would make the others disagree.
    const std::uint64_t version = record->keyset_version + 1;

    // Two layers of failure come back: an empty outer result means the blocking work gave no
    // answer, reported as Corrupted, while the inner one carries the derivation's own error. The
    // lambda takes the password by reference and moves it out on the worker.
    auto derived = account::run_blocking(
        [&] { return sync::derive_new_password_keys(std::move(new_password), account_id, pre->kdf.params); });
    // Covers the case where the lambda never ran and the password is still here; it comes before
    // the error checks so that the failing paths wipe it too.
    new_password.clear();
    if (!derived) return std::unexpected(sync::SyncError::vault(vault::VaultError::Corrupted));
    if (!*derived) return std::unexpected(sync::SyncError::vault(derived->error()));
    const sync::NewPasswordKeys& fresh = **derived;

    // The keyset itself does not change, just the key and the version it is sealed with.
    // `resealed` is kept until the end because the echoed nonce and ciphertext are compared with
    // it.
    auto resealed = vault::seal_keyset(*keyset, fresh.keys.account_unlock_key, account_id, version);
    if (!resealed)
        return std::unexpected(sync::SyncError::vault(vault::db::crypto_to_vault_error(resealed.error())));
    const vault::Bytes resealed_blob = vault::join_blob(*resealed);
    const vault::PublicKey login_public = fresh.keys.login_key.public_key();
    const auto login_signature = vault::ed25519_sign(
        fresh.keys.login_key, vault::login_key_transcript(account_id, version, login_public));
    // The recovery copy is tied to identity_epoch and not to the keyset version. The epoch stays
    // as it was, since the identity keys are the same before and after a recovery.
    auto material = sync::make_recovery_material(*keyset, account_id, record->identity_epoch);
    if (!material) return std::unexpected(sync::SyncError::vault(material.error()));

    // Fetched after the password derivation, which can take a while, so little time passes between
    // receiving this challenge and answering it.
    auto second = sync::fetch_challenge(client, email);
    if (!second) return std::unexpected(second.error());
    const vault::PublicKey device_public = device.key.public_key();
    // This proof also covers the id and public key of the new device. The `device` object in the
    // body below must carry the same two values, or the signature will not match what is sent.
    const auto complete_proof = vault::ed25519_sign(
        pre->keys.recovery_login_key,
        vault::recovery_proof_transcript(bytes_text(*second), account_id, vault::RecoveryStep::Complete,
                                         device.id, device_public));
    sync::JsonObject body = proof_body(email, *second, complete_proof);
    body.insert("device", sync::JsonValue::object(sync::build_device_json(
                              device.id, device.name, account::kDevicePlatform, device_public, os_version)));
    body.insert("kdf", sync::JsonValue::object(sync::build_kdf_json(fresh.kdf)));
    body.insert("keysetVersion", sync::JsonValue::uint(version));
    body.insert("keyset", sync::base64url_encode(resealed_blob));
    body.insert("loginPublicKey", sync::base64url_encode(login_public));
    body.insert("loginKeySignature", sync::base64url_encode(login_signature));
    body.insert("recovery",
                sync::JsonValue::object(sync::build_keyset_json(
                    material->recovery_login_public_key, material->sealed_keyset, material->signature)));
    // The last point at which nothing has changed on the service. CompletionKeys holds references
    // to locals of this function, so the callback must copy whatever it wants to keep. An empty
    // callback counts as consent.
    if (before && !before(CompletionKeys{account_id, fresh.account_key, fresh.keys.account_unlock_key,
                                         material->secret}))
        return std::unexpected(sync::SyncError::closed());
    auto done = sync::post_unauthenticated<sync::SignedInJson>(client, "v1/account/recovery/complete", body);
    if (!done) return std::unexpected(done.error());
    // The echo must show the new version, kdf and sealing, with the public keys unchanged. A
    // mismatch is found after the request went out, when the service may already have replaced the
    // keys; the copy kept through `before` still holds the new ones.
    auto echoed = sync::verify_account_json(done->account);
    if (!echoed || echoed->id != account_id || echoed->keyset_version != version ||
        !(echoed->kdf == fresh.kdf) || !same_bytes(echoed->keyset.nonce, resealed->nonce) ||
        !same_bytes(echoed->keyset.ciphertext, resealed->ciphertext) ||
        !same_bytes(echoed->encryption_public_key, record->encryption_public_key) ||
        !same_bytes(echoed->signing_public_key, record->signing_public_key)) {
        return std::unexpected(invalid());
    }
    return joined_from_record(*echoed, done->session, device.id, fresh.keys.account_unlock_key,
                              fresh.account_key, material->secret);
}

account::CallResult<void> check_device_key_store(account::AccountState& state) {
    // Making a key and sealing with it are tried separately, as a store can manage the first and
    // fail at the second.
    auto tag = state.device_keys.create_device_key();
    if (!tag) return std::unexpected(account::CallError::device_keys());
    auto sealed = state.device_keys.seal_device_secret(*tag, kKeyStoreProbe);
    // Deleted before the sealing result is looked at, so the trial key goes away on both outcomes.
    state.device_keys.delete_enclave_key(*tag);
    if (!sealed) return std::unexpected(account::CallError::device_keys());
    return {};
}

// Picks up from wherever an earlier call got to: a RestoredAccount in memory goes straight to the
// erase and install, a kept completion is handed to finish_pending_join, and otherwise the whole
// exchange runs. The password is rated first in all three cases.
account::CallResult<vault::db::OpenVault> finish_recovery(account::AccountState& state,
                                                          vault::SecretString new_password,
                                                          const vault::RecoveryCode& recovery_code,
                                                          bool english, const FirstSyncPass& first_sync) {
    if (vault::rate_password(new_password.view()).reason != vault::WeakReason::None) {
        return std::unexpected(account::CallError::weak_password());
    }
    std::shared_ptr<RestoredAccount> restored;
    {
        // Just the pointer is copied under the lock, so the mutex is not held through the requests
        // and the key derivation that follow.
        std::lock_guard lock(state.restored_mutex);
        restored = state.restored;
    }
    if (!restored) {
        // A completion the service may already hold goes first: its keys are the account's.
        if (auto kept = kept_pending_join(state.device_secrets);
            kept && kept->kind == PendingJoin::Kind::Recovery) {
            // An error ends the call, and a vault is the result. An empty answer means there was
            // nothing to finish, and the code goes on to a new exchange.
            auto finished = finish_pending_join(state, first_sync);
            if (!finished) return std::unexpected(finished.error());
            if (*finished) return std::move((*finished)->vault);
        }
        const auto stored = load_recovery(state.vault_path.parent_path());
        if (!stored) return std::unexpected(account::CallError::of_code("no_recovery"));
        // Tried before the exchange, because a key store that fails afterwards would leave the
        // account with new keys that this computer cannot hold.
        if (auto ok = check_device_key_store(state); !ok) return std::unexpected(ok.error());
        auto device = account::new_device_identity();
        if (!device) return std::unexpected(device.error());
        if (!state.service.client) {
            return std::unexpected(
                account::map_sync_error(sync::SyncError::network("no service is configured")));
        }
        // Two flags tell three cases apart. Failing before the callback leaves true/false and
        // returns the exchange's error; a failed save gives false/false and returns DeviceKeys; a
        // saved copy gives true/true, and then a failed request may still have completed the
        // recovery.
        bool kept = true;
        bool kept_now = false;
        const auto keep = [&](const CompletionKeys& keys) {
            PendingJoin pending;
            pending.kind = PendingJoin::Kind::Recovery;
            pending.email = stored->email;
            pending.account_id = keys.account_id;
            pending.device = *device;
            pending.account_key = keys.account_key;
            pending.account_unlock_key = keys.account_unlock_key;
            pending.recovery_code = keys.recovery_code;
            pending.english = english;
            kept = keep_pending_join(state.device_secrets, pending).has_value();
            kept_now = kept;
            return kept;
        };
        auto joined = complete_recovery(*state.service.client, stored->email, recovery_code,
                                        std::move(new_password), *device, state.service.system_version, keep);
        if (!kept) return std::unexpected(account::CallError::device_keys());
        if (!joined) {
            // Kept: the answer of the completion may be lost after the service completed it.
            if (kept_now) {
                auto finished = finish_after_failed_request(state, joined.error(), first_sync);
                if (!finished) return std::unexpected(finished.error());
                if (*finished) return std::move((*finished)->vault);
            }
            // No vault came out of the kept completion either, so the caller gets the error of the
            // original request.
            return std::unexpected(account::map_sync_error(joined.error()));
        }
        // Put into the state before anything local is erased. If the erase or install below fails,
        // the next call finds it here and skips the exchange, which could not be repeated with the
        // old recovery code.
        restored = std::make_shared<RestoredAccount>(
            RestoredAccount{std::move(*joined), std::move(*device), english});
        std::lock_guard lock(state.restored_mutex);
        state.restored = restored;
    }
    new_password.clear();

    if (auto erased = erase_local_account(state); !erased) return std::unexpected(erased.error());
    auto opened = install_local_account(state, restored->joined, restored->device.key);
    if (!opened) return std::unexpected(opened.error());
    {
        std::lock_guard lock(state.restored_mutex);
        // Compares pointers, so a different restored account stored by another call in the
        // meantime is left in place.
        if (state.restored == restored) state.restored.reset();
    }
    // Comes after the install: the kept copy outlives the program, unlike state.restored, so a
    // stop at an earlier point can still be picked up at the next start.
    forget_pending_join(state.device_secrets);
    return settle_restored_account(state, std::move(*opened), restored->joined, restored->english,
                                   first_sync);
}

account::CallResult<vault::db::OpenVault> settle_restored_account(account::AccountState& state,
                                                                  vault::db::OpenVault opened,
                                                                  const JoinedAccount& joined, bool english,
                                                                  const FirstSyncPass& first_sync) {
    if (first_sync) {
        // The pass works on a SharedVault, so the vault is lent to a temporary one and taken back
        // afterwards. If the pass leaves the slot empty there is no vault to return, which is the
        // one failure here that reaches the caller.
        vault::db::SharedVault shared;
        shared.install(std::move(opened));
        if (auto synced = first_sync(shared, state); !synced) {
            std::fprintf(stderr, "kestrava: the first sync after the recovery failed: %s\n",
                         synced.error().diagnostic().c_str());
        }
        auto back = shared.take();
        if (!back) return std::unexpected(account::CallError::internal());
        opened = std::move(*back);
    }

    // Runs after the sync so that items it brought in are in the list. A listing that fails is
    // treated as an empty one.
    auto own = keepers::list_own_live_items(opened);
    const auto items = keepers::find_spare_key_codes(own ? *own : std::vector<vault::Item>{}, joined.email,
                                                     joined.secret_key, joined.recovery_code, english);
    if (auto saved = vault::db::save_items(opened, items, std::nullopt); !saved) {
        std::fprintf(stderr, "kestrava: could not save the account's own items: %s\n",
                     vault::vault_error_message(saved.error()).c_str());
    }
    return opened;
}

std::optional<vault::db::OpenVault> open_vault(account::AccountState& state, std::string reason) {
    // The outer result is empty when the blocking work gave no answer, the inner one when quick
    // unlock gave no vault; both become nullopt, without a reason for the caller.
    auto outcome = account::run_blocking(
        [&] { return locked::quick_unlock_vault(state, reason, std::chrono::system_clock::now()); });
    if (!outcome || !*outcome) return std::nullopt;
    return std::move(**outcome);
}

account::CallResult<void> sign_out(account::AccountState& state, vault::db::SharedVault& vault) {
    // The device id comes from the open vault or, when the slot is empty, from the database on
    // disk, so signing out also works while locked.
    auto device =
        vault.with_slot([](std::optional<vault::db::OpenVault>& slot) -> std::optional<vault::IdBytes> {
            if (!slot) return std::nullopt;
            return slot->account.device_id;
        });
    if (!device) {
        auto stored = vault::db::open_vault_database(state.vault_path);
        if (!stored) return std::unexpected(account::vault_failure(stored.error()));
        device = stored->account.device_id;
    }
    // The service goes first: if the removal fails, the local copy and the open vault are
    // untouched and signing out can be tried again.
    auto removed =
        account::run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
            return sync::remove_device(client, token, *device);
        });
    if (!removed) return std::unexpected(removed.error());
    { auto closed = vault.take(); }
    return erase_local_account(state);
}

}  // namespace kestrava::join
