// A vault file for the benchmarks: a fresh folder under /tmp, a vault with a cheap key
// derivation, unlocked with a new keyset and filled with the given items. Stops the program
// when any step fails.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <span>

#include <unistd.h>

#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::bench {

struct MadeVault {
    std::filesystem::path dir;
    vault::db::OpenVault vault;
    vault::Keyset keyset;  // unlocks it again after a lock
};

inline MadeVault make_bench_vault(std::span<const vault::Item> items) {
    char pattern[] = "/tmp/kestrava-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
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
    if (!c || !vault::db::write_new_vault(*c, account)) std::abort();
    auto v = vault::db::open_vault_database(path);
    auto keyset = vault::generate_keyset();
    if (!v || !keyset) std::abort();
    vault::Keyset copy = *keyset;
    v->state = vault::db::make_unlocked_state(std::move(copy), account.id);
    if (!vault::db::save_items(*v, items, std::nullopt)) std::abort();
    return MadeVault{dir, std::move(*v), std::move(*keyset)};
}

}  // namespace kestrava::bench
