// The local half of the account state.
#include "account/account_state.hpp"

#include <QCoreApplication>
#include <cstdio>

#include "files/private_files.hpp"
#include "kestrava/platform/system_keys.hpp"
#include "kestrava/sync/client/signin.hpp"

namespace kestrava::account {

// Members are initialized in the order the header declares them, not the order of this list.
// device_secrets and quick_unlock_ read device_path and quick_unlock_path, so those paths must
// stay declared ahead of them.
AccountState::AccountState(const std::filesystem::path& data_dir, settings::PasswordEvery password_every,
                           platform::EnclaveKeys& enclave, platform::DeviceKeys& device,
                           std::shared_ptr<void> owner, ServiceSetup service_setup)
    : vault_path(data_dir / "vault.sqlite"),
      device_path(data_dir / "device.json"),
      quick_unlock_path(data_dir / "quick-unlock.json"),
      settings_path(data_dir / "settings.json"),
      usage_path(data_dir / "usage.json"),
      signed_out_path(data_dir / "signed-out.json"),
      enclave_keys(enclave),
      device_keys(device),
      device_secrets{device_path, &device},
      service(std::move(service_setup)),
      owner_(std::move(owner)),
      quick_unlock_{quick_unlock_path, &enclave, settings::password_every_seconds(password_every)} {
    std::error_code ec;
    // With the error_code overload a failed lookup throws nothing and returns false, so a file
    // that cannot be examined counts as not signed out.
    signed_out = std::filesystem::exists(signed_out_path, ec);
    if (signed_out) {
        const auto text = files::read_whole_file(signed_out_path);
        // This is an exact text search, not JSON parsing: `"confirmed": true` with a space would
        // not match. A file that cannot be read leaves the sign-out unconfirmed.
        signed_out_confirmed = text && text->find("\"confirmed\":true") != std::string::npos;
    }
    // A clock given by the caller is kept; only an empty function is replaced, so service.uptime
    // can be called without a check afterwards.
    if (!service.uptime) {
        service.uptime = [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        };
    }
}

QuickUnlockStore AccountState::quick_unlock() const {
    // The returned copy is made before the lock is released, so it cannot mix with a period change
    // from set_password_every.
    std::lock_guard lock(period_mutex_);
    return quick_unlock_;
}

void AccountState::set_password_every(settings::PasswordEvery value) {
    std::lock_guard lock(period_mutex_);
    quick_unlock_.password_period = settings::password_every_seconds(value);
}

std::shared_ptr<AccountState> current_accounts(const globals::Globals& globals) {
    return globals.get<Accounts>().state;
}

void build_account_state(globals::Globals& globals, const std::filesystem::path& data_dir,
                         std::string_view base_url, settings::PasswordEvery password_every) {
    auto providers = std::make_shared<platform::SystemKeyProviders>();
    ServiceSetup setup;
    auto client = sync::ServiceClient::create(base_url, QCoreApplication::applicationVersion().toStdString());
    // On failure setup.client stays empty and the state is still built, so users of service.client
    // must check it.
    if (client) {
        setup.client = std::move(*client);
    } else {
        std::fprintf(stderr, "kestrava: could not reach the server: %s\n", client.error().message().c_str());
    }
    setup.system_version = sync::read_system_version();
    // The state stores plain references to the two providers, so providers is also passed as the
    // owner that keeps them alive.
    auto state = std::make_shared<AccountState>(data_dir, password_every, providers->enclave_keys,
                                                providers->device_keys, providers, std::move(setup));
    globals.set(Accounts{std::move(state)});
}

}  // namespace kestrava::account
