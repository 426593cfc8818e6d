// Shared fixture of the vault database tests: a fresh folder per test and a real
// `vault.sqlite` created in it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::vault::db::testing {

inline Id16 id_of(std::uint8_t seed) {
    Id16 id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed + i);
    return id;
}

inline ItemId item_of(std::uint8_t seed) {
    return ItemId{id_of(seed)};
}

inline AccountRow sample_account() {
    AccountRow a;
    a.id = id_of(0xa0);
    a.email = "ana@example.com";
    a.device_id = id_of(0xd0);
    a.kdf_memory_kib = 64;
    a.kdf_iterations = 1;
    a.kdf_parallelism = 1;
    a.salt.fill(0x55);
    a.keyset_version = 1;
    a.keyset_nonce.fill(0x11);
    a.keyset_ciphertext.assign(113, 0x22);
    a.encryption_public_key.fill(0x33);
    a.signing_public_key.fill(0x44);
    return a;
}

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestrava-db-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One integer from a query with no parameters, -1 on any failure.
inline std::int64_t query_int(Connection& c, const char* sql) {
    auto stmt = c.prepare(sql);
    if (!stmt) return -1;
    auto row = stmt->step();
    if (!row || !*row) return -1;
    return stmt->column_int(0);
}

inline void exec_or_fail(Connection& c, const char* sql) {
    auto r = c.exec(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message << "\n" << sql;
}

// A raw connection to a vault file, for tests that inspect or tamper with rows.
inline Connection raw_connection(const std::filesystem::path& p) {
    auto c = Connection::open(p.string(), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
}

// Gives the vault an unlocked state whose local-cache key is `fill` repeated, without a
// keyset; for tests of the sealed rows alone.
inline void unlock_with_cache_key(OpenVault& vault, std::uint8_t fill) {
    vault.state.reset(new UnlockedState);
    for (std::size_t i = 0; i < Key::size(); ++i) vault.state->local_cache_key[i] = fill;
}

// A login with a recognisable title, password and notes.
inline Item sample_login(std::uint8_t seed, std::string_view title) {
    Login login;
    login.username = SecretString("user" + std::to_string(seed));
    login.password = SecretString("pw-" + std::string(title));
    login.urls.push_back(SecretString("https://example.com/" + std::to_string(seed)));
    Item item = new_item(std::move(login), 1700000000000);
    item.id = item_of(seed);
    item.title = title;
    item.notes = SecretString("notes of " + std::string(title));
    return item;
}

// A locked vault with the sample account, created the way the account setup does it.
class LockedVaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.path() / "vault.sqlite";
        ASSERT_TRUE(create_vault_file(path_).has_value());
        auto c = open_vault_connection(path_);
        ASSERT_TRUE(c.has_value());
        ASSERT_TRUE(write_new_vault(*c, sample_account()).has_value());
        auto v = open_vault_database(path_);
        ASSERT_TRUE(v.has_value()) << v.error().message();
        vault_.emplace(std::move(*v));
    }
    OpenVault& vault() { return *vault_; }

    TempDir dir_;
    std::filesystem::path path_;
    std::optional<OpenVault> vault_;
};

}  // namespace kestrava::vault::db::testing
