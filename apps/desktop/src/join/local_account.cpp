// Installing and erasing this computer's copy of an account.
#include "join/local_account.hpp"

#include <cstdio>
#include <mutex>
#include <system_error>

#include "account/signed_out.hpp"
#include "files/private_files.hpp"
#include "join/join_support.hpp"
#include "join/stored_recovery.hpp"
#include "kestrava/sync/client/signin.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"

namespace kestrava::join {
namespace {

// Removes one file; false (with its line) on a failure other than a missing file.
bool remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    // A missing file leaves ec clear, since remove then just returns false, so erasing a vault
    // that has no "-wal" beside it still counts as done.
    std::filesystem::remove(path, ec);
    if (!ec) return true;
    std::fprintf(stderr, "kestrava: could not remove %s: %s\n", path.c_str(), files::error_text(ec).c_str());
    return false;
}

// The suffix is joined to the file name itself: vault.sqlite with "-wal" gives vault.sqlite-wal,
// where operator/ would name a child of the path. An empty suffix gives the path back unchanged.
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path out = path;
    out += suffix;
    return out;
}

// Parameters a vault of this program opens in reasonable time: the derivation's own ranges and
// the bounds the service client holds a service's choice to.
bool kdf_acceptable(const vault::KdfParams& p) {
    if (p.parallelism < 1 || p.parallelism > 64 || p.iterations < 1 || p.iterations > 64) return false;
    // The floor grows with parallelism: 4 needs at least 32 KiB, and the largest allowed value,
    // 64, needs 512 KiB. The 8ull makes the product 64 bits wide whatever the field's own type.
    if (p.memory_kib < 8ull * p.parallelism || p.memory_kib > vault::kMaxKdfMemoryKib) return false;
    return sync::check_service_kdf(p).has_value();
}

// The keyset goes into the row only as nonce and ciphertext. The account-unlock key, the secret
// key, the recovery code and the session token are left out, so the row carries nothing that opens
// the keyset.
vault::db::AccountRow account_row(const JoinedAccount& a) {
    vault::db::AccountRow row;
    row.id = a.account_id;
    row.email = a.email;
    row.device_id = a.device_id;
    row.kdf_memory_kib = a.kdf.params.memory_kib;
    row.kdf_iterations = a.kdf.params.iterations;
    row.kdf_parallelism = a.kdf.params.parallelism;
    row.salt = a.kdf.salt;
    row.keyset_version = a.keyset_version;
    row.keyset_nonce = a.keyset.nonce;
    row.keyset_ciphertext = a.keyset.ciphertext;
    row.encryption_public_key = a.encryption_public_key;
    row.signing_public_key = a.signing_public_key;
    return row;
}

// Steps after the device secrets: the keyset opened and checked, the vault file made and built.
vault::db::VaultResult<vault::db::OpenVault> build_vault(account::AccountState& state,
                                                         const JoinedAccount& a) {
    // Done before any file is made, so an unlock key that does not fit leaves no vault behind.
    auto keyset = vault::open_keyset(a.keyset, a.account_unlock_key, a.account_id, a.keyset_version);
    if (!keyset) return std::unexpected(vault::VaultError::WrongPassword);
    // A keyset can open and still not belong to the public keys of the record, so both are derived
    // again from the private keys and compared. A mismatch is Corrupted, not WrongPassword,
    // because the unlock key did work. The opened secrets are wiped by hand on this path and the
    // next.
    if (!keyset_has_keys(*keyset, a.encryption_public_key, a.signing_public_key)) {
        vault::zero_keyset_secrets(*keyset);
        return std::unexpected(vault::VaultError::Corrupted);
    }
    if (auto made = vault::db::create_vault_file(state.vault_path); !made) {
        vault::zero_keyset_secrets(*keyset);
        return std::unexpected(made.error());
    }
    // A failed build closes its connection before the file and its companions go.
    return vault::db::discard_failed_vault(
        vault::db::create_vault_schema(state.vault_path, account_row(a), *keyset), state.vault_path);
}

}  // namespace

// Only copies: the record has to be checked before it comes here. The device id and the secrets
// come from the caller, who made or kept them.
JoinedAccount joined_from_record(const sync::CheckedAccount& record, const sync::SessionJson& session,
                                 const vault::IdBytes& device_id, const vault::Key& account_unlock_key,
                                 const vault::AccountKey& secret_key,
                                 const std::optional<vault::RecoveryCode>& recovery_code) {
    JoinedAccount a;
    a.session_token = session.token;
    a.session_expiry = session.expires_at;
    a.email = record.email;
    a.keyset = record.keyset;
    a.account_id = record.id;
    a.device_id = device_id;
    a.keyset_version = record.keyset_version;
    a.encryption_public_key = record.encryption_public_key;
    a.signing_public_key = record.signing_public_key;
    a.kdf = record.kdf;
    a.account_unlock_key = account_unlock_key;
    a.secret_key = secret_key;
    a.identity_epoch = record.identity_epoch;
    a.recovery_code = recovery_code;
    return a;
}

account::CallResult<vault::db::OpenVault> install_local_account(account::AccountState& state,
                                                                const JoinedAccount& account,
                                                                const vault::SigningKey& device_key) {
    // Held for the whole install. Erasing takes the same lock, so neither runs through the middle
    // of the other. A caller that replaces a copy lets erase_local_account return first, as
    // finish_kept does.
    std::lock_guard hold(state.local_account_lock);
    const auto folder = state.vault_path.parent_path();
    if (!folder.empty()) {
        if (!files::make_private_dir(folder)) return std::unexpected(account::CallError::internal());
    }
    // Checked before device.json is written: an existing vault keeps the secrets it opens with.
    if (path_taken(state.vault_path))
        return std::unexpected(account::vault_failure(vault::VaultError::AlreadyExists));
    // Also ahead of device.json, because these numbers go into the vault's account row and decide
    // how it is opened later.
    if (!kdf_acceptable(account.kdf.params)) {
        return std::unexpected(account::vault_failure(vault::VaultError::InvalidKdfParams));
    }

    {
        const vault::Key seed = device_key.seed();
        std::optional<vault::SecretString> recovery_text;
        if (account.recovery_code) {
            recovery_text = vault::format_secret_key(*account.recovery_code, vault::kRecoveryCodePrefix);
        }
        // The secrets are saved before the vault is made, so a failing key store ends the install
        // with no vault.sqlite to undo.
        auto saved = account::save_device_secrets(
            state.device_secrets, std::span<const std::uint8_t, 16>(account.secret_key.data(), 16),
            std::span<const std::uint8_t, 32>(seed.data(), 32), std::move(recovery_text));
        if (!saved) return std::unexpected(account::CallError::device_keys());
    }

    auto built = build_vault(state, account);
    // build_vault discards its own half-built file, which leaves only the device secrets to take
    // back here.
    if (!built) {
        account::remove_device_secrets(state.device_secrets);
        return std::unexpected(account::vault_failure(built.error()));
    }

    {
        // Cached only once the vault is built, so a failed install never leaves a session for an
        // account this computer does not have. The block releases the session lock before the
        // calls below.
        std::lock_guard lock(state.sessions.mutex);
        state.sessions.entry = account::SessionCache::Entry{
            account::ServiceSession{account.session_token, account.session_expiry, account.identity_epoch},
            state.service.uptime()};
    }
    forget_recovery(state.vault_path);
    // A sign-out the service made belonged to the copy this one replaces.
    account::forget_signed_out(state);
    account::keep_unlocked_key(state.kept, state.settings_path, state.quick_unlock(),
                               std::span<const std::uint8_t, 32>(account.account_unlock_key.data(), 32),
                               [] { return std::chrono::system_clock::now(); });
    return std::move(*built);
}

// What opens the vault goes before the vault itself: if a file below cannot be removed, the
// session, the kept key and the device secrets have already been dropped. A second call can finish
// the work, since vault files already gone count as removed.
account::CallResult<void> erase_local_account(account::AccountState& state) {
    std::lock_guard hold(state.local_account_lock);
    {
        std::lock_guard lock(state.sessions.mutex);
        state.sessions.entry.reset();
    }
    account::forget_account_key(state.kept);
    account::remove_quick_unlock(state.quick_unlock());
    account::remove_device_secrets(state.device_secrets);
    forget_recovery(state.vault_path);
    {
        // The table in memory is emptied along with the file. A failure to remove the usage file
        // does not stop the erasing.
        std::lock_guard lock(state.usage.mutex);
        state.usage.table = {};
    }
    (void)remove_quietly(state.usage_path);
    // The main file goes first, then vault.sqlite-wal and vault.sqlite-shm. If the main file
    // stays, its companions stay with it.
    for (const auto* suffix : {"", "-wal", "-shm"}) {
        if (!remove_quietly(with_suffix(state.vault_path, suffix)))
            return std::unexpected(account::CallError::internal());
    }
    // Reached only when all three vault files are gone, so a failed erase keeps the sign-out note.
    account::forget_signed_out(state);
    return {};
}

}  // namespace kestrava::join
