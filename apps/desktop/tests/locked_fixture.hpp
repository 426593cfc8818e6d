// A real vault.sqlite (small key-derivation costs) with device.json sealed by the provider
// doubles, for the lock screen's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "../../../vault-core/tests/db_real_vault.hpp"
#include "account/account_state.hpp"
#include "i18n/translations.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "locked/password_unlock.hpp"
#include "temp_folder.hpp"

namespace kestrava::testing_support {

using locked::UnlockEnvironment;

inline constexpr const char* kPassword = "correct horse \u2603";
// The clock the tests run on. Stored confirmation times are compared with the same 1'800'000'000
// seconds, so the two must change together.
inline const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1'800'000'000)};

inline std::string file_bytes(const std::filesystem::path& p) {
    return read_file(p);
}

class UnlockFixture : public ::testing::Test {
  public:
    void SetUp() override {
        i18n::set_current_locale("en");
        account = vault::db::testing::make_real_account(kPassword);
        {
            // The vault is local to this block, so its handle is gone before vault_before reads
            // the file below.
            auto v = vault::db::testing::set_up_vault(folder / "vault.sqlite", account);
            ASSERT_TRUE(v.has_value());
        }  // closed cleanly
        state = std::make_shared<account::AccountState>(folder.path(), settings::PasswordEvery::TwoWeeks,
                                                        enclave, device);
        std::array<std::uint8_t, 32> device_key{};
        ASSERT_TRUE(account::save_device_secrets(state->device_secrets, account.account_key.span(),
                                                 device_key, std::nullopt)
                        .has_value());
        // Taken last, once set-up has finished with the vault. A test that changes the file itself
        // has to take these bytes again before comparing.
        vault_before = file_bytes(folder / "vault.sqlite");
    }
    vault::Key unlock_key() { return vault::db::testing::unlock_key_for(account, kPassword); }

    UnlockEnvironment env() {
        UnlockEnvironment e;
        e.now = [] { return kNow; };
        // Reads the member at call time, so a test may flip keyring_running after set-up; the
        // environment must not outlive the fixture.
        e.keyring_running = [this] { return keyring_running; };
        return e;
    }

    // Members are destroyed in reverse order: the fixture lets go of the state first, then the key
    // doubles, and the folder goes last.
    TempFolder folder;
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device;
    vault::db::testing::RealAccount account;
    std::shared_ptr<account::AccountState> state;
    std::string vault_before;
    bool keyring_running = true;
};

}  // namespace kestrava::testing_support
