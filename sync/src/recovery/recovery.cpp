// Recovery material, recovery pre-login, new-password keys and the recovery-code renewal.
#include "kestrava/sync/recovery/recovery.hpp"

#include <iostream>

#include "kestrava/sync/account/account.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::sync {

// Everything here hangs on one fresh random secret: the recovery key derived from it seals the
// keyset, and the login key derived from it signs its own public key. The parts therefore only
// work as a set, and material from two calls must not be mixed.
std::expected<RecoveryMaterial, VaultError> make_recovery_material(const vault::Keyset& keyset,
                                                                   const IdBytes& account_id,
                                                                   std::uint64_t identity_epoch) {
    RecoveryMaterial m;
    if (!vault::try_random_bytes(m.secret.data(), m.secret.size()))
        return std::unexpected(VaultError::Random);
    const vault::RecoveryKeys keys = vault::derive_recovery_keys(m.secret, account_id);
    // The account id and epoch go into the seal, and open_fetched_recovery_keyset passes the same
    // pair when it opens one. The epoch given here must be the one the keyset belongs to.
    auto sealed = vault::seal_recovery_keyset(keyset, keys.recovery_key, account_id, identity_epoch);
    if (!sealed) return std::unexpected(vault::db::crypto_to_vault_error(sealed.error()));
    m.sealed_keyset = vault::join_blob(*sealed);
    m.recovery_login_public_key = keys.recovery_login_key.public_key();
    // The login key signs a transcript of the account, the epoch and its own public key, which
    // ties this key to this account at this epoch.
    m.signature = vault::ed25519_sign(
        keys.recovery_login_key,
        vault::recovery_login_key_transcript(account_id, identity_epoch, m.recovery_login_public_key));
    return m;
}

// The pre-login answer has to come first: the recovery keys are derived from the code together
// with the account id, and the caller holds only an email address.
SyncResult<RecoveryPrelogin> recovery_prelogin(const ServiceClient& client, std::string_view email,
                                               const vault::RecoveryCode& secret) {
    auto prelogin = fetch_prelogin(client, email);
    if (!prelogin) return std::unexpected(std::move(prelogin.error()));
    return RecoveryPrelogin{prelogin->account_id, prelogin->kdf,
                            vault::derive_recovery_keys(secret, prelogin->account_id)};
}

SyncResult<vault::Keyset> open_fetched_recovery_keyset(SyncResult<vault::SealedValue> fetched,
                                                       const vault::Key& recovery_key,
                                                       const IdBytes& account_id,
                                                       std::uint64_t identity_epoch) {
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    auto opened = vault::open_recovery_keyset(*fetched, recovery_key, account_id, identity_epoch);
    // Emptied before the result is looked at, so the ciphertext is dropped whether or not the
    // keyset opened.
    fetched->ciphertext.clear();
    if (!opened) return std::unexpected(SyncError::vault(vault::db::crypto_to_vault_error(opened.error())));
    return std::move(*opened);
}

// The account key and the salt are new on each call, so the same password gives different keys
// every time. The caller has to keep the returned account key and kdf, since the same keys cannot
// be derived again without them.
std::expected<NewPasswordKeys, VaultError> derive_new_password_keys(vault::SecretString password,
                                                                    const IdBytes& account_id,
                                                                    const vault::KdfParams& params) {
    // `password` is owned here; its destructor zeroes its whole capacity on every path.
    NewPasswordKeys out;
    out.kdf.params = params;
    if (!vault::try_random_bytes(out.account_key.data(), out.account_key.size()) ||
        !vault::try_random_bytes(out.kdf.salt.data(), out.kdf.salt.size())) {
        return std::unexpected(VaultError::Random);
    }
    auto keys = vault::unlock_with_master_password(password.view(), out.account_key, account_id, out.kdf.salt,
                                                   params);
    if (!keys) return std::unexpected(vault::db::crypto_to_vault_error(keys.error()));
    out.keys = std::move(*keys);
    return out;
}

void RenewalSteps::diagnostic(std::string_view line) {
    std::cerr << line << '\n' << std::flush;
}

// The result has two layers. An outer SyncError ends a renewal the service did not take: a vault
// error, a failed pass or reauthentication, or a refusal. An inner RenewalFailure means the code
// could not be stored here, or that the renewal was not confirmed to the end.
RenewalOutcome renew_recovery_code(const ServiceClient& client, std::string_view token,
                                   vault::db::SharedVault& vault, RenewalSteps& steps,
                                   std::uint64_t identity_epoch, const vault::db::AccountRow& row,
                                   const vault::SigningKey& login_key) {
    using Finished = std::expected<void, RenewalFailure>;
    const auto vault_failure = [](VaultError e) { return std::unexpected(SyncError::vault(std::move(e))); };

    // 1-2. The spare-key items, with one sync pass when either is missing.
    auto found =
        vault.with_unlocked([&](vault::db::OpenVault& open) { return steps.find_spare_key_items(open); });
    if (!found) return vault_failure(std::move(found.error()));
    // Only an error of the pass itself stops the renewal; the items are not looked up a second
    // time after it.
    if (!found->account_key || !found->recovery_code) {
        if (auto pass = steps.run_sync_pass(client, token); !pass)
            return std::unexpected(std::move(pass.error()));
    }

    // 3. The material, under the lock only for as long as it takes to make.
    auto material = vault.with_unlocked([&](vault::db::OpenVault& open) {
        return make_recovery_material(open.state->keyset, open.account.id, identity_epoch);
    });
    if (!material) return vault_failure(std::move(material.error()));

    // 4. Reauthentication on this session.
    if (auto ok = reauthenticate(client, token, row, login_key); !ok)
        return std::unexpected(std::move(ok.error()));

    // 5. The new code on this device first, so that a code the service takes is never lost here.
    if (auto stored = steps.store_new_recovery_code_here(material->secret); !stored) {
        // Nothing has been sent yet, so the service still holds the old code.
        return Finished(std::unexpected(stored.error()));
    }

    // 6. The service.
    const JsonObject body =
        build_keyset_json(material->recovery_login_public_key, material->sealed_keyset, material->signature);
    auto answer = send_request(client, Method::Put, "v1/account/recovery-code", token, &body);

    // Any answer without an error counts as accepted; its content is not read.
    if (answer) {
        // 7. Accepted: the items follow.
        auto saved = steps.save_recovery_code_items();
        if (saved) return Finished();
        // The error inside a failed save may be empty, and then there is no message to print. The
        // outcome below is the same either way.
        if (saved.error()) {
            steps.diagnostic("kestrava: the new recovery code was not saved: " + saved.error()->message());
        }
        // The service already has the new code, so the old one must not be put back here, even
        // though saving the items failed.
        return Finished(std::unexpected(RenewalFailure::CodeUnconfirmed));
    }
    const SyncError& error = answer.error();
    // Only a status below 500 proves a refusal. With 409 the old code goes back; with 503, a lost
    // connection or an unreadable answer the service may have stored the new code before failing,
    // so control falls through to step 9.
    if (error.kind() == SyncError::Api && error.status() < 500) {
        // 8. Refused: the old code is still the one in force.
        if (!steps.put_back_recovery_code())
            steps.diagnostic("kestrava: could not put the recovery code back here");
        // The refusal is returned even when the old code could not be put back; that second
        // failure shows only in the diagnostic.
        return std::unexpected(error);
    }
    // 9. Unknown whether the service took it: the device keeps the new code.
    steps.diagnostic("kestrava: the new recovery code was not confirmed: " + error.message());
    return Finished(std::unexpected(RenewalFailure::CodeUnconfirmed));
}

}  // namespace kestrava::sync
