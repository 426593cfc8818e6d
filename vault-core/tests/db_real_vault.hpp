// A vault made the way the account setup makes one: a fresh keyset sealed under a key derived
// from a master password (with small key-derivation costs), then the file and its schema.
#pragma once

#include <gtest/gtest.h>

#include "db_test_support.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"

namespace kestrava::vault::db::testing {

inline constexpr KdfParams kTestKdf{8, 1, 1};

struct RealAccount {
    AccountRow row;
    Keyset keyset;
    AccountKey account_key;
};

inline Key unlock_key_for(const RealAccount& a, std::string_view password) {
    auto keys = unlock_with_master_password(password, a.account_key, a.row.id, a.row.salt, kTestKdf);
    EXPECT_TRUE(keys.has_value());
    return keys->account_unlock_key;
}

inline RealAccount make_real_account(std::string_view password) {
    RealAccount a;
    a.row = sample_account();
    a.row.kdf_memory_kib = kTestKdf.memory_kib;
    a.row.kdf_iterations = kTestKdf.iterations;
    a.row.kdf_parallelism = kTestKdf.parallelism;
    for (std::size_t i = 0; i < a.account_key.size(); ++i)
        a.account_key[i] = static_cast<std::uint8_t>(0x70 + i);
    auto keyset = generate_keyset();
    EXPECT_TRUE(keyset.has_value());
    a.keyset = std::move(*keyset);
    Key unlock = unlock_key_for(a, password);
    auto sealed = seal_keyset(a.keyset, unlock, a.row.id, a.row.keyset_version);
    EXPECT_TRUE(sealed.has_value());
    a.row.keyset_nonce = sealed->nonce;
    a.row.keyset_ciphertext = sealed->ciphertext;
    a.row.encryption_public_key = x25519_public_key(a.keyset.encryption_key);
    a.row.signing_public_key = a.keyset.signing_key.public_key();
    return a;
}

// The setup sequence: create the file, then the schema, discarding the file on failure.
inline VaultResult<OpenVault> set_up_vault(const std::filesystem::path& path, const RealAccount& account) {
    if (auto r = create_vault_file(path); !r) return std::unexpected(r.error());
    Keyset keyset = account.keyset;
    return discard_failed_vault(create_vault_schema(path, account.row, keyset), path);
}

}  // namespace kestrava::vault::db::testing
