// A vault file for the benchmarks: a fresh folder under /tmp, a vault with a cheap key
// derivation, unlocked with a new keyset and filled with the given items. Stops the program
// when any step fails.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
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

// An installed vault of `count` logins ("Site n", one site each, `site(n)` its address) that a
// round unlocks again with `keyset`; made once per distinct `key` and kept for the program's run.
struct LoginVault {
    std::shared_ptr<vault::db::SharedVault> shared = std::make_shared<vault::db::SharedVault>();
    vault::Keyset keyset;
};

template <typename Site>
LoginVault& login_vault(const std::string& key, int count, Site site) {
    static std::map<std::string, LoginVault> made;
    if (const auto it = made.find(key); it != made.end()) return it->second;
    LoginVault& v = made[key];
    std::vector<vault::Item> items;
    for (int n = 0; n < count; ++n) {
        vault::Login login;
        login.username = vault::SecretString("user" + std::to_string(n) + "@example.com");
        login.password = vault::SecretString("pw-" + std::to_string(n));
        login.urls.push_back(vault::SecretString(site(n)));
        auto item = vault::new_item(std::move(login), 1'750'000'000'000 - n);
        item.title = vault::SecretString("Site " + std::to_string(n));
        items.push_back(std::move(item));
    }
    auto file = make_bench_vault(items);
    v.keyset = std::move(file.keyset);
    v.shared->install(std::move(file.vault));
    return v;
}

// Unlocks `v` again after a round locked it.
inline void unlock_again(LoginVault& v) {
    v.shared->with_slot([&](std::optional<vault::db::OpenVault>& db) {
        vault::Keyset copy = v.keyset;
        db->state = vault::db::make_unlocked_state(std::move(copy), db->account.id);
    });
}

}  // namespace kestrava::bench
