// Recovery material (a new recovery secret with the recovery copy of the keyset and the signed
// recovery login key), the recovery pre-login, the new-password derivation of a recovery, and
// the renewal of the account's recovery code.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/sync/client/signin.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/account/recovery.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::sync {

// Zeroes its secret when dropped.
struct RecoveryMaterial {
    vault::RecoveryCode secret;
    Bytes sealed_keyset;  // nonce, then ciphertext
    vault::PublicKey recovery_login_public_key{};
    vault::Signature signature{};
};

// A fresh secret, the keyset sealed under its recovery key, and the recovery login key signed
// over the account identifier and `identity_epoch` (the epoch the identity signature covers,
// not the keyset version). Random when the system's source fails. Takes no lock.
[[nodiscard]] std::expected<RecoveryMaterial, VaultError> make_recovery_material(
    const vault::Keyset& keyset, const IdBytes& account_id, std::uint64_t identity_epoch);

struct RecoveryPrelogin {
    IdBytes account_id{};
    KdfRecord kdf;
    vault::RecoveryKeys keys;
};
// fetch_prelogin (with its key-derivation check), then the recovery keys of the secret.
[[nodiscard]] SyncResult<RecoveryPrelogin> recovery_prelogin(const ServiceClient& client,
                                                             std::string_view email,
                                                             const vault::RecoveryCode& secret);

// The fetched recovery copy opened with the recovery key; the fetch's failure as it came, or
// Vault(WrongPassword) when the key does not open it.
[[nodiscard]] SyncResult<vault::Keyset> open_fetched_recovery_keyset(SyncResult<vault::SealedValue> fetched,
                                                                     const vault::Key& recovery_key,
                                                                     const IdBytes& account_id,
                                                                     std::uint64_t identity_epoch);

struct NewPasswordKeys {
    vault::MasterKeys keys;
    vault::AccountKey account_key;
    KdfRecord kdf;
};
// A new account key and salt, and the keys of `password` under them. Slow: blocking pool only.
// The password buffer is zeroed on every path.
[[nodiscard]] std::expected<NewPasswordKeys, VaultError> derive_new_password_keys(
    vault::SecretString password, const IdBytes& account_id, const vault::KdfParams& params);

// How a finished renewal ended when it did not succeed.
enum class RenewalFailure : std::uint8_t {
    CodeUnconfirmed,  // the service may or may not hold the new code: "code_unconfirmed"
    Internal,         // a step on this device did not finish
    DeviceKeys,       // this device's secrets could not be read or written
    WrongPassword,    // the vault refused the stored password
};
// A service error (renewed once on 401 "unauthorized" by the caller), or a finished renewal.
using RenewalOutcome = SyncResult<std::expected<void, RenewalFailure>>;

struct SpareKeyItems {
    bool account_key = false;    // an item of the account's "C1" code
    bool recovery_code = false;  // an item of the account's "R1" code
};

// What the renewal needs of the account layer.
class RenewalSteps {
  public:
    virtual ~RenewalSteps() = default;
    // Under the vault lock held by the renewal: which spare-key items the live items hold.
    virtual vault::db::VaultResult<SpareKeyItems> find_spare_key_items(vault::db::OpenVault& vault) = 0;
    // One sync pass, its report dropped.
    virtual SyncResult<void> run_sync_pass(const ServiceClient& client, std::string_view token) = 0;
    // Keeps the device's current code as the previous one, prepares the items and writes the
    // new code into the device secrets. Internal also when the step did not finish.
    virtual std::expected<void, RenewalFailure> store_new_recovery_code_here(
        const vault::RecoveryCode& secret) = 0;
    // Saves the prepared items; the vault error, or none when the step did not finish.
    virtual std::expected<void, std::optional<VaultError>> save_recovery_code_items() = 0;
    // Writes the previous code back into the device secrets; false when it failed or did not finish.
    virtual bool put_back_recovery_code() = 0;
    // One diagnostic line (no line feed); standard error by default.
    virtual void diagnostic(std::string_view line);
};

// Replaces the account's recovery code: items looked up (one sync pass when either is
// missing), material made under the vault lock, reauthentication, the new code stored here,
// PUT "v1/account/recovery-code", then the items saved or the old code put back. The vault's
// lock is never held across a request. See RenewalOutcome for the endings.
[[nodiscard]] RenewalOutcome renew_recovery_code(const ServiceClient& client, std::string_view token,
                                                 vault::db::SharedVault& vault, RenewalSteps& steps,
                                                 std::uint64_t identity_epoch,
                                                 const vault::db::AccountRow& row,
                                                 const vault::SigningKey& login_key);

}  // namespace kestrava::sync
