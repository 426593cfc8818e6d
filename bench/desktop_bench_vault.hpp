// A vault.sqlite in a fresh temporary folder holding the given items, opened and unlocked with
// a freshly made keyset (kept, so a benchmark can unlock it again with empty read caches).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>

#include <unistd.h>

#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::bench {

struct GeneratedVault {
    std::filesystem::path dir;
    vault::db::OpenVault open;
    vault::Keyset keyset;
};

inline GeneratedVault generated_vault(std::span<const vault::Item> items) {
    char pattern[] = "/tmp/kestrava-bench-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(pattern);
    const auto path = dir / "vault.sqlite";
    vault::db::AccountRow account;
    account.id.fill(0xa0);
    account.email = "ana@example.com";
    account.kdf_memory_kib = 8;
    account.kdf_iterations = 1;
    account.kdf_parallelism = 1;
    account.keyset_version = 1;
    account.keyset_ciphertext.assign(113, 0x22);
    (void)vault::db::create_vault_file(path);
    auto c = vault::db::open_vault_connection(path);
    (void)vault::db::write_new_vault(*c, account);
    auto v = vault::db::open_vault_database(path);
    vault::Keyset keyset = *vault::generate_keyset();
    vault::Keyset copy = keyset;
    v->state = vault::db::make_unlocked_state(std::move(copy), account.id);
    if (auto saved = vault::db::save_items(*v, items, std::nullopt); !saved) std::abort();
    return {std::move(dir), std::move(*v), std::move(keyset)};
}

}  // namespace kestrava::bench
