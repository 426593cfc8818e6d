// The vault the memory benchmarks list: an account opened with a fixed password through a tiny
// key derivation (the default one takes 1 GiB of its own for a moment, which would hide the
// window's memory behind the derivation's), filled with logins as people keep them. Stops the
// program when a step fails.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::bench {

inline constexpr const char* kMemoryVaultPassword = "bench password";
inline constexpr vault::KdfParams kMemoryVaultKdf{64, 1, 1};

struct MemoryVaultAccount {
    vault::AccountKey key;
    vault::db::AccountRow row;
};

inline MemoryVaultAccount& memory_vault_account() {
    static MemoryVaultAccount a = [] {
        MemoryVaultAccount out;
        for (std::size_t i = 0; i < out.key.size(); ++i) out.key[i] = static_cast<std::uint8_t>(i + 7);
        out.row.email = "bench@example.com";
        out.row.id.fill(0xa2);
        out.row.device_id.fill(0xd2);
        out.row.salt.fill(0x5b);
        out.row.kdf_memory_kib = kMemoryVaultKdf.memory_kib;
        out.row.kdf_iterations = kMemoryVaultKdf.iterations;
        out.row.kdf_parallelism = kMemoryVaultKdf.parallelism;
        out.row.keyset_version = 1;
        return out;
    }();
    return a;
}

// Logins as people keep them: a title, a user name, a password, one site of about a thousand
// (its address on `scheme`; with `site_each`, a site of its own), a tag on one in ten.
inline void write_memory_vault(const std::filesystem::path& path, int count,
                               const std::string& scheme = "https", bool site_each = false) {
    using namespace kestrava::vault;
    using namespace kestrava::vault::db;
    constexpr std::int64_t kNow = 1'750'000'000'000;
    MemoryVaultAccount& a = memory_vault_account();
    AccountRow row = a.row;
    auto unlock = unlock_with_master_password(kMemoryVaultPassword, a.key, row.id, row.salt, kMemoryVaultKdf);
    Keyset keyset = *generate_keyset();
    auto sealed = seal_keyset(keyset, unlock->account_unlock_key, row.id, 1);
    if (!sealed) std::abort();
    row.keyset_nonce = sealed->nonce;
    row.keyset_ciphertext = sealed->ciphertext;
    row.encryption_public_key = x25519_public_key(keyset.encryption_key);
    row.signing_public_key = keyset.signing_key.public_key();
    if (!create_vault_file(path)) std::abort();
    auto v = create_vault_schema(path, row, keyset);
    if (!v) std::abort();
    std::vector<Item> items;
    items.reserve(count);
    for (int n = 0; n < count; ++n) {
        Login login;
        login.username = SecretString("user" + std::to_string(n) + "@example.com");
        login.password = SecretString("Correct-Horse-" + std::to_string(n * 7919));
        login.urls.push_back(SecretString(scheme + "://site" + std::to_string(site_each ? n : n % 997) +
                                          ".example.com/login"));
        Item item = vault::new_item(std::move(login), kNow - n);
        item.title = SecretString("Site " + std::to_string(n));
        if (n % 10 == 0) item.tags.push_back(SecretString("work"));
        items.push_back(std::move(item));
    }
    if (!save_items(*v, items, std::nullopt)) std::abort();
}

}  // namespace kestrava::bench
