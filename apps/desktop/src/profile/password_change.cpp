// The master-password change and the adoption of a keyset changed elsewhere.
#include "profile/password_change.hpp"

#include <chrono>
#include <cstdio>

#include "kestrava/sync/client/account_calls.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/account_keyset.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/strength/strength.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::profile {

namespace {

// What the derivation needs of the open vault, copied under its lock.
struct KeysetSource {
    vault::IdBytes account_id{};
    std::uint64_t version = 0;
    vault::Keyset keyset;
    // Wipes the copied secret keys on each way out of the derivation, the early error returns
    // included.
    ~KeysetSource() { vault::zero_keyset_secrets(keyset); }
};

// Puts a failed random read, derivation or sealing into the one error path callers know, from
// crypto error to vault error to sync error to call error.
std::unexpected<account::CallError> derivation_failure(vault::CryptoError e) {
    return std::unexpected(
        account::map_sync_error(sync::SyncError::vault(vault::db::crypto_to_vault_error(e))));
}

// Gathers the four values that must change together in the account row. The commit and the
// adoption both build their row through it.
vault::db::AccountKeyset stored_form(const sync::KdfRecord& kdf, std::uint64_t version,
                                     const vault::SealedValue& sealed) {
    return {kdf.params, kdf.salt, version, sealed};
}

// The version alone does not identify a keyset: two devices that both start from version 7 each
// produce a version 8. The random salt and the sealed bytes tell them apart. The row keeps nonce
// and ciphertext separately, so they are joined first to match the upload's form.
bool holds_keyset(const vault::db::AccountRow& row, const KeysetChange& change) {
    const vault::SealedValue held{row.keyset_nonce, row.keyset_ciphertext};
    return row.keyset_version == change.upload.keyset_version && row.salt == change.upload.kdf.salt &&
           vault::join_blob(held) == change.upload.sealed_keyset;
}

// The new keyset opened with its key has the row's two public keys; the opened copy goes at once.
vault::db::VaultResult<void> check_new_keyset(const vault::db::AccountRow& row, const KeysetChange& change,
                                              const vault::SealedValue& sealed) {
    // The id and version passed here have to be the ones the keyset was sealed with; a failed
    // opening returns before the row is touched.
    auto opened = vault::open_keyset(sealed, change.account_unlock_key, row.id, change.upload.keyset_version);
    if (!opened) return vault::db::fail(opened.error());
    // Both public keys are computed again from the opened secrets, so the row never receives a
    // keyset whose key pairs differ from the account's.
    const bool same = vault::x25519_public_key(opened->encryption_key) == row.encryption_public_key &&
                      opened->signing_key.public_key() == row.signing_public_key;
    // Wiped before the result is looked at, so a mismatch leaves no opened copy behind either.
    vault::zero_keyset_secrets(*opened);
    if (!same) return vault::db::fail(vault::db::VaultErrorKind::Corrupted);
    return {};
}

}  // namespace

account::CallResult<KeysetChange> spawn_keyset_derivation(account::AccountState& state,
                                                          vault::db::SharedVault& vault,
                                                          vault::SecretString new_password,
                                                          const MasterKeyDerivation& derive) {
    // Read before the vault's lock is taken or any slow work starts, since no key can be derived
    // without it.
    const auto account_key = account::read_account_key(state);
    if (!account_key) return std::unexpected(account::CallError::device_keys());
    const vault::KdfParams params = state.service.new_kdf;
    // Capturing this frame by reference holds because the call returns the lambda's own result, so
    // the frame outlives the work.
    return account::on_blocking_pool([&]() -> account::CallResult<KeysetChange> {
        KeysetSource source;
        // The id, version and keyset are copied under one lock and therefore belong together. The
        // slot is tested before it is dereferenced, and the state is read only once the vault is
        // known to be unlocked.
        const bool unlocked = vault.with_slot([&](std::optional<vault::db::OpenVault>& slot) {
            if (!slot || !slot->is_unlocked()) return false;
            source.account_id = slot->account.id;
            source.version = slot->account.keyset_version;
            source.keyset = slot->state->keyset;
            return true;
        });
        if (!unlocked) {
            std::fprintf(stderr, "kestrava: vault error: %s\n",
                         vault::vault_error_message(vault::VaultError::Locked).c_str());
            return std::unexpected(account::CallError::internal());
        }
        // The vault's other users go on reading while the slow part runs.
        KeysetChange out;
        // The commit later compares this with the row. With a local version of 7, the base is 7
        // and the upload carries 8.
        out.base_version = source.version;
        out.upload.kdf.params = params;
        // The salt goes straight into the upload's record, and the derivation below reads it from
        // there, so the uploaded parameters and salt are those that reproduce the keys.
        if (!vault::try_random_bytes(out.upload.kdf.salt.data(), out.upload.kdf.salt.size()))
            return derivation_failure(vault::CryptoError::Random);
        // An empty `derive` tests false and selects the real derivation.
        auto keys =
            derive ? derive(new_password.view(), *account_key, source.account_id, out.upload.kdf.salt, params)
                   : vault::unlock_with_master_password(new_password.view(), *account_key, source.account_id,
                                                        out.upload.kdf.salt, params);
        if (!keys) return derivation_failure(keys.error());
        // Set before the sealing and the transcript, which both take the new version from here.
        out.upload.keyset_version = source.version + 1;
        auto sealed = vault::seal_keyset(source.keyset, keys->account_unlock_key, source.account_id,
                                         out.upload.keyset_version);
        if (!sealed) return derivation_failure(sealed.error());
        out.upload.sealed_keyset = vault::join_blob(*sealed);
        out.upload.login_public_key = keys->login_key.public_key();
        // The signed transcript ties the new login key to this account and this keyset version, so
        // changing any of the three afterwards would invalidate the signature.
        const auto transcript = vault::login_key_transcript(source.account_id, out.upload.keyset_version,
                                                            out.upload.login_public_key);
        out.upload.login_key_signature = vault::ed25519_sign(keys->login_key, transcript);
        // Moved out only now, because the sealing above still needed the key in `keys`.
        out.account_unlock_key = std::move(keys->account_unlock_key);
        return out;
    });
}

account::CallResult<void> commit_keyset_change(vault::db::SharedVault& vault, const KeysetChange& change) {
    // The upload carries nonce and ciphertext as one blob, while the row stores them apart.
    auto parts = vault::db::split_sealed_blob(change.upload.sealed_keyset);
    if (!parts) return std::unexpected(account::vault_failure(parts.error()));
    const vault::SealedValue sealed{parts->nonce, std::move(parts->ciphertext)};
    // Set inside the lambda but acted on outside it: the lambda can return only vault errors, and
    // the message is then written after the lock is released.
    bool moved = false;
    auto written =
        vault.with_slot([&](std::optional<vault::db::OpenVault>& slot) -> vault::db::VaultResult<void> {
            if (!slot) return vault::db::fail(vault::db::VaultErrorKind::Locked);
            // For a change from 7 to 8: a row still at 7 is written; a row at 8 with the same salt
            // and sealed bytes counts as success without a write; a row at 8 with other contents,
            // or at 9, counts as moved. Comparing and writing under one lock keeps another writer
            // from slipping in between.
            if (slot->account.keyset_version != change.base_version) {
                // A sync run may already have taken this upload from the service's record.
                moved = !holds_keyset(slot->account, change);
                return {};
            }
            // Has to come before the write, as a keyset that does not open with the new key would
            // replace the working one.
            if (auto checked = check_new_keyset(slot->account, change, sealed); !checked) return checked;
            return vault::db::rewrite_account_keyset(
                *slot, stored_form(change.upload.kdf, change.upload.keyset_version, sealed));
        });
    if (!written) return std::unexpected(account::vault_failure(written.error()));
    if (moved) {
        std::fprintf(stderr,
                     "kestrava: vault error: the account keyset changed during the password change\n");
        return std::unexpected(account::CallError::internal());
    }
    return {};
}

account::CallResult<sync::CheckedAccount> change_master_password(account::AccountState& state,
                                                                 vault::db::SharedVault& vault,
                                                                 vault::SecretString current,
                                                                 vault::SecretString new_password,
                                                                 const MasterKeyDerivation& derive) {
    // A weak choice ends here, before the current password is checked and before any key is
    // derived.
    if (vault::rate_password(new_password.view()).reason != vault::WeakReason::None) {
        return std::unexpected(account::CallError::weak_password());
    }
    // Besides proving the current password, this yields the row and login key that the upload
    // below is made with.
    auto confirmation = account::confirm_master_password(state, std::move(current));
    if (!confirmation) return std::unexpected(confirmation.error());
    auto change = spawn_keyset_derivation(state, vault, std::move(new_password), derive);
    if (!change) return std::unexpected(change.error());
    // The upload precedes the local commit, so when it fails the row still holds the old keyset
    // and the old password stays valid here. If only the commit fails, the service is ahead and
    // `adopt_newer_keyset` can catch up later. The lambda only reads its captures, so a repeated
    // attempt sends the same upload.
    auto uploaded =
        account::run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
            return sync::upload_keyset(client, token, *confirmation->row, *confirmation->login_key,
                                       change->upload);
        });
    if (!uploaded) return uploaded;
    if (auto committed = commit_keyset_change(vault, *change); !committed)
        return std::unexpected(committed.error());
    // Follows the commit so that the kept key is the one that opens the keyset now in the row.
    account::keep_unlocked_key(state.kept, state.settings_path, state.quick_unlock(),
                               change->account_unlock_key.span(),
                               [] { return std::chrono::system_clock::now(); });
    return uploaded;
}

vault::db::VaultResult<bool> adopt_newer_keyset(vault::db::SharedVault& vault,
                                                const sync::CheckedAccount& record) {
    // Parameters a sign-in would refuse are not taken either.
    if (!vault::meets_service_minimum(record.kdf.params) || !vault::within_service_maximum(record.kdf.params))
        return false;
    return vault.with_slot([&](std::optional<vault::db::OpenVault>& slot) -> vault::db::VaultResult<bool> {
        if (!slot) return false;
        const vault::db::AccountRow& row = slot->account;
        // Only a strictly higher version is taken: with the row at 8, a record at 8 or below
        // changes nothing, which also makes a repeated adoption harmless.
        if (record.id != row.id || record.keyset_version <= row.keyset_version) return false;
        // There is no key here to open the record's keyset with, unlike in the commit, so the
        // record's public keys are compared instead. A mismatch means nothing taken, not an error.
        if (record.encryption_public_key != row.encryption_public_key ||
            record.signing_public_key != row.signing_public_key)
            return false;
        auto written = vault::db::rewrite_account_keyset(
            *slot, stored_form(record.kdf, record.keyset_version, record.keyset));
        if (!written) return std::unexpected(written.error());
        return true;
    });
}

void adopt_account_keyset(account::AccountState& state, vault::db::SharedVault& vault) {
    // Fetched before the vault's lock is taken, so readers of the vault do not wait for the
    // network.
    auto record = account::fetch_account_record(state);
    if (!record) {
        std::fprintf(stderr, "kestrava: could not read the account: %s\n",
                     record.error().diagnostic().c_str());
        return;
    }
    // The mapped error has no caller to go to and is dropped. A result of false, nothing taken,
    // passes silently.
    if (auto adopted = adopt_newer_keyset(vault, *record); !adopted)
        (void)account::vault_failure(adopted.error());
}

}  // namespace kestrava::profile
