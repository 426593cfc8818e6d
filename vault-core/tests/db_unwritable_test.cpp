// A vault file that cannot be written: every write fails as a database error that says so, and
// the vault still reads. Other database failures do not say so.
#include <gtest/gtest.h>

#include "db_real_vault.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "unwritable_file.hpp"

namespace kestrava::vault::db {
namespace {

using testing::sample_login;
using testing::TempDir;

TEST(UnwritableVault, WritesFailAsUnwritableAndReadsGoOn) {
    TempDir dir;
    const auto path = dir.path() / "vault.sqlite";
    const auto account = testing::make_real_account("pw");
    {
        // The item is saved and the vault closed while the file can still be written.
        auto v = testing::set_up_vault(path, account);
        ASSERT_TRUE(v.has_value());
        ASSERT_TRUE(save_item(*v, sample_login(1, "Kept")).has_value());
    }
    vault::testing::UnwritableFile readonly(path);
    // Permission bits do not stop every process, root on Linux for one; the save below would then
    // succeed and the test would prove nothing.
    if (!readonly.holds()) GTEST_SKIP() << "this file system lets the process write a read-only file";
    // Opening, unlocking and reading must all work without a write to the file.
    auto v = open_vault_database(path);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    ASSERT_TRUE(unlock_vault(*v, testing::unlock_key_for(account, "pw")).has_value());
    EXPECT_TRUE(read_item(*v, sample_login(1, "Kept").id).has_value());
    auto saved = save_item(*v, sample_login(2, "New"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), VaultError::Database);
    EXPECT_TRUE(saved.error().unwritable()) << saved.error().debug();
}

TEST(UnwritableVault, OnlyAReadOnlyDatabaseIsUnwritable) {
    struct Case {
        int code;
        bool unwritable;
    };
    // SQLite's extended codes keep the primary code in the low byte: `SQLITE_READONLY_DBMOVED` is
    // 1032, or 8 + 4 * 256, and 8 is `SQLITE_READONLY`. Comparing the full code with 8 would miss
    // it. `SQLITE_IOERR_WRITE` is a failed write too, but its primary code is 10, so it does not
    // count as unwritable.
    for (const auto& c :
         {Case{SQLITE_READONLY, true}, Case{SQLITE_READONLY_DBMOVED, true},
          Case{SQLITE_READONLY_DIRECTORY, true}, Case{SQLITE_CONSTRAINT, false}, Case{SQLITE_BUSY, false},
          Case{SQLITE_CORRUPT, false}, Case{SQLITE_IOERR_WRITE, false}}) {
        SCOPED_TRACE(c.code);
        const auto e = db_error(SqliteError{c.code, "message"});
        // The kind and the message are the same for all codes; only the flag tells them apart.
        EXPECT_EQ(e.kind(), VaultError::Database);
        EXPECT_EQ(e.message(), "message");
        EXPECT_EQ(e.unwritable(), c.unwritable);
    }
}

}  // namespace
}  // namespace kestrava::vault::db
