// An unlocked vault of an account in a temporary folder, held by a SharedVault.
#pragma once

#include <atomic>
#include <filesystem>

#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "test_support.hpp"

namespace kestrava::sync::testing {

// Creates a vault file on disk and keeps it open and unlocked in a SharedVault for as long as the
// holder lives. The constructor fills the account row, seals the keyset into it, creates file and
// schema, and installs the opened vault. keyset_ stays the master copy: creating and reopening
// each work on a copy of it. The folder name joins the process id and a serial, so several holders
// can exist at once.
class VaultHolder {
  public:
    // A keyset version of 2 stands for a vault after a password change (identity epoch still 1).
    explicit VaultHolder(vault::Keyset keyset = fresh_keyset(), IdBytes account_id = id_of(0xa0),
                         std::uint64_t keyset_version = 2)
        : dir_(std::filesystem::temp_directory_path() /
               ("kestrava-vault-" + std::to_string(::getpid()) + "-" + std::to_string(next_serial()))),
          keyset_(std::move(keyset)) {
        // Clears what an earlier process with the same id may have left behind.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        vault::db::AccountRow row;
        row.id = account_id;
        row.email = "ana@example.com";
        row.device_id = id_of(0xd0);
        row.kdf_memory_kib = 8;
        row.kdf_iterations = 1;
        row.kdf_parallelism = 1;
        row.keyset_version = keyset_version;
        vault::Key unlock;
        unlock[0] = 1;
        // Sealing takes the account id and keyset version, so both must be set in the row before
        // this.
        auto sealed = vault::seal_keyset(keyset_, unlock, row.id, row.keyset_version);
        EXPECT_TRUE(sealed.has_value());
        row.keyset_nonce = sealed->nonce;
        row.keyset_ciphertext = sealed->ciphertext;
        row.encryption_public_key = vault::x25519_public_key(keyset_.encryption_key);
        row.signing_public_key = keyset_.signing_key.public_key();
        row_ = row;
        const auto path = dir_ / "vault.sqlite";
        EXPECT_TRUE(vault::db::create_vault_file(path).has_value());
        vault::Keyset copy = keyset_;
        auto open = vault::db::create_vault_schema(path, row, copy);
        EXPECT_TRUE(open.has_value());
        shared_.install(std::move(*open));
    }
    ~VaultHolder() {
        (void)shared_.take();
        // The vault is taken out first, so its file is closed before the folder goes.
        std::filesystem::remove_all(dir_);
    }
    vault::db::SharedVault& shared() { return shared_; }
    // Closes the held vault, if any, and opens the file again, unlocked.
    void reopen() {
        (void)shared_.take();
        auto open = vault::db::open_vault_database(dir_ / "vault.sqlite");
        ASSERT_TRUE(open.has_value()) << open.error().message();
        vault::Keyset copy = keyset_;
        // The file alone does not give an unlocked vault here; the state is rebuilt from the kept
        // keyset, without a password.
        open->state = vault::db::make_unlocked_state(std::move(copy), row_.id);
        shared_.install(std::move(*open));
    }
    const vault::Keyset& keyset() const { return keyset_; }
    const vault::db::AccountRow& row() const { return row_; }

  private:
    static int next_serial() {
        static std::atomic<int> serial{0};
        return ++serial;
    }
    std::filesystem::path dir_;
    vault::Keyset keyset_;
    vault::db::AccountRow row_;
    vault::db::SharedVault shared_;
};

}  // namespace kestrava::sync::testing
