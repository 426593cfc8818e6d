// The `Accounts` global: the account state shared by the windows and the workers. This is its
// local half (the files of the data folder, the two key providers, the quick-unlock store and
// the kept account key); the service client joins it in the same record.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/device_secrets.hpp"
#include "account/kept_key.hpp"
#include "globals/globals.hpp"
#include "kestrava/platform/key_providers.hpp"
#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/support/parallel.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "settings/prefs.hpp"

namespace kestrava::join {
// A recovery the service completed whose local install has not finished yet.
struct RestoredAccount;
}  // namespace kestrava::join

namespace kestrava::account {

// What talking to the service needs: the client, the key-derivation sets, the uptime clock
// that ages the session, and the system version sent with a new device.
struct ServiceSetup {
    std::optional<sync::ServiceClient> client;  // none: no service is configured
    vault::KdfParams new_kdf = vault::kDefaultKdfParams;
    vault::KdfParams min_kdf = vault::kMinServiceKdfParams;
    // Time since boot that does not run backwards (CLOCK_MONOTONIC); tests inject their own.
    std::function<std::chrono::nanoseconds()> uptime;
    std::optional<std::string> system_version;
    // Threads lent to a sync pass for checking pulled entries; empty: the pass's own thread.
    vault::ParallelRunner pass_runner;
};

// A service session as the cache holds it; never written anywhere.
struct ServiceSession {
    vault::SecretString token;
    std::string expires_at;
    std::uint64_t identity_epoch = 0;
};

struct SessionCache {
    std::mutex mutex;  // held for a copy or a replacement only
    struct Entry {
        ServiceSession session;
        std::chrono::nanoseconds obtained{};
    };
    std::optional<Entry> entry;
};

// Each item's times of last use, as usage.json persists them.
struct ItemUsage {
    std::mutex mutex;  // held for a read, a copy or a replacement only
    vault::UsageTable table;
};

class AccountState {
  public:
    // `owner` keeps alive whatever the two providers live in (they may be members of it).
    AccountState(const std::filesystem::path& data_dir, settings::PasswordEvery password_every,
                 platform::EnclaveKeys& enclave_keys, platform::DeviceKeys& device_keys,
                 std::shared_ptr<void> owner = nullptr, ServiceSetup service = {});

    std::filesystem::path vault_path;         // vault.sqlite
    std::filesystem::path device_path;        // device.json
    std::filesystem::path quick_unlock_path;  // quick-unlock.json
    std::filesystem::path settings_path;      // settings.json
    std::filesystem::path usage_path;         // usage.json
    std::filesystem::path signed_out_path;    // signed-out.json
    platform::EnclaveKeys& enclave_keys;      // quick unlock, after a presence check
    platform::DeviceKeys& device_keys;        // the device secrets, no prompt
    DeviceSecretsStore device_secrets;
    // The account-unlock key between an unlock and the next lock.
    KeptKey kept;
    ServiceSetup service;
    // The parameters of an encrypted backup's key: built in, not the account's own.
    vault::KdfParams export_kdf = vault::kDefaultKdfParams;
    SessionCache sessions;
    // Held across a challenge exchange so that only one runs at a time (the client's time
    // limits bound how long).
    std::mutex creation_lock;
    ItemUsage usage;
    // Held by the install and the erase of the local account for their whole run, so that
    // neither meets the other's half-written files.
    std::mutex local_account_lock;
    // The only copy of a completed recovery's new secrets until its install succeeds.
    std::mutex restored_mutex;
    std::shared_ptr<join::RestoredAccount> restored;
    // The service no longer knows this computer's account (it deleted the account, or this
    // device was removed) while the local copy could not be erased yet: the next sign-out or
    // deletion only erases. Cleared once the local copy is gone.
    std::atomic<bool> left_service{false};
    // The service signed this computer out (account/signed_out): read from its file at the
    // start, kept until the local copy goes.
    std::atomic<bool> signed_out{false};
    // A second answer said so too: the service is not asked again (account/signed_out).
    std::atomic<bool> signed_out_confirmed{false};
    // The last session asked for found device.json unable to serve (device_file_damaged);
    // the home view says so. Cleared by the next session whose device key opens.
    std::atomic<bool> device_file_damaged{false};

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
[[nodiscard]] std::shared_ptr<AccountState> current_accounts(const globals::Globals& globals);

// Builds the state on this system's key providers (Secret Service, polkit and fprintd) with the
// settings' password period, the service client for `base_url` and the default key-derivation
// sets, and sets the `Accounts` global. Main thread, at start-up.
void build_account_state(globals::Globals& globals, const std::filesystem::path& data_dir,
                         std::string_view base_url, settings::PasswordEvery password_every);

}  // namespace kestrava::account
