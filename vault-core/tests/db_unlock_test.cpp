/*
 * Checks how a vault goes from locked to unlocked with keys derived from a real account. Setup
 * returns an unlocked vault, reopening the file gives a locked one, and unlocking needs the key
 * made from both the account key and the password. A keyset that does not open is reported as
 * `WrongPassword`, while one that opens but disagrees with the account row is `Corrupted`. Neither
 * failure may alter the vault's state.
 */
#include <gtest/gtest.h>

#include "db_real_vault.hpp"
#include "kestrava/vault/db/item_rows.hpp"

namespace kestrava::vault::db {
namespace {

using testing::item_of;
using testing::sample_login;

// Only the account is made here; each test creates the file itself. Vaults local to a test body
// are closed before `dir_` removes the folder.
class VaultUnlock : public ::testing::Test {
  protected:
    void SetUp() override { account_ = testing::make_real_account("correct horse"); }
    std::filesystem::path path() const { return dir_.path() / "vault.sqlite"; }
    testing::TempDir dir_;
    testing::RealAccount account_;
};

TEST_F(VaultUnlock, ANewVaultStartsUnlockedAndReopensWithTheRightPasswordOnly) {
    {
        // The inner scope closes this vault, so the one opened below has nothing but the file to
        // go by.
        auto v = testing::set_up_vault(path(), account_);
        ASSERT_TRUE(v.has_value()) << v.error().message();
        EXPECT_TRUE(v->is_unlocked());
        EXPECT_EQ(v->account, account_.row);
        EXPECT_GE(v->changes->count(), 2u);
        ASSERT_TRUE(save_item(*v, sample_login(1, "Bank")).has_value());
    }
    auto v = open_vault_database(path());
    ASSERT_TRUE(v.has_value());
    EXPECT_FALSE(v->is_unlocked());
    EXPECT_EQ(read_item(*v, item_of(1)).error().kind(), VaultErrorKind::Locked);

    // Differs from the right password only in the case of its last letter.
    auto wrong = unlock_vault(*v, testing::unlock_key_for(account_, "correct horsE"));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind(), VaultErrorKind::WrongPassword);
    EXPECT_EQ(wrong.error().message(), "wrong master password");
    EXPECT_FALSE(v->is_unlocked());

    const Key right = testing::unlock_key_for(account_, "correct horse");
    // Verifying checks the key but leaves the vault locked; only `unlock_vault` installs the
    // state.
    ASSERT_TRUE(verify_master_password(*v, right).has_value());
    EXPECT_FALSE(v->is_unlocked());
    ASSERT_TRUE(unlock_vault(*v, right).has_value());
    EXPECT_EQ(read_item(*v, item_of(1)).value(), sample_login(1, "Bank"));
    // The read just above put the item in the cache.
    EXPECT_EQ(v->state->items.size(), 1u);

    // A second unlock starts with empty caches.
    ASSERT_TRUE(unlock_vault(*v, right).has_value());
    EXPECT_TRUE(v->state->items.empty());
    drop_unlocked_state(*v);
    EXPECT_FALSE(v->is_unlocked());
}

TEST_F(VaultUnlock, AKeysetThatDoesNotMatchTheRowsPublicKeysIsCorrupted) {
    ASSERT_TRUE(testing::set_up_vault(path(), account_).has_value());
    {
        auto raw = testing::raw_connection(path());
        auto stmt = raw.prepare("UPDATE account SET encryption_public_key = ?1");
        // One flipped bit in the last byte of the public key. The sealed keyset is untouched and
        // still opens with the right password, so the mismatch can only show afterwards, hence
        // `Corrupted` and not `WrongPassword`.
        PublicKey flipped = account_.row.encryption_public_key;
        flipped[31] ^= 1;
        ASSERT_TRUE(stmt->bind_blob(1, flipped).has_value());
        ASSERT_TRUE(stmt->run().has_value());
    }
    auto v = open_vault_database(path());
    ASSERT_TRUE(v.has_value());
    auto r = unlock_vault(*v, testing::unlock_key_for(account_, "correct horse"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupted);
    EXPECT_FALSE(v->is_unlocked());
}

// Every way the keyset fails to open is WrongPassword, and a failed unlock or check leaves the
// vault as it was: a locked one locked, an unlocked one with the same state and caches.
TEST_F(VaultUnlock, AKeysetThatDoesNotOpenIsAWrongPasswordAndChangesNothing) {
    {
        auto v = testing::set_up_vault(path(), account_);
        ASSERT_TRUE(v.has_value());
        ASSERT_TRUE(save_item(*v, sample_login(1, "Bank")).has_value());
    }
    // The password stays right and one bit of the account key changes, which is enough to derive
    // another unlock key.
    testing::RealAccount other_key = account_;
    other_key.account_key[0] ^= 1;
    struct Case {
        const char* name;
        Key unlock_key;
        bool damage_blob;
    };
    const Case cases[] = {
        {"wrong password", testing::unlock_key_for(account_, "Correct horse"), false},
        {"wrong account key", testing::unlock_key_for(other_key, "correct horse"), false},
        {"damaged keyset blob", testing::unlock_key_for(account_, "correct horse"), true},
    };
    const Key right = testing::unlock_key_for(account_, "correct horse");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool start_unlocked : {false, true}) {
            SCOPED_TRACE(start_unlocked ? "unlocked" : "locked");
            auto v = open_vault_database(path());
            ASSERT_TRUE(v.has_value());
            if (start_unlocked) {
                ASSERT_TRUE(unlock_vault(*v, right).has_value());
                // Fills the cache with one item, so the size checked at the end shows that the
                // failed calls did not clear it.
                ASSERT_TRUE(read_item(*v, item_of(1)).has_value());
            }
            // The damage is done in memory and after the unlock above, which needs the intact
            // blob. The file is not touched, so the next round opens an undamaged vault.
            if (c.damage_blob) v->account.keyset_ciphertext[5] ^= 0x40;
            // Null for a locked vault. Comparing the pointer later shows that the state object was
            // not replaced, even by an equal one.
            const UnlockedState* before = v->state.get();

            auto verified = verify_master_password(*v, c.unlock_key);
            ASSERT_FALSE(verified.has_value());
            EXPECT_EQ(verified.error().kind(), VaultErrorKind::WrongPassword);
            auto unlocked = unlock_vault(*v, c.unlock_key);
            ASSERT_FALSE(unlocked.has_value());
            EXPECT_EQ(unlocked.error().kind(), VaultErrorKind::WrongPassword);

            EXPECT_EQ(v->state.get(), before);
            EXPECT_EQ(v->is_unlocked(), start_unlocked);
            if (start_unlocked) {
                EXPECT_EQ(v->state->items.size(), 1u);
                EXPECT_EQ(v->state->keyset.vault_key, account_.keyset.vault_key);
            }
        }
    }
}

TEST_F(VaultUnlock, CreationZeroesTheCallersKeysetAndAFailureLeavesNoFile) {
    ASSERT_TRUE(create_vault_file(path()).has_value());
    // A copy, because creation wipes the keyset it is given and the original is needed for the
    // comparison below.
    Keyset keyset = account_.keyset;
    auto v = create_vault_schema(path(), account_.row, keyset);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(keyset.vault_key, Key{});
    EXPECT_EQ(keyset.encryption_key, Key{});
    EXPECT_EQ(v->state->keyset.vault_key, account_.keyset.vault_key);
    // Assigning an error destroys the vault that `v` held and so closes it; the kind of error does
    // not matter.
    v = std::unexpected(VaultError(VaultErrorKind::Locked));

    testing::RealAccount bad = account_;
    // 2^63 is one more than the largest integer SQLite can store, which is signed and 64 bits
    // wide, so this account row cannot be written.
    bad.row.keyset_version = std::uint64_t{1} << 63;
    auto other = dir_.path() / "other.sqlite";
    auto failed = testing::set_up_vault(other, bad);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), VaultErrorKind::Corrupted);
    EXPECT_FALSE(std::filesystem::exists(other));

    // An existing file is never removed by a failed setup.
    auto again = testing::set_up_vault(path(), account_);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), VaultErrorKind::AlreadyExists);
    // The vault from the start of the test is still there and opens.
    EXPECT_TRUE(open_vault_database(path()).has_value());
}

}  // namespace
}  // namespace kestrava::vault::db
