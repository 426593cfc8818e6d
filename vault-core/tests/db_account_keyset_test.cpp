// Rewriting the account row's master-password material: what a reopened file and the open
// copy hold afterwards, and the refusals that leave both as they were.
#include <gtest/gtest.h>

#include "db_real_vault.hpp"
#include "kestrava/vault/db/account_keyset.hpp"

namespace kestrava::vault::db {
namespace {

// Changes the master password of a real vault file and checks the result twice: in the vault
// object that made the change and in a second one opened from the same path. Each test sets up the
// file from account_, builds new material with resealed and passes it to rewrite_account_keyset.
// The directory belongs to the fixture, so it outlives the vaults a test opens inside it.
class AccountKeysetRewrite : public ::testing::Test {
  protected:
    void SetUp() override { account_ = testing::make_real_account("correct horse"); }
    std::filesystem::path path() const { return dir_.path() / "vault.sqlite"; }
    // The keyset sealed again under the key of `password` with a new salt and version + 1.
    AccountKeyset resealed(std::string_view password) const {
        AccountKeyset out;
        out.params = testing::kTestKdf;
        out.salt.fill(0x5a);
        out.keyset_version = account_.row.keyset_version + 1;
        auto keys = unlock_with_master_password(password, account_.account_key, account_.row.id, out.salt,
                                                out.params);
        // EXPECT rather than ASSERT, because ASSERT may only be used in functions that return
        // void.
        EXPECT_TRUE(keys.has_value());
        auto sealed =
            seal_keyset(account_.keyset, keys->account_unlock_key, account_.row.id, out.keyset_version);
        EXPECT_TRUE(sealed.has_value());
        out.keyset = std::move(*sealed);
        return out;
    }
    testing::TempDir dir_;
    testing::RealAccount account_;
};

TEST_F(AccountKeysetRewrite, TheNewPasswordOpensTheReopenedFileAndTheOldOneNoLonger) {
    auto v = testing::set_up_vault(path(), account_);
    ASSERT_TRUE(v.has_value());
    const AccountKeyset fresh = resealed("a far better one 77");
    ASSERT_TRUE(rewrite_account_keyset(*v, fresh).has_value());
    EXPECT_EQ(v->account.keyset_version, fresh.keyset_version);
    EXPECT_EQ(v->account.salt, fresh.salt);
    // Replacing the password material does not lock a vault that is already open.
    EXPECT_TRUE(v->is_unlocked());

    auto reopened = open_vault_database(path());
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->account, v->account);
    EXPECT_EQ(reopened->account.keyset_ciphertext, fresh.keyset.ciphertext);
    // The old password is combined with the new salt and parameters, so the password is the only
    // difference from the attempt that succeeds below. Deriving keys from it still works; the
    // refusal comes when unlock_vault tries the result.
    auto old_key = unlock_with_master_password("correct horse", account_.account_key, account_.row.id,
                                               fresh.salt, fresh.params);
    EXPECT_EQ(unlock_vault(*reopened, old_key->account_unlock_key).error().kind(),
              VaultErrorKind::WrongPassword);
    auto new_key = unlock_with_master_password("a far better one 77", account_.account_key, account_.row.id,
                                               fresh.salt, fresh.params);
    EXPECT_TRUE(unlock_vault(*reopened, new_key->account_unlock_key).has_value());
}

TEST_F(AccountKeysetRewrite, RefusedMaterialLeavesTheRowAndTheCopy) {
    struct Case {
        const char* name;
        KdfParams params;
        std::uint64_t version;
        VaultErrorKind error;
    };
    // Parameters are memory in KiB, passes and lanes. Four lanes need 4 × 8 = 32 KiB, so 31 is
    // just too little. The last version is 2^63, one more than a signed 64-bit SQLite integer can
    // hold.
    const Case cases[] = {
        {"no lanes", {64, 1, 0}, 2, VaultErrorKind::InvalidKdfParams},
        {"65 passes", {64, 65, 1}, 2, VaultErrorKind::InvalidKdfParams},
        {"memory under 8 per lane", {31, 1, 4}, 2, VaultErrorKind::InvalidKdfParams},
        {"memory over 4 GiB", {kMaxKdfMemoryKib + 1, 1, 1}, 2, VaultErrorKind::InvalidKdfParams},
        {"version past the column", testing::kTestKdf, std::uint64_t{1} << 63, VaultErrorKind::Corrupted},
    };
    auto v = testing::set_up_vault(path(), account_);
    ASSERT_TRUE(v.has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountKeyset bad = resealed("a far better one 77");
        bad.params = c.params;
        bad.keyset_version = c.version;
        // The cases share one vault, so a refusal that left something behind would also show in
        // the cases after it.
        auto r = rewrite_account_keyset(*v, bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), c.error);
        EXPECT_EQ(v->account, account_.row);
        // Reading the file again catches a write that the copy in memory would not show.
        auto reopened = open_vault_database(path());
        ASSERT_TRUE(reopened.has_value());
        EXPECT_EQ(reopened->account, account_.row);
    }
}

}  // namespace
}  // namespace kestrava::vault::db
