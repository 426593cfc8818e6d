// The `Accounts` global: the account state shared by the windows and the workers. This is its
// local half (the files of the data folder, the two key providers, the quick-unlock store and
// the kept account key); the service client joins it in the same record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "account/device_secrets.hpp"
#include "account/kept_key.hpp"
#include "globals/globals.hpp"
#include "kestrava/platform/key_providers.hpp"
#include "settings/prefs.hpp"

namespace kestrava::account {

class AccountState {
  public:
    // `owner` keeps alive whatever the two providers live in (they may be members of it).
    AccountState(const std::filesystem::path& data_dir, settings::PasswordEvery password_every,
                 platform::EnclaveKeys& enclave_keys, platform::DeviceKeys& device_keys,
                 std::shared_ptr<void> owner = nullptr);

    std::filesystem::path vault_path;         // vault.sqlite
    std::filesystem::path device_path;        // device.json
    std::filesystem::path quick_unlock_path;  // quick-unlock.json
    std::filesystem::path settings_path;      // settings.json
    platform::EnclaveKeys& enclave_keys;      // quick unlock, after a presence check
    platform::DeviceKeys& device_keys;        // the device secrets, no prompt
    DeviceSecretsStore device_secrets;
    // The account-unlock key between an unlock and the next lock.
    KeptKey kept;

    // A copy of the quick-unlock store with the current confirmation period. Any thread.
    [[nodiscard]] QuickUnlockStore quick_unlock() const;
    // Replaces the confirmation period (the setting passwordEvery changed). Any thread.
    void set_password_every(settings::PasswordEvery value);

  private:
    std::shared_ptr<void> owner_;
    mutable std::mutex period_mutex_;
    QuickUnlockStore quick_unlock_;
};

struct Accounts {
    static constexpr std::string_view kGlobalName = "kestrava::account::Accounts";
    std::shared_ptr<AccountState> state;
};

// A new shared reference to the account state; stops the program when the global is missing.
[[nodiscard]] std::shared_ptr<AccountState> current_accounts(const app::Globals& globals);

// Builds the state on this system's key providers (Secret Service, polkit and fprintd) with the
// period of the settings file and sets the `Accounts` global. Main thread, at start-up.
void build_local_account_state(app::Globals& globals, const std::filesystem::path& data_dir);

}  // namespace kestrava::account
