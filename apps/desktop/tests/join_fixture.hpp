// An account state over a temporary data folder with the key-provider doubles, and a joined
// account made locally with the minimum key derivation, for the install and erase tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "account/account_state.hpp"
#include "join/local_account.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "temp_folder.hpp"

namespace kestrava::account::testing {

// The default client is an empty optional, so a test that needs no service gets a state without a
// client. The caller owns both key doubles and passes them in by reference, so it can still reach
// them after the state is built.
inline std::shared_ptr<AccountState> make_account_state(
    const std::filesystem::path& dir, platform::FakeEnclaveKeys& enclave,
    platform::FakeDeviceKeys& device_keys, std::optional<sync::ServiceClient> client = std::nullopt) {
    ServiceSetup setup;
    setup.client = std::move(client);
    setup.new_kdf = vault::kMinServiceKdfParams;
    // This clock is frozen: every call returns the same 500 seconds, so code reading it never sees
    // time pass between two steps.
    setup.uptime = [] { return std::chrono::nanoseconds(std::chrono::seconds(500)); };
    return std::make_shared<AccountState>(dir, settings::PasswordEvery{}, enclave, device_keys, nullptr,
                                          std::move(setup));
}

// A consistent joined account: its keyset sealed under an unlock key derived at the minimum.
struct LocalJoin {
    join::JoinedAccount joined;
    vault::SigningKey device_key;
    vault::Keyset keyset;

    // The steps depend on each other: ids, salt and secret key are filled first, the unlock key is
    // derived from them, and the keyset is sealed last under that key. Checks use EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    static LocalJoin make(bool with_recovery = true) {
        LocalJoin out;
        auto keyset = vault::generate_keyset();
        EXPECT_TRUE(keyset);
        // After this move the local result is spent, so the lines below read the keys from
        // out.keyset.
        out.keyset = std::move(*keyset);
        auto& j = out.joined;
        j.session_token = vault::SecretString("token-1");
        j.session_expiry = "2030-01-01T00:00:00Z";
        j.email = "ana@example.com";
        vault::random_bytes(j.account_id.data(), j.account_id.size());
        vault::random_bytes(j.device_id.data(), j.device_id.size());
        vault::random_bytes(j.kdf.salt.data(), j.kdf.salt.size());
        vault::random_bytes(j.secret_key.data(), j.secret_key.size());
        j.kdf.params = vault::kMinServiceKdfParams;
        j.keyset_version = 1;
        j.identity_epoch = 1;
        // The inputs are the fields stored in the joined account, so a test that derives again
        // from "correct horse 1" and those fields reaches the same unlock key.
        auto keys = vault::unlock_with_master_password("correct horse 1", j.secret_key, j.account_id,
                                                       j.kdf.salt, j.kdf.params);
        EXPECT_TRUE(keys);
        j.account_unlock_key = keys->account_unlock_key;
        // The seal takes the account id and keyset version as well as the key, so both must be set
        // before this line.
        auto sealed = vault::seal_keyset(out.keyset, j.account_unlock_key, j.account_id, j.keyset_version);
        EXPECT_TRUE(sealed);
        j.keyset = *sealed;
        j.encryption_public_key = vault::x25519_public_key(out.keyset.encryption_key);
        // Both public keys come from the keyset that was just sealed, so they match its private
        // halves.
        j.signing_public_key = out.keyset.signing_key.public_key();
        // Without recovery the field keeps its default value.
        if (with_recovery) {
            vault::RecoveryCode code;
            vault::random_bytes(code.data(), code.size());
            j.recovery_code = code;
        }
        auto device = vault::generate_signing_key();
        EXPECT_TRUE(device);
        out.device_key = std::move(*device);
        return out;
    }
};

}  // namespace kestrava::account::testing
