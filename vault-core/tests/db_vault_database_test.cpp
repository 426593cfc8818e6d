/*
 * Drives the creation, opening, change tracking and upgrading of vault files against real SQLite
 * files in temporary directories. A fresh vault takes shape in three steps, create_vault_file,
 * open_vault_connection and write_new_vault, and is then read back through open_vault_database, so
 * the tests judge what reached the disk and not what was held in memory. Older files are built by
 * hand from SQL batches and opened the same way, and their resulting schema is compared as text
 * with that of a newly written vault. Several tests compare whole file bytes or restore them,
 * which works because connections are closed by scope before the file is touched.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "db_test_support.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::vault::db {
namespace {

using testing::exec_or_fail;
using testing::query_int;
using testing::raw_connection;
using testing::read_file;
using testing::sample_account;
using testing::TempDir;

// Every table with its strictness and each column's name, type, not-null flag, default
// and key position, in one comparable text.
std::string schema_signature(Connection& c) {
    std::string out;
    // Sorting by name makes the text independent of the order in which tables were created.
    // Columns, in contrast, appear in table order, so an upgraded table equals a new one only if
    // its added columns stand in the same places.
    auto tables = c.prepare(
        "SELECT name, strict FROM pragma_table_list WHERE schema = 'main' AND name NOT LIKE 'sqlite_%' "
        "ORDER BY name");
    EXPECT_TRUE(tables.has_value());
    while (*tables->step()) {
        std::string table(tables->column_text(0));
        out += table + (tables->column_int(1) ? " STRICT\n" : "\n");
        auto cols = c.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
        EXPECT_TRUE(cols->bind_text(1, table).has_value());
        while (*cols->step()) {
            // A missing default is written as "-" so that it differs from a default of 0. From the
            // owner columns below, owner_deleted gives "owner_deleted INTEGER 1 0 0", while owner,
            // nullable and without default, gives "owner BLOB 0 - 0".
            out += "  " + std::string(cols->column_text(0)) + " " + std::string(cols->column_text(1)) + " " +
                   std::to_string(cols->column_int(2)) + " " +
                   (cols->is_null(3) ? "-" : std::string(cols->column_text(3))) + " " +
                   std::to_string(cols->column_int(4)) + "\n";
        }
    }
    // SQLite makes its own autoindexes for primary keys, so they are left out. Only the number of
    // the remaining indexes, triggers and views enters the signature, not their names or SQL.
    auto extra = c.prepare(
        "SELECT count(*) FROM sqlite_schema WHERE type IN ('index', 'trigger', 'view') "
        "AND name NOT LIKE 'sqlite_autoindex_%'");
    EXPECT_TRUE(*extra->step());
    out += "extra objects " + std::to_string(extra->column_int(0)) + "\n";
    return out;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's file. The path
// names a file that does not exist until the test creates it, which the exclusive creation relies
// on.
class VaultFile : public ::testing::Test {
  protected:
    std::filesystem::path path() const { return dir_.path() / "vault.sqlite"; }
    // Writes the vault through one connection and reads it back through another. The first one is
    // still open while open_vault_database runs, so write_new_vault must have committed by then.
    // The error of whichever step fails is handed on unchanged.
    VaultResult<OpenVault> create_and_open() {
        if (auto r = create_vault_file(path()); !r) return std::unexpected(r.error());
        auto c = open_vault_connection(path());
        if (!c) return std::unexpected(c.error());
        if (auto r = write_new_vault(*c, sample_account()); !r) return std::unexpected(r.error());
        return open_vault_database(path());
    }
    TempDir dir_;
};

TEST_F(VaultFile, CreationWritesMarkerTablesAndRows) {
    auto v = create_and_open();
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(v->account, sample_account());
    EXPECT_FALSE(v->is_unlocked());
    Connection& c = v->connection;
    EXPECT_EQ(query_int(c, "PRAGMA application_id"), 0x4B535456);
    // The first count checks the values of the starting row, the second that no other row stands
    // beside it. A cursor and generation of 0 are where a new vault begins.
    EXPECT_EQ(
        query_int(c, "SELECT count(*) FROM sync_state WHERE singleton = 1 AND cursor = 0 AND generation = 0"),
        1);
    EXPECT_EQ(query_int(c, "SELECT count(*) FROM sync_state"), 1);
    EXPECT_EQ(query_int(c, "SELECT count(*) FROM account"), 1);
    // Secure delete is on; journal mode and foreign keys keep SQLite's defaults.
    EXPECT_EQ(query_int(c, "PRAGMA secure_delete"), 1);
    EXPECT_EQ(query_int(c, "PRAGMA foreign_keys"), 0);
    auto mode = c.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(*mode->step());
    EXPECT_EQ(mode->column_text(0), "delete");

    const std::string sig = schema_signature(c);
    for (const char* table : {"account STRICT",
                              "items STRICT",
                              "icons STRICT",
                              "records STRICT",
                              "server_items STRICT",
                              "server_circles STRICT",
                              "destinations STRICT",
                              "server_records STRICT",
                              "pending STRICT",
                              "conflicts STRICT",
                              "sync_state STRICT",
                              "contacts STRICT",
                              "backup_invitations STRICT",
                              "people STRICT",
                              "refused_items STRICT",
                              "item_tombstones STRICT",
                              "item_writers STRICT",
                              "revocations STRICT",
                              "circle_pins STRICT",
                              "circle_keepers STRICT",
                              "removals_in_doubt STRICT"}) {
        EXPECT_NE(sig.find(std::string(table) + "\n"), std::string::npos) << table;
    }
    // The loop proves that the named tables are there; this count, equal to the length of that
    // list, proves that there are no others. A new table has to be added in both places.
    EXPECT_EQ(query_int(c,
                        "SELECT count(*) FROM pragma_table_list WHERE schema = 'main' "
                        "AND name NOT LIKE 'sqlite_%'"),
              21);
    // The upgrade batches below account for these numbers: server_items began with 16 columns,
    // gained 4 for owners and 4 for grantees, and then fed, which makes 25. refused_items had 5
    // and gained listed and announced, which makes 7.
    EXPECT_EQ(query_int(c, "SELECT count(*) FROM pragma_table_info('server_items')"), 25);
    EXPECT_EQ(query_int(c, "SELECT count(*) FROM pragma_table_info('refused_items')"), 7);
    // The trigger that leaves a deleted service row's tombstone, and the index the queue's count reads.
    EXPECT_NE(sig.find("extra objects 2"), std::string::npos);
    // Column 3 of a query plan row is its readable detail, which names the index being scanned.
    // Without the index the count would still be right, merely slower, so the plan is the one
    // place where its loss shows.
    auto counted = c.prepare("EXPLAIN QUERY PLAN SELECT count(*) FROM pending");
    ASSERT_TRUE(*counted->step());
    EXPECT_NE(std::string(counted->column_text(3)).find("pending_generation"), std::string::npos);
    // The file is private to its owner.
    struct stat st {};
    // The mask drops the file type bits that stat returns in the same field and keeps the nine
    // permission bits, which must be read and write for the owner and nothing else.
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VaultFile, CreationCountsRowsAndRefusesAnOversizedKeysetVersion) {
    ASSERT_TRUE(create_vault_file(path()).has_value());
    auto c = open_vault_connection(path());
    ASSERT_TRUE(c.has_value());
    // The hook is installed by hand because this connection does not come from
    // open_vault_database, and before the first write so that the counter hears the rows of
    // creation.
    auto notifier = install_change_hook(*c);
    AccountRow bad = sample_account();
    // SQLite integers are signed 64-bit, with 9223372036854775807 as the largest. 2^63 is one
    // above that and would turn negative if stored, so writing has to refuse it.
    bad.keyset_version = std::uint64_t{1} << 63;
    auto r = write_new_vault(*c, bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupted);
    // The refused write leaves no table behind, not even an empty one. That is what lets the same
    // connection and file take a valid account in the next step.
    EXPECT_EQ(query_int(*c, "SELECT count(*) FROM sqlite_schema"), 0);

    ASSERT_TRUE(write_new_vault(*c, sample_account()).has_value());
    // The account row and the sync_state row make at least two inserts. The bound is a minimum, so
    // creation may write further rows without breaking this test.
    EXPECT_GE(notifier->count(), 2u);
}

TEST_F(VaultFile, ChangeCounterCountsRowsOfARolledBackTransaction) {
    auto v = create_and_open();
    ASSERT_TRUE(v.has_value());
    int heard = 0;
    v->changes->set_listener([&] { ++heard; });
    const auto before = v->changes->count();
    {
        // No commit follows, so the transaction rolls back when tx leaves the block. The notifier
        // hears each row at the moment it is written, when the outcome is still open: two rows
        // inserted give a count 2 higher and two calls of the listener, although the table ends up
        // empty.
        auto tx = Transaction::begin(v->connection);
        ASSERT_TRUE(tx.has_value());
        exec_or_fail(v->connection, "INSERT INTO people (id, email) VALUES (x'01', 'a'), (x'02', 'b')");
    }
    EXPECT_EQ(query_int(v->connection, "SELECT count(*) FROM people"), 0);
    EXPECT_EQ(v->changes->count(), before + 2);
    EXPECT_EQ(heard, 2);
}

// What a reader of the vault learns from a take: each item whose working or server row was
// written, by its id, and the tables written; a rolled-back write and a DELETE without WHERE
// count row by row.
TEST_F(VaultFile, ChangesNameTheItemsAndTablesWritten) {
    auto v = create_and_open();
    ASSERT_TRUE(v.has_value());
    (void)v->changes->take_changes();
    // Builds the id that a repeated hex digit in the SQL stands for: thirty-two digits 1 make 16
    // bytes of 0x11, which equals id(0x11).
    const auto id = [](std::uint8_t b) {
        ItemId out;
        out.bytes.fill(b);
        return out;
    };
    struct Case {
        const char* name;
        std::string sql;
        std::set<ItemId> items;
        std::set<std::string, std::less<>> tables;
        std::set<std::string, std::less<>> records{};
    };
    const std::string one = "x'" + std::string(32, '1') + "'", two = "x'" + std::string(32, '2') + "'";
    // The cases run in this order on one connection and lean on each other: the first inserts the
    // item that the second updates and the third deletes. The DELETE on server_items in the second
    // matches no row, so neither its id nor its table is expected. In the last case "security" is
    // listed although it is gone by the end, since a deletion is a change a reader must learn of
    // too.
    const Case cases[] = {
        {"an item and its queued change",
         "INSERT INTO items (id, nonce, ciphertext) VALUES (" + one +
             ", x'00', x'00');"
             "INSERT INTO pending (kind, target, generation) VALUES ('content', 'a', 1)",
         {id(0x11)},
         {"items", "pending"}},
        {"an item updated, another's server row deleted",
         "UPDATE items SET trashed_at = 5 WHERE id = " + one + "; DELETE FROM server_items WHERE id = " + two,
         {id(0x11)},
         {"items"}},
        {"every item row deleted at once", "DELETE FROM items", {id(0x11)}, {"items"}},
        {"a table without items", "INSERT INTO people (id, email) VALUES (x'01', 'a')", {}, {"people"}},
        {"named records written and one deleted",
         "INSERT INTO records (name, nonce, ciphertext) VALUES ('received', x'00', x'00'), ('security', "
         "x'00', "
         "x'00'); DELETE FROM records WHERE name = 'security'",
         {},
         {"records"},
         {"received", "security"}},
    };
    // SQLite can empty a table for a DELETE without WHERE without visiting its rows, and its
    // update hook then hears nothing. The third case expects the item's id all the same, so that
    // shortcut must stay out of play for items.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec_or_fail(v->connection, c.sql.c_str());
        const VaultChanges got = v->changes->take_changes();
        EXPECT_EQ(got.items, c.items);
        EXPECT_EQ(got.tables, c.tables);
        EXPECT_EQ(got.records, c.records);
        EXPECT_FALSE(got.all);
        // A take empties the list. A second one directly after it must equal a default
        // VaultChanges, or a reader would handle the same rows twice.
        EXPECT_EQ(v->changes->take_changes(), VaultChanges{});
    }
    // Rolled back: the rows still count, so a reader reads them again and finds nothing.
    {
        auto tx = Transaction::begin(v->connection);
        ASSERT_TRUE(tx.has_value());
        exec_or_fail(
            v->connection,
            ("INSERT INTO items (id, nonce, ciphertext) VALUES (" + two + ", x'00', x'00')").c_str());
    }
    EXPECT_EQ(v->changes->take_changes().items, std::set<ItemId>{id(0x22)});
    // Past the listed bound, the list gives way to "everything".
    {
        auto tx = Transaction::begin(v->connection);
        ASSERT_TRUE(tx.has_value());
        // Counting up to and including the bound writes kMaxListedItems + 1 different ids, the
        // smallest number that goes past it. The enclosing transaction is never committed, so the
        // rows vanish again while their changes stay noted.
        for (std::size_t i = 0; i <= VaultChanges::kMaxListedItems; ++i) {
            char key[33];
            // Pads the number with zeros to 32 hex digits, so that i = 0 gives thirty-one zeros
            // and a 1. The buffer holds those 32 characters and the terminator. Starting from 1
            // keeps each id distinct and nonzero.
            std::snprintf(key, sizeof key, "%032zx", i + 1);
            const std::string sql = std::string("INSERT INTO items (id, nonce, ciphertext) VALUES (x'") +
                                    key + "', x'00', x'00')";
            exec_or_fail(v->connection, sql.c_str());
        }
    }
    const VaultChanges many = v->changes->take_changes();
    EXPECT_TRUE(many.all);
    // Once the flag is set the ids are dropped, so a reader has to test it before it looks at
    // items; an empty set alone does not mean that no item changed. Tables are still named.
    EXPECT_TRUE(many.items.empty());
    EXPECT_EQ(many.tables, (std::set<std::string, std::less<>>{"items"}));
}

// A watch lists what was written from its start for its reader alone: the takes of the
// notifier's own list and of other watches leave it whole, and its own take empties it.
TEST_F(VaultFile, AWatchListsTheRowsWrittenSinceItBeganForItsReaderAlone) {
    auto v = create_and_open();
    ASSERT_TRUE(v.has_value());
    const auto item = [](char digit) {
        return "INSERT INTO items (id, nonce, ciphertext) VALUES (x'" + std::string(32, digit) +
               "', x'00', x'00')";
    };
    const auto id = [](std::uint8_t b) {
        ItemId out;
        out.bytes.fill(b);
        return out;
    };
    // Item 1 is written before the first watch begins and item 2 after it. The notifier's own take
    // therefore returns both, while the first watch must return item 2 alone.
    exec_or_fail(v->connection, item('1').c_str());
    const auto first = v->changes->watch();
    exec_or_fail(v->connection, item('2').c_str());
    exec_or_fail(v->connection, "INSERT INTO people (id, email) VALUES (x'01', 'a')");
    EXPECT_EQ(v->changes->take_changes().items, (std::set<ItemId>{id(0x11), id(0x22)}));
    // This watch starts after both items and the people row, so the records row is the one change
    // it can report. The take just before it must not have shortened what the first watch holds.
    const auto second = v->changes->watch();
    exec_or_fail(v->connection,
                 "INSERT INTO records (name, nonce, ciphertext) VALUES ('received', x'00', x'00')");

    const VaultChanges got = v->changes->take_watched(*first);
    EXPECT_EQ(got.items, std::set<ItemId>{id(0x22)});
    EXPECT_EQ(got.tables, (std::set<std::string, std::less<>>{"items", "people", "records"}));
    EXPECT_EQ(got.records, (std::set<std::string, std::less<>>{"received"}));
    EXPECT_FALSE(got.all);
    // The first watch is now empty, yet the second still has its own list, as the next take shows.
    // Each watch is drained separately.
    EXPECT_EQ(v->changes->take_watched(*first), VaultChanges{});
    const VaultChanges later = v->changes->take_watched(*second);
    EXPECT_TRUE(later.items.empty());
    EXPECT_EQ(later.tables, (std::set<std::string, std::less<>>{"records"}));

    // A rolled-back write counts for a watch too.
    {
        auto tx = Transaction::begin(v->connection);
        ASSERT_TRUE(tx.has_value());
        exec_or_fail(v->connection, item('3').c_str());
    }
    EXPECT_EQ(v->changes->take_watched(*first).items, std::set<ItemId>{id(0x33)});

    // Past the listed bound, the watch too gives way to "everything".
    {
        auto tx = Transaction::begin(v->connection);
        ASSERT_TRUE(tx.has_value());
        for (std::size_t i = 0; i <= VaultChanges::kMaxListedItems; ++i) {
            char key[33];
            std::snprintf(key, sizeof key, "%032zx", i + 1);
            const std::string sql = std::string("INSERT INTO items (id, nonce, ciphertext) VALUES (x'") +
                                    key + "', x'00', x'00')";
            exec_or_fail(v->connection, sql.c_str());
        }
    }
    const VaultChanges many = v->changes->take_watched(*first);
    EXPECT_TRUE(many.all);
    EXPECT_TRUE(many.items.empty());

    // Another connection's notifier never noted these writes: everything, for a reader of it.
    ChangeNotifier other;
    EXPECT_FALSE(first->watches(other));
    EXPECT_TRUE(first->watches(*v->changes));
    // A foreign watch is answered with everything and not with an empty list, because empty would
    // tell the reader that nothing changed and leave it with old data.
    EXPECT_TRUE(other.take_watched(*first).all);
}

TEST_F(VaultFile, CreateFileIsExclusiveAndClearsStaleCompanions) {
    // SQLite takes a journal beside a database for the record of an unfinished transaction and may
    // play it back. One left from an earlier file would thus write foreign pages into the new
    // vault, so creation has to remove it.
    std::filesystem::path journal = path();
    journal += "-journal";
    { std::ofstream(journal) << "a hot journal of an earlier file"; }
    ASSERT_TRUE(create_vault_file(path()).has_value());
    EXPECT_FALSE(std::filesystem::exists(journal));

    { std::ofstream(path(), std::ios::app) << "kept"; }
    // The four bytes written above make the file non-empty, and that is what makes creation refuse
    // it; an empty file would be accepted. The refusal must come before anything is truncated, so
    // the text is still there afterwards.
    auto again = create_vault_file(path());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind(), VaultErrorKind::AlreadyExists);
    EXPECT_EQ(again.error().message(), "a file already exists at the vault path");
    EXPECT_EQ(read_file(path()), "kept");

    // A missing parent directory is not created. The failure is reported as Io with the system's
    // own text for the error, apart from the AlreadyExists case above.
    auto missing_dir = create_vault_file(dir_.path() / "no-such-dir" / "vault.sqlite");
    ASSERT_FALSE(missing_dir.has_value());
    EXPECT_EQ(missing_dir.error().kind(), VaultErrorKind::Io);
    EXPECT_EQ(missing_dir.error().message(), std::strerror(ENOENT));
}

// A creation cut off by a kill leaves either a whole vault or nothing that blocks the next
// creation: an empty file, or one that its journal rolls back to empty, counts as no file.
TEST(VaultCreation, InterruptedCreationLeavesNoBlockingFile) {
    {
        TempDir dir;
        const auto path = dir.path() / "vault.sqlite";
        { std::ofstream(path) << ""; }
        ASSERT_TRUE(create_vault_file(path).has_value());
    }
    // The fixed seed repeats the same delays in each run, but the scheduler still decides how far
    // the child gets. The kill may land before the file exists, in the middle of the transaction
    // or after the child has finished.
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<int> delay_us(0, 4'000);
    int whole = 0, replaced = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        const auto path = dir.path() / "vault.sqlite";
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit so that neither destructors nor exit handlers run in it;
        // the TempDir and the test framework's state belong to the parent. The codes 2 and 3 only
        // tell the two failing steps apart.
        if (child == 0) {
            if (!create_vault_file(path)) _exit(2);
            auto c = open_vault_connection(path);
            if (!c || !write_new_vault(*c, sample_account())) _exit(3);
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        // A child that has already finished keeps its process id until it is waited for, so the
        // signal cannot reach an unrelated process.
        kill(child, SIGKILL);
        int status = 0;
        // Waiting makes sure the child is gone, and its file handles and locks with it, before the
        // file is examined. The status is not checked, because a kill and a normal exit are both
        // expected here.
        waitpid(child, &status, 0);
        // Opening decides which of the two permitted outcomes this round had. A vault that opens
        // is complete, and from then on it must block a second creation.
        if (open_vault_database(path)) {
            ++whole;
            EXPECT_EQ(create_vault_file(path).error().kind(), VaultErrorKind::AlreadyExists);
            continue;
        }
        // Whatever was left, the next creation goes through and gives a whole vault.
        ASSERT_TRUE(create_vault_file(path).has_value());
        auto c = open_vault_connection(path);
        ASSERT_TRUE(c.has_value());
        ASSERT_TRUE(write_new_vault(*c, sample_account()).has_value());
        EXPECT_TRUE(open_vault_database(path).has_value());
        ++replaced;
    }
    // How the rounds divide between the two outcomes depends on timing, so only their sum is
    // compared.
    EXPECT_EQ(whole + replaced, 40);
}

TEST_F(VaultFile, DiscardingAFailedVaultRemovesTheFileAndItsCompanions) {
    ASSERT_TRUE(create_vault_file(path()).has_value());
    // These are the names SQLite gives its companions: the rollback journal, the write-ahead log
    // and that log's shared memory. The directory is empty afterwards only if the database and all
    // three are gone.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        std::filesystem::path p = path();
        p += suffix;
        std::ofstream(p) << "x";
    }
    VaultResult<int> failed = std::unexpected(VaultError(VaultErrorKind::Corrupted));
    auto passed = discard_failed_vault(std::move(failed), path());
    EXPECT_EQ(passed.error().kind(), VaultErrorKind::Corrupted);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

    ASSERT_TRUE(create_vault_file(path()).has_value());
    // A result that holds a value passes through untouched and the file stays. Deletion hangs on
    // the error alone, so the call can wrap the last step of a creation whatever its outcome.
    auto ok = discard_failed_vault(VaultResult<int>(5), path());
    EXPECT_EQ(ok, 5);
    EXPECT_TRUE(std::filesystem::exists(path()));
}

TEST_F(VaultFile, OpeningRefusesWhatIsNotAVault) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        VaultErrorKind expected;
    };
    // Each file fails for its own reason. An empty file is a valid but blank database to SQLite,
    // 4096 letters lack the SQLite header, and the two real databases carry an application id of 7
    // or the default of 0. A missing file is an Io error and not NotAVault, since there is nothing
    // to judge.
    const Case cases[] = {
        {"missing file", [](const auto&) {}, VaultErrorKind::Io},
        {"empty file", [](const auto& p) { std::ofstream(p).flush(); }, VaultErrorKind::NotAVault},
        {"text file", [](const auto& p) { std::ofstream(p) << std::string(4096, 't'); },
         VaultErrorKind::NotAVault},
        {"another program's database",
         [](const auto& p) {
             auto c = Connection::open(p.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
             exec_or_fail(*c, "CREATE TABLE t (x); PRAGMA application_id = 7;");
         },
         VaultErrorKind::NotAVault},
        {"sqlite database without marker",
         [](const auto& p) {
             auto c = Connection::open(p.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
             exec_or_fail(*c, "CREATE TABLE t (x);");
         },
         VaultErrorKind::NotAVault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path p = dir_.path() / (std::string(c.name) + ".sqlite");
        c.make(p);
        auto v = open_vault_database(p);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error().kind(), c.expected);
        // Opening must not create the missing file, as SQLite would if it were allowed to;
        // otherwise a mistyped path would leave an empty file behind.
        if (c.expected == VaultErrorKind::Io) {
            EXPECT_FALSE(std::filesystem::exists(p));
        }
    }
}

TEST_F(VaultFile, AccountRowOfTheWrongShapeIsCorrupted) {
    struct Case {
        const char* name;
        const char* tamper;
        VaultErrorKind expected;
    };
    // STRICT tables check the type of a value but not a blob's length or a number's range, so
    // these edits succeed and opening has to catch them. The kdf numbers are read as 32-bit
    // values: 4294967296 is 2^32, one more than fits, and -1 lies below. Those two end as Database
    // errors, the others as Corrupted.
    const Case cases[] = {
        {"15-byte salt", "UPDATE account SET salt = zeroblob(15)", VaultErrorKind::Corrupted},
        {"17-byte id", "UPDATE account SET id = zeroblob(17)", VaultErrorKind::Corrupted},
        {"short device id", "UPDATE account SET device_id = x'01'", VaultErrorKind::Corrupted},
        {"negative keyset version", "UPDATE account SET keyset_version = -1", VaultErrorKind::Corrupted},
        {"keyset under 24 bytes", "UPDATE account SET keyset = zeroblob(23)", VaultErrorKind::Corrupted},
        {"31-byte public key", "UPDATE account SET signing_public_key = zeroblob(31)",
         VaultErrorKind::Corrupted},
        {"no account row", "DELETE FROM account", VaultErrorKind::Corrupted},
        {"kdf memory over 32 bits", "UPDATE account SET kdf_memory_kib = 4294967296",
         VaultErrorKind::Database},
        {"negative iterations", "UPDATE account SET kdf_iterations = -1", VaultErrorKind::Database},
    };
    ASSERT_TRUE(create_and_open().has_value());
    // Each case starts again from these bytes, because the edits would otherwise add up: after the
    // row is deleted, a later UPDATE would match nothing. Overwriting the file is possible because
    // the opened vault is a temporary that is gone by the end of the statement above.
    const std::string pristine = read_file(path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(path(), std::ios::binary | std::ios::trunc) << pristine; }
        {
            auto raw = raw_connection(path());
            exec_or_fail(raw, c.tamper);
        }
        auto v = open_vault_database(path());
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error().kind(), c.expected);
    }
    // Exactly 24 bytes of keyset split into the nonce and an empty remainder.
    { std::ofstream(path(), std::ios::binary | std::ios::trunc) << pristine; }
    {
        auto raw = raw_connection(path());
        exec_or_fail(raw, "UPDATE account SET keyset = zeroblob(24)");
    }
    auto v = open_vault_database(path());
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(v->account.keyset_ciphertext.empty());
}

TEST(SplitSealedBlob, SplitsAfterTwentyFourBytes) {
    std::vector<std::uint8_t> blob(30);
    // Each byte holds its own position, so a split in the wrong place shows in the values: the
    // nonce must end with 23 and the remaining six bytes must run from 24 to 29.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i);
    auto parts = split_sealed_blob(blob);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->nonce[23], 23);
    EXPECT_EQ(parts->ciphertext, (std::vector<std::uint8_t>{24, 25, 26, 27, 28, 29}));
    // One byte short of a nonce is an error, while exactly 24 bytes is a valid blob with nothing
    // after the nonce.
    EXPECT_EQ(split_sealed_blob(std::span(blob).first(23)).error().kind(), VaultErrorKind::Corrupted);
    EXPECT_TRUE(split_sealed_blob(std::span(blob).first(24))->ciphertext.empty());
}

// --- Upgrades of older files, built here statement by statement.

constexpr const char* kOldServerItems = R"sql(
CREATE TABLE server_items (
    id BLOB PRIMARY KEY, version INTEGER NOT NULL, key_epoch INTEGER NOT NULL, ciphertext BLOB NOT NULL,
    author BLOB NOT NULL, signature BLOB NOT NULL, permission TEXT NOT NULL, item_key_epoch INTEGER NOT NULL,
    grantee_key_epoch INTEGER NOT NULL, wrapped_key BLOB NOT NULL, granted_by BLOB NOT NULL,
    access_signature BLOB NOT NULL, trashed_at INTEGER, updated_at INTEGER NOT NULL,
    max_version INTEGER NOT NULL, applied INTEGER NOT NULL) STRICT;
)sql";
// Applied on top of the old server_items and before its row is inserted. SQLite accepts a new NOT
// NULL column only with a non-null default, and these defaults are the values the upgrade test
// later expects in the row.
constexpr const char* kOwnerColumns = R"sql(
ALTER TABLE server_items ADD COLUMN owner BLOB;
ALTER TABLE server_items ADD COLUMN owner_deleted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE server_items ADD COLUMN rekey_pending INTEGER NOT NULL DEFAULT 0;
ALTER TABLE server_items ADD COLUMN access_count INTEGER NOT NULL DEFAULT 1;
)sql";
// The default 'user' is why most eras expect "user" for both types; only the era that sets the old
// words by an UPDATE expects others.
constexpr const char* kGranteeColumns = R"sql(
ALTER TABLE server_items ADD COLUMN owner_type TEXT NOT NULL DEFAULT 'user';
ALTER TABLE server_items ADD COLUMN grantee_type TEXT NOT NULL DEFAULT 'user';
ALTER TABLE server_items ADD COLUMN grantee_id BLOB;
ALTER TABLE server_items ADD COLUMN level TEXT;
)sql";
// From the time when circles were still called groups and a destination's space was its org. The
// destination must survive the upgrade under the new column name, while the server_groups row is
// not carried over.
constexpr const char* kGroupsEra = R"sql(
CREATE TABLE server_groups (id BLOB PRIMARY KEY, json TEXT NOT NULL) STRICT;
CREATE TABLE destinations (id BLOB PRIMARY KEY, org BLOB NOT NULL) STRICT;
INSERT INTO server_groups VALUES (x'0a', '{}');
INSERT INTO destinations VALUES (x'01', x'5151');
)sql";
// Must run after a batch that creates server_items, since it inserts a row there. The insert names
// its 16 columns, so it works with or without the owner and grantee columns, which then take their
// defaults. The cursor 9 and generation 4 are there to be recognised after the upgrade.
constexpr const char* kOtherSyncTables = R"sql(
CREATE TABLE server_records (name TEXT PRIMARY KEY, version INTEGER NOT NULL, ciphertext BLOB NOT NULL,
    applied INTEGER NOT NULL) STRICT;
CREATE TABLE pending (kind TEXT NOT NULL, target TEXT NOT NULL, generation INTEGER NOT NULL,
    PRIMARY KEY (kind, target)) STRICT;
CREATE TABLE conflicts (id BLOB PRIMARY KEY, base INTEGER NOT NULL, nonce BLOB NOT NULL,
    ciphertext BLOB NOT NULL) STRICT;
CREATE TABLE sync_state (singleton INTEGER PRIMARY KEY CHECK (singleton = 1), cursor INTEGER NOT NULL,
    generation INTEGER NOT NULL) STRICT;
INSERT INTO sync_state VALUES (1, 9, 4);
INSERT INTO server_items (id, version, key_epoch, ciphertext, author, signature, permission, item_key_epoch,
    grantee_key_epoch, wrapped_key, granted_by, access_signature, trashed_at, updated_at, max_version, applied)
    VALUES (x'01', 3, 1, x'00', x'02', x'03', 'edit', 1, 1, x'04', x'05', x'06', NULL, 100, 3, 1);
)sql";
// Creates destinations too, already with space, so an era takes either this batch or the groups
// one, not both.
constexpr const char* kCircles = R"sql(
CREATE TABLE server_circles (kind TEXT NOT NULL, id BLOB NOT NULL, json TEXT NOT NULL,
    PRIMARY KEY (kind, id)) STRICT;
CREATE TABLE destinations (id BLOB PRIMARY KEY, space BLOB NOT NULL) STRICT;
INSERT INTO destinations VALUES (x'01', x'5151');
)sql";
// Marks of refused items from before a listing's naming them was noted: due, not yet named.
constexpr const char* kUnlistedRefusals = R"sql(
CREATE TABLE refused_items (id BLOB PRIMARY KEY, tries INTEGER NOT NULL, wait INTEGER NOT NULL,
    reason TEXT NOT NULL, due_at INTEGER NOT NULL DEFAULT 0) STRICT;
INSERT INTO refused_items VALUES (x'0b', 2, 1, 'the server sent an invalid answer', 5);
)sql";
// These invitations have no permission column; after the upgrade the row must read as "view".
constexpr const char* kOldInvitations = R"sql(
CREATE TABLE backup_invitations (id BLOB PRIMARY KEY, item BLOB NOT NULL, email TEXT NOT NULL) STRICT;
INSERT INTO backup_invitations VALUES (x'07', x'01', 'bo@example.com');
)sql";

// The contacts table as it was before removals from circles were kept.
constexpr const char* kContactsBeforeRemovals = R"sql(
CREATE TABLE contacts (id BLOB PRIMARY KEY, email TEXT NOT NULL, identity_epoch INTEGER NOT NULL,
    encryption_public_key BLOB NOT NULL, signing_public_key BLOB NOT NULL, verified INTEGER NOT NULL,
    changed_epoch INTEGER, changed_encryption_public_key BLOB, changed_signing_public_key BLOB,
    met INTEGER NOT NULL DEFAULT 0) STRICT;
)sql";

// An era is a list of SQL batches run in order, together with the owner and grantee words its
// server_items row must show once it has been upgraded.
struct OldSchema {
    const char* name;
    std::vector<const char*> batches;  // after the core tables
    const char* owner_type_after;
    const char* grantee_type_after;
};

class Upgrades : public VaultFile {
  protected:
    // An older file: the core tables and account row as always, then the era's tables.
    void build(const OldSchema& old) {
        // Uses the raw connection and the core tables directly and not write_new_vault, which
        // would write the current schema and leave nothing to upgrade.
        ASSERT_TRUE(create_vault_file(path()).has_value());
        auto c = raw_connection(path());
        exec_or_fail(c, schema::kCoreTables);
        for (const char* batch : old.batches) exec_or_fail(c, batch);
        // The same number as 0x4B535456, here in decimal. Without it opening would answer
        // NotAVault and never come to the upgrade.
        exec_or_fail(c, "PRAGMA application_id = 1263752278;");
        // The values are given by position, so they follow the column order of the core account
        // table. The blob lengths have to pass the checks of opening, or every era would end as
        // Corrupted.
        exec_or_fail(
            c,
            "INSERT INTO account VALUES (1, zeroblob(16), 'ana@example.com', zeroblob(16), 64, 1, 1, "
            "zeroblob(16), 1, zeroblob(137), zeroblob(32), zeroblob(32))");
    }
    // Takes the expected schema from a freshly written vault in a directory of its own, so no copy
    // has to be kept by hand: a new column in the creation SQL at once becomes a demand on each
    // upgrade path.
    std::string current_signature() {
        TempDir other;
        auto p = other.path() / "vault.sqlite";
        EXPECT_TRUE(create_vault_file(p).has_value());
        auto c = open_vault_connection(p);
        EXPECT_TRUE(write_new_vault(*c, sample_account()).has_value());
        return schema_signature(*c);
    }
};

TEST_F(Upgrades, EveryOlderSchemaEndsCurrentAndKeepsItsRows) {
    const OldSchema eras[] = {
        // The case the old first step could never open: groups, but no owner or grantee columns.
        {"groups era without owner columns", {kOldServerItems, kGroupsEra, kOtherSyncTables}, "user", "user"},
        {"groups era with owners but before owner_type",
         {kOldServerItems, kOwnerColumns, kGroupsEra, kOtherSyncTables, schema::kContactsTable},
         "user",
         "user"},
        {"groups era with org and team words",
         {kOldServerItems, kOwnerColumns, kGranteeColumns, kGroupsEra, kOtherSyncTables,
          schema::kContactsTable, "UPDATE server_items SET owner_type = 'org', grantee_type = 'team'"},
         "space",
         "group"},
        {"circles without owner columns", {kOldServerItems, kCircles, kOtherSyncTables}, "user", "user"},
        {"invitations without permission",
         {kOldServerItems, kOwnerColumns, kGranteeColumns, kCircles, kOtherSyncTables, schema::kContactsTable,
          kOldInvitations},
         "user",
         "user"},
        {"contacts before removals",
         {schema::kSyncTables, kContactsBeforeRemovals, schema::kBackupInvitationsTable, schema::kPeopleTable,
          "INSERT INTO contacts VALUES (x'0101', 'bo@example.com', 1, zeroblob(32), zeroblob(32), 0, NULL, "
          "NULL, NULL, 1);"
          "INSERT INTO destinations VALUES (x'01', x'5151');"
          "UPDATE sync_state SET cursor = 9, generation = 4;"
          "INSERT INTO server_items (id, version, key_epoch, ciphertext, author, signature, permission, "
          "item_key_epoch, grantee_key_epoch, wrapped_key, granted_by, access_signature, trashed_at, "
          "updated_at, max_version, applied) VALUES (x'01', 3, 1, x'00', x'02', x'03', 'edit', 1, 1, x'04', "
          "x'05', x'06', NULL, 100, 3, 1);"},
         "user",
         "user"},
        {"current but for people",
         {schema::kSyncTables, schema::kContactsTable, schema::kBackupInvitationsTable,
          "INSERT INTO destinations VALUES (x'01', x'5151');"
          "UPDATE sync_state SET cursor = 9, generation = 4;"
          "INSERT INTO server_items (id, version, key_epoch, ciphertext, author, signature, permission, "
          "item_key_epoch, grantee_key_epoch, wrapped_key, granted_by, access_signature, trashed_at, "
          "updated_at, "
          "max_version, applied) VALUES (x'01', 3, 1, x'00', x'02', x'03', 'edit', 1, 1, x'04', x'05', "
          "x'06', "
          "NULL, 100, 3, 1);"},
         "user",
         "user"},
        {"refused items before listings were noted",
         {kOldServerItems, kOwnerColumns, kGranteeColumns, kCircles, kOtherSyncTables, schema::kContactsTable,
          kUnlistedRefusals},
         "user",
         "user"},
    };
    const std::string current = current_signature();
    for (const auto& era : eras) {
        SCOPED_TRACE(era.name);
        // The previous era's vault is not empty, so create_vault_file in build would refuse the
        // path. Its connection was closed at the end of the inner block.
        std::filesystem::remove(path());
        build(era);
        {
            auto v = open_vault_database(path());
            ASSERT_TRUE(v.has_value()) << v.error().message();
            Connection& c = v->connection;
            EXPECT_EQ(schema_signature(c), current);
            // The groups eras begin with one server_groups row, so a zero here shows that the
            // upgrade starts the circles table empty and does not copy it.
            EXPECT_EQ(query_int(c, "SELECT count(*) FROM server_circles"), 0);
            EXPECT_EQ(query_int(c, "SELECT count(*) FROM destinations WHERE id = x'01' AND space = x'5151'"),
                      1);
            EXPECT_EQ(query_int(c, "SELECT count(*) FROM sync_state WHERE cursor = 9 AND generation = 4"), 1);
            // The row began without these columns in some eras and with them in others, and must
            // look the same in all but the two type words, where 'org' has become 'space' and
            // 'team' has become 'group'. Version 3 shows that it is the original row and not a new
            // one.
            auto row = c.prepare(
                "SELECT owner IS NULL, owner_deleted, rekey_pending, access_count, owner_type, grantee_type, "
                "grantee_id IS NULL, level IS NULL, version FROM server_items WHERE id = x'01'");
            ASSERT_TRUE(*row->step());
            EXPECT_EQ(row->column_int(0), 1);
            EXPECT_EQ(row->column_int(1), 0);
            EXPECT_EQ(row->column_int(2), 0);
            EXPECT_EQ(row->column_int(3), 1);
            EXPECT_EQ(row->column_text(4), era.owner_type_after);
            EXPECT_EQ(row->column_text(5), era.grantee_type_after);
            EXPECT_EQ(row->column_int(6), 1);
            EXPECT_EQ(row->column_int(7), 1);
            EXPECT_EQ(row->column_int(8), 3);
            // Only the last era has a refused item; in the others the step finds no row and the
            // block is skipped. Tries 2 and due time 5 are kept, and the two added columns start
            // at 0.
            auto refused = c.prepare("SELECT tries, due_at, listed, announced FROM refused_items");
            if (*refused->step()) {
                EXPECT_EQ(refused->column_int(0), 2);
                EXPECT_EQ(refused->column_int(1), 5);
                EXPECT_EQ(refused->column_int(2), 0);
                EXPECT_EQ(refused->column_int(3), 0);
            }
            EXPECT_EQ(query_int(c, "SELECT fed FROM server_items WHERE id = x'01'"), 0);
            auto contact = c.prepare(
                "SELECT met, removed_from IS NULL, admin_of IS NULL FROM contacts WHERE id = x'0101'");
            // Filled only in the era that inserts a contact. Its met flag of 1 must survive, and
            // the columns added for removals and administration must be null, not some default
            // that would read as a fact.
            if (*contact->step()) {
                EXPECT_EQ(contact->column_int(0), 1);
                EXPECT_EQ(contact->column_int(1), 1);
                EXPECT_EQ(contact->column_int(2), 1);
            }
            auto inv = c.prepare("SELECT permission FROM backup_invitations");
            if (*inv->step()) {
                EXPECT_EQ(inv->column_text(0), "view");
            }
        }
        // The next opening finds nothing to do and writes nothing.
        const std::string upgraded = read_file(path());
        // SQLite changes a counter in the file header with each write transaction, so equal bytes
        // rule out even a write that leaves the rows as they were.
        ASSERT_TRUE(open_vault_database(path()).has_value());
        EXPECT_EQ(read_file(path()), upgraded);
    }
}

TEST_F(Upgrades, OpeningACurrentFileWritesNothing) {
    ASSERT_TRUE(create_and_open().has_value());
    const std::string before = read_file(path());
    for (int i = 0; i < 2; ++i) {
        auto v = open_vault_database(path());
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->changes->count(), 0u);
    }
    EXPECT_EQ(read_file(path()), before);
}

TEST_F(Upgrades, AFailedStepRollsBackAndTheNextOpeningResumes) {
    // The name and the expected words stay empty because build reads only the batches. The old
    // words are set so that the upgrade has a row to rewrite.
    build({"",
           {kOldServerItems, kOwnerColumns, kGranteeColumns, kGroupsEra, kOtherSyncTables,
            "UPDATE server_items SET owner_type = 'org', grantee_type = 'team'"},
           "",
           ""});
    {
        // A trigger that refuses the rewrite of the wire words makes the first step fail.
        auto c = raw_connection(path());
        // A trigger like this fires once for each updated row, so it stops the upgrade only
        // because the batches left a row in server_items.
        exec_or_fail(c,
                     "CREATE TRIGGER t BEFORE UPDATE ON server_items BEGIN SELECT RAISE(ABORT, 'no'); END;");
    }
    auto failed = open_vault_database(path());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), VaultErrorKind::Database);
    {
        auto c = raw_connection(path());
        // The groups table is still there, the circles table is not and destinations still has
        // org: the work done before the failing rewrite was undone with it. A half-upgraded file
        // would match no known older schema at the next opening.
        EXPECT_EQ(query_int(c, "SELECT count(*) FROM sqlite_schema WHERE name = 'server_groups'"), 1);
        EXPECT_EQ(query_int(c, "SELECT count(*) FROM sqlite_schema WHERE name = 'server_circles'"), 0);
        EXPECT_EQ(query_int(c, "SELECT count(*) FROM pragma_table_info('destinations') WHERE name = 'org'"),
                  1);
        exec_or_fail(c, "DROP TRIGGER t;");
    }
    // With the trigger gone the same file upgrades in full, which shows that a failed attempt
    // leaves nothing that has to be repaired by hand.
    auto v = open_vault_database(path());
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(query_int(v->connection, "SELECT count(*) FROM sqlite_schema WHERE name = 'server_groups'"), 0);
    EXPECT_EQ(query_int(v->connection, "SELECT count(*) FROM server_items WHERE owner_type = 'space'"), 1);
}

}  // namespace
}  // namespace kestrava::vault::db
