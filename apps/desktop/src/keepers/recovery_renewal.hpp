// This device's side of the recovery-code renewal: the new code written into the device
// secrets before the service hears of it, the spare-key items saved once the service took it,
// and the previous code put back when the service refused it; and the renewal run as one
// authorised call. The steps block (the key store and the vault) and run one after another.
#pragma once

#include <QFuture>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "account/server.hpp"
#include "kestrava/sync/recovery/recovery.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::keepers {

// The account's spare-key items for these codes built over `listed` (each taking over the
// identity of the listed item that already holds a code of its kind): the account key's item
// first, then the recovery code's. The sync engine provides it.
using SpareKeyCodes = std::function<std::vector<vault::Item>(
    const std::vector<vault::Item>& listed, std::string_view email, const vault::AccountKey& account_key,
    const vault::RecoveryCode& recovery, bool english)>;

struct PreparedRecoveryCode {
    std::vector<vault::Item> items;  // to save once the service took the new code
    vault::AccountKey account_key;
    std::optional<vault::RecoveryCode> previous;  // the code this device held, when it read
};

// Opens the account key (DeviceKeys), keeps the previous code, lists the own items under the
// lock (WrongPassword; any other vault failure logged and Internal), builds the items (the
// first left out when an item of its id is listed) and writes device.json with the new code
// (DeviceKeys). Blocking.
[[nodiscard]] account::CallResult<PreparedRecoveryCode> prepare_new_recovery_code(
    account::AccountState& state, vault::db::SharedVault& vault, const vault::RecoveryCode& secret,
    bool english, const SpareKeyCodes& codes);

// Writes device.json again with the account key, the device key and `previous` (no recovery
// code without one), on the blocking pool. The handle ends with success or DeviceKeys.
[[nodiscard]] QFuture<account::CallResult<void>> put_recovery_code_back(
    std::shared_ptr<account::AccountState> state, vault::AccountKey account_key,
    std::optional<vault::RecoveryCode> previous);

// Saves the items in order under one hold of the lock; the first failure ends it, items
// saved before it stay saved.
[[nodiscard]] vault::db::VaultResult<void> save_spare_key_items(vault::db::SharedVault& vault,
                                                                const std::vector<vault::Item>& items);

// The renewal's steps on this device, for one run of the renewal.
class AccountRenewalSteps final : public sync::RenewalSteps {
  public:
    AccountRenewalSteps(std::shared_ptr<account::AccountState> state, vault::db::SharedVault& vault,
                        bool english, SpareKeyCodes codes)
        : state_(std::move(state)), vault_(vault), english_(english), codes_(std::move(codes)) {}

    vault::db::VaultResult<sync::SpareKeyItems> find_spare_key_items(vault::db::OpenVault& vault) override;
    sync::SyncResult<void> run_sync_pass(const sync::ServiceClient& client, std::string_view token) override;
    std::expected<void, sync::RenewalFailure> store_new_recovery_code_here(
        const vault::RecoveryCode& secret) override;
    std::expected<void, std::optional<sync::VaultError>> save_recovery_code_items() override;
    bool put_back_recovery_code() override;

  private:
    std::shared_ptr<account::AccountState> state_;
    vault::db::SharedVault& vault_;
    bool english_;
    SpareKeyCodes codes_;
    std::optional<PreparedRecoveryCode> prepared_;
};

// The renewal as one authorised call (a 401 "unauthorized" reruns it whole, with a new
// secret); `identity_epoch` is the current session's. Blocking: the "kestrava-api" pool.
[[nodiscard]] account::CallResult<void> run_recovery_code_renewal(
    std::shared_ptr<account::AccountState> state, vault::db::SharedVault& vault, std::uint64_t identity_epoch,
    const account::Confirmation& confirmation, bool english, const SpareKeyCodes& codes);

}  // namespace kestrava::keepers
