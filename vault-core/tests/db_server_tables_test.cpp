/*
 * Exercises the local tables that mirror what the sync service sent: items, named records, the
 * sync cursor and sealed conflict copies. store_server_item compares an incoming version with the
 * highest one seen for that id, and a refused write leaves the stored row as it was. That highest
 * version outlives the row as a tombstone, which ties the store, purge and release calls together.
 * Reads of a single row return a result around an optional: an absent row is a success with
 * nothing inside, a malformed one is an error. Tests start from sample_row, and use raw SQL for
 * states the store functions would not write.
 */
#include <gtest/gtest.h>

#include "db_test_support.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/db/trust_rows.hpp"

namespace kestrava::vault::db {
namespace {

using testing::exec_or_fail;
using testing::id_of;
using testing::item_of;
using testing::query_int;

class ServerTables : public testing::LockedVaultTest {
  protected:
    // Gives the fields distinct, mostly non-default values, so a column that is skipped or swapped
    // shows up when whole rows are compared. The owner is a space and the grantee a group, so
    // neither is this account; tests about the account's own items must overwrite them.
    ServerItemRow sample_row(std::uint64_t version) {
        ServerItemRow r;
        r.id = item_of(1);
        r.version = version;
        r.key_epoch = 2;
        r.ciphertext = {1, 2, 3};
        r.author = id_of(0x30);
        r.signature.fill(0x31);
        r.permission = ShareLevel::Edit;
        r.item_key_epoch = 3;
        r.grantee_key_epoch = 4;
        r.wrapped_key.enc.fill(0x32);
        r.wrapped_key.ciphertext.assign(48, 0x33);
        r.granted_by = id_of(0x34);
        r.access_signature.fill(0x35);
        r.trashed_at = 77;
        r.updated_at = 1000;
        r.owner = {MemberKind::Space, id_of(0x36)};
        r.owner_deleted = true;
        r.rekey_pending = false;
        r.access_count = 2;
        r.grantee = {GranteeKind::Group, id_of(0x37)};
        r.level = ShareLevel::Manage;
        return r;
    }
    // Reads the stored maximum for item_of(1) only, since the id is spelled out in the SQL. A test
    // that stores its row under another id can't use this helper.
    std::int64_t max_version() {
        return query_int(
            vault().connection,
            "SELECT max_version FROM server_items WHERE id = x'0102030405060708090a0b0c0d0e0f10'");
    }
};

TEST_F(ServerTables, StoresAndReadsBackEveryField) {
    auto row = sample_row(5);
    ASSERT_TRUE(store_server_item(vault(), row, false).has_value());
    auto back = read_server_item(vault(), row.id);
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, row);
    // Here false is the flag that was stored, while on the next line false stands for a row that
    // does not exist; the function does not tell the two apart.
    EXPECT_EQ(read_server_item_applied(vault(), row.id), false);
    EXPECT_EQ(read_server_item_applied(vault(), item_of(9)), false);
    EXPECT_EQ(read_server_item(vault(), item_of(9))->has_value(), false);
    auto list = list_server_items(vault());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, std::vector{row});
}

TEST_F(ServerTables, RefusesAnOlderVersionAndKeepsTheHighestSeen) {
    auto v5 = sample_row(5);
    ASSERT_TRUE(store_server_item(vault(), v5, true).has_value());
    auto v3 = sample_row(3);
    v3.ciphertext = {9};
    auto stale = store_server_item(vault(), v3, true);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().kind(), VaultErrorKind::StaleVersion);
    EXPECT_EQ(stale.error().message(), "the server sent an older version than this device has seen");
    // The refused row carried {9}. Finding the ciphertext of version 5 shows that the refusal came
    // before any part of the row was replaced.
    EXPECT_EQ((*read_server_item(vault(), v5.id))->ciphertext, v5.ciphertext);

    // The limit is inclusive: an equal version is accepted and replaces the content. Its applied
    // argument is false, and that resets the flag the first write had set to true.
    auto again = sample_row(5);
    again.ciphertext = {7, 7};
    ASSERT_TRUE(store_server_item(vault(), again, false).has_value());
    EXPECT_EQ((*read_server_item(vault(), v5.id))->ciphertext, again.ciphertext);
    EXPECT_EQ(read_server_item_applied(vault(), v5.id), false);
    EXPECT_EQ(max_version(), 5);
}

// Letting an item go keeps the highest version seen: the service cannot bring an older one back
// as new, and an edit waiting to be pushed keeps its local copy.
TEST_F(ServerTables, ARemovedItemLeavesItsTombstone) {
    ASSERT_TRUE(store_server_item(vault(), sample_row(5), true).has_value());
    ASSERT_TRUE(purge_item(vault(), item_of(1)).has_value());
    EXPECT_EQ(read_server_item(vault(), item_of(1))->has_value(), false);
    // The purge removes the row but leaves 5 behind as the tombstone, so the store of version 4
    // below is judged against 5 although no row is there to compare with.
    EXPECT_EQ(read_item_tombstone(vault(), item_of(1)).value(), std::optional<std::uint64_t>(5));
    auto old = store_server_item(vault(), sample_row(4), true);
    ASSERT_FALSE(old.has_value());
    EXPECT_EQ(old.error().kind(), VaultErrorKind::StaleVersion);
    EXPECT_EQ(read_server_item(vault(), item_of(1))->has_value(), false);
    // The tombstone's own version is let in again: 5 is not older than 5, so the row returns and
    // the maximum stays where it was.
    ASSERT_TRUE(store_server_item(vault(), sample_row(5), true).has_value());
    EXPECT_EQ(max_version(), 5);

    // A pending edit: only the service's row goes; the tombstone stays at the highest seen.
    ASSERT_TRUE(store_server_item(vault(), sample_row(7), true).has_value());
    ASSERT_TRUE(queue_pending_change(vault().connection, PendingTarget::content(item_of(1))).has_value());
    // True reports that a pending change kept the local copy. The queue entry is still there
    // afterwards, and the tombstone has moved up from 5 to 7, the last version stored.
    EXPECT_EQ(release_removed_item(vault(), item_of(1)), true);
    EXPECT_EQ(has_pending(vault(), PendingTarget::content(item_of(1))), true);
    EXPECT_EQ(read_item_tombstone(vault(), item_of(1)).value(), std::optional<std::uint64_t>(7));
    EXPECT_EQ(store_server_item(vault(), sample_row(6), true).error().kind(), VaultErrorKind::StaleVersion);
    // Without one the item goes as a whole.
    ASSERT_TRUE(store_server_item(vault(), sample_row(8), true).has_value());
    // Emptying the queue by hand removes the reason to keep the local copy, so the same call now
    // answers false. The tombstone is 8, from the store just above.
    exec_or_fail(vault().connection, "DELETE FROM pending");
    EXPECT_EQ(release_removed_item(vault(), item_of(1)), false);
    EXPECT_EQ(read_item_tombstone(vault(), item_of(1)).value(), std::optional<std::uint64_t>(8));
}

// The note of the version a change page last brought rides on the row's own write: set only by
// a write that asks for it and takes place, kept by any other write, untouched by a refused one.
TEST_F(ServerTables, TheFedNoteFollowsOnlyTheWritesThatAskForItAndTakePlace) {
    struct Step {
        std::uint64_t version;
        // Passed as the last argument of store_server_item: whether this write asks for its
        // version to be noted.
        bool fed;
        bool refused = false;
        bool foreign = false;  // another owner, in a version someone else wrote
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Value expected in the fed column after the last step; 0 means that no version was noted.
        std::int64_t fed;
    };
    // Two traces: storing 5 with the note and then 6 without it leaves 5, since the second write
    // takes place but does not ask. Storing 5 with the note and then 4 with it also leaves 5,
    // because the stale write is refused as a whole.
    const Case cases[] = {
        {"a new row, not noted", {{5, false}}, 0},
        {"a new row, noted", {{5, true}}, 5},
        {"a newer version noted over an unnoted row", {{5, false}, {6, true}}, 6},
        {"a newer version not noted keeps the note", {{5, true}, {6, false}}, 5},
        {"the same version again, noted", {{5, false}, {5, true}}, 5},
        {"a stale version noted is refused and keeps the note", {{5, true}, {4, true, true}}, 5},
        {"a stale version over an unnoted row leaves it unnoted", {{5, false}, {3, true, true}}, 0},
        {"a move of the account's own item is refused and keeps the note",
         {{5, true}, {6, true, true, true}},
         5},
    };
    std::uint8_t next = 0x50;
    for (const auto& c : cases) {
        // A fresh id for each case, so neither a stored row nor a highest version from an earlier
        // case can decide whether a step is refused.
        const ItemId id = item_of(next++);
        for (const auto& step : c.steps) {
            auto row = sample_row(step.version);
            row.id = id;
            // Owner and author change together. Rows start out as the account's own, which is what
            // makes the foreign step a move of an own item written by someone else; with the space
            // owner of sample_row that rule would not be reached.
            const Id16 owner = step.foreign ? id_of(0x40) : vault().account.id;
            row.owner = {MemberKind::User, owner};
            row.author = owner;
            EXPECT_EQ(store_server_item(vault(), row, false, step.fed).has_value(), !step.refused) << c.name;
        }
        auto stmt = vault().connection.prepare("SELECT fed FROM server_items WHERE id = ?1");
        ASSERT_TRUE(stmt.has_value()) << c.name;
        ASSERT_TRUE(stmt->bind_blob(1, id.bytes).has_value()) << c.name;
        // Requires that a row was found, so the expected 0 cannot be confused with a missing row.
        ASSERT_EQ(stmt->step(), true) << c.name;
        EXPECT_EQ(stmt->column_int(0), c.fed) << c.name;
    }
}

// Only the account moves an item it owns: the service's copy naming another owner in a version
// someone else wrote is refused, the stored row kept.
TEST_F(ServerTables, TheAccountsOwnItemKeepsItsOwner) {
    auto own = sample_row(1);
    own.owner = {MemberKind::User, vault().account.id};
    ASSERT_TRUE(store_server_item(vault(), own, true).has_value());
    // The version is newer than the stored one, so staleness cannot be the cause of the refusal;
    // only the owner rule is left.
    auto moved = sample_row(2);
    moved.owner = {MemberKind::User, id_of(0x40)};
    moved.author = id_of(0x40);
    auto refused = store_server_item(vault(), moved, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), VaultErrorKind::ForeignOwner);
    EXPECT_EQ((*read_server_item(vault(), own.id))->version, 1u);
    // The new owner stays the same and only the author becomes this account. The write is now
    // accepted, which shows that the author decides whether a move is allowed.
    moved.author = vault().account.id;
    EXPECT_TRUE(store_server_item(vault(), moved, true).has_value());
}

// A stale version counts as refused and the caller goes on; an epoch out of range ends its
// work. A row that is both is the stale one, and neither writes anything.
TEST_F(ServerTables, AStaleRowWithAnEpochBeyondTheColumnIsStale) {
    ASSERT_TRUE(store_server_item(vault(), sample_row(5), true).has_value());
    struct Case {
        const char* name;
        std::uint64_t version;
        VaultErrorKind expected;
    };
    // All three rows carry the same bad epoch. Version 4 against the stored 5 is reported as
    // stale, so the version check has to come before the range check; 5 and 6 pass the first check
    // and fail on the epoch.
    const Case cases[] = {
        {"older", 4, VaultErrorKind::StaleVersion},
        {"the same", 5, VaultErrorKind::Corrupted},
        {"newer", 6, VaultErrorKind::Corrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = sample_row(c.version);
        row.grantee_key_epoch = std::uint64_t{1} << 63;
        // The new ciphertext and the false flag passed below both differ from what is stored, so a
        // partial write would show in either of the last two checks.
        row.ciphertext = {4, 4};
        auto r = store_server_item(vault(), row, false);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), c.expected);
        EXPECT_EQ((*read_server_item(vault(), row.id))->ciphertext, sample_row(5).ciphertext);
        EXPECT_EQ(read_server_item_applied(vault(), row.id), true);
    }
}

TEST_F(ServerTables, RefusesUnsignedValuesBeyondTheColumn) {
    // One more than 9223372036854775807, the largest value an SQLite integer can hold. Stored
    // unchecked it would turn negative, so the range must be tested while the value is still
    // unsigned.
    const std::uint64_t too_big = std::uint64_t{1} << 63;
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each sets a
        // single field, so the failure belongs to the field named in the case.
        void (*change)(ServerItemRow&, std::uint64_t);
    };
    const Case cases[] = {
        {"version", [](ServerItemRow& r, std::uint64_t v) { r.version = v; }},
        {"key epoch", [](ServerItemRow& r, std::uint64_t v) { r.key_epoch = v; }},
        {"item key epoch", [](ServerItemRow& r, std::uint64_t v) { r.item_key_epoch = v; }},
        {"grantee key epoch", [](ServerItemRow& r, std::uint64_t v) { r.grantee_key_epoch = v; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = sample_row(1);
        c.change(row, too_big);
        auto r = store_server_item(vault(), row, true);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VaultErrorKind::Corrupted);
        // The table is empty before every case and must remain so: the refusal happens without
        // leaving a row behind.
        EXPECT_EQ(query_int(vault().connection, "SELECT count(*) FROM server_items"), 0);
    }
}

TEST_F(ServerTables, TheAccountsOwnEntryStoresNullsAndReadsBackItsId) {
    auto row = sample_row(1);
    row.owner = {MemberKind::User, vault().account.id};
    row.grantee = {GranteeKind::User, vault().account.id};
    // With the level equal to the permission, this column is stored as NULL too, like the two ids.
    // Only the kinds stay written out, so a reader must fill in the account's id and the level, as
    // the whole-row comparison at the end checks.
    row.level = row.permission;
    ASSERT_TRUE(store_server_item(vault(), row, true).has_value());
    EXPECT_EQ(query_int(vault().connection,
                        "SELECT count(*) FROM server_items WHERE owner IS NULL AND grantee_id IS NULL "
                        "AND level IS NULL AND owner_type = 'user' AND grantee_type = 'user'"),
              1);
    EXPECT_EQ(**read_server_item(vault(), row.id), row);
}

// Only items another user owns and granted to this account itself come back, whichever way the
// ids are held: the account's own as NULL, or written out by an older copy of the row.
TEST_F(ServerTables, RowsFromOthersAreTheOtherUsersGrantsToThisAccount) {
    const Id16 me = vault().account.id;
    const Id16 other = id_of(0x40);
    struct Case {
        const char* name;
        Owner owner;
        Grantee grantee;
        const char* rewrite;  // run on the stored row (?1) with this account's id (?2), or null
        bool listed;
    };
    // The two cases with a rewrite guard against a filter that merely tests for NULL. An own id
    // written out must still count as this account, both as grantee, where the row is listed, and
    // as owner, where it is not.
    const Case cases[] = {
        {"own item", {MemberKind::User, me}, {GranteeKind::User, me}, nullptr, false},
        {"another user's, granted to me", {MemberKind::User, other}, {GranteeKind::User, me}, nullptr, true},
        {"another user's, my id written out",
         {MemberKind::User, other},
         {GranteeKind::User, me},
         "UPDATE server_items SET grantee_id = ?2 WHERE id = ?1",
         true},
        {"my own, my owner id written out",
         {MemberKind::User, me},
         {GranteeKind::User, me},
         "UPDATE server_items SET owner = ?2 WHERE id = ?1",
         false},
        {"another user's, granted to a group",
         {MemberKind::User, other},
         {GranteeKind::Group, id_of(0x41)},
         nullptr,
         false},
        {"another user's, granted to someone else",
         {MemberKind::User, other},
         {GranteeKind::User, id_of(0x42)},
         nullptr,
         false},
        {"a space's, granted to me",
         {MemberKind::Space, id_of(0x43)},
         {GranteeKind::User, me},
         nullptr,
         false},
    };
    std::vector<ItemId> expected;
    std::uint8_t n = 10;
    for (const auto& c : cases) {
        auto row = sample_row(1);
        row.id = item_of(n++);
        row.owner = c.owner;
        // A user's item is written by its owner, while the space's item needs some user as author
        // and takes this account.
        row.author = c.owner.kind == MemberKind::User ? c.owner.id : me;
        row.grantee = c.grantee;
        ASSERT_TRUE(store_server_item(vault(), row, true).has_value()) << c.name;
        if (c.rewrite != nullptr) {
            auto stmt = vault().connection.prepare(c.rewrite);
            ASSERT_TRUE(stmt.has_value()) << c.name;
            // Both parameters are bound for any rewrite, so a new rewrite statement has to use ?1
            // and ?2 both; SQLite refuses to bind an index the statement does not have.
            ASSERT_TRUE(stmt->bind_blob(1, row.id.bytes).has_value());
            ASSERT_TRUE(stmt->bind_blob(2, me).has_value());
            ASSERT_TRUE(stmt->run().has_value()) << c.name;
        }
        if (c.listed) expected.push_back(row.id);
    }
    auto listed = list_server_items_from_others(vault());
    ASSERT_TRUE(listed.has_value());
    std::vector<ItemId> ids;
    for (const auto& r : *listed) ids.push_back(r.id);
    // Compares order as well as content: the listed ids must come back in the order in which they
    // were stored, which is also the order of rising n.
    EXPECT_EQ(ids, expected);
}

TEST_F(ServerTables, ReadingRulesRefuseMalformedRows) {
    struct Case {
        const char* name;
        const char* tamper;
        VaultErrorKind expected;
    };
    // A signature of the wrong length, one byte under or over 64, has its own error kind; the
    // other damage is Corrupted. The access count is tried just outside both ends of an unsigned
    // 32-bit number: -1, and 4294967296, one past the largest.
    const Case cases[] = {
        {"negative version", "UPDATE server_items SET version = -1", VaultErrorKind::Corrupted},
        {"short id", "UPDATE server_items SET id = x'01'", VaultErrorKind::Corrupted},
        {"short author", "UPDATE server_items SET author = x'01'", VaultErrorKind::Corrupted},
        {"63-byte signature", "UPDATE server_items SET signature = zeroblob(63)",
         VaultErrorKind::BadSignature},
        {"65-byte access signature", "UPDATE server_items SET access_signature = zeroblob(65)",
         VaultErrorKind::BadSignature},
        {"unknown permission", "UPDATE server_items SET permission = 'owner'", VaultErrorKind::Corrupted},
        {"wrapped key of 32 bytes", "UPDATE server_items SET wrapped_key = zeroblob(32)",
         VaultErrorKind::Corrupted},
        {"access count -1", "UPDATE server_items SET access_count = -1", VaultErrorKind::Corrupted},
        {"access count 2^32", "UPDATE server_items SET access_count = 4294967296", VaultErrorKind::Corrupted},
        {"owner type org", "UPDATE server_items SET owner_type = 'org'", VaultErrorKind::Corrupted},
        {"grantee type team", "UPDATE server_items SET grantee_type = 'team'", VaultErrorKind::Corrupted},
        {"short grantee id", "UPDATE server_items SET grantee_id = x'0102'", VaultErrorKind::Corrupted},
        {"unknown level", "UPDATE server_items SET level = 'admin'", VaultErrorKind::Corrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the damaged row of the previous case. A row whose id was cut short would
        // otherwise survive next to the new one and fail the list for the wrong reason.
        exec_or_fail(vault().connection, "DELETE FROM server_items");
        ASSERT_TRUE(store_server_item(vault(), sample_row(1), true).has_value());
        exec_or_fail(vault().connection, c.tamper);
        // The table holds a single row here, so the tampering needs no WHERE. The error covers the
        // whole list: a malformed row is not skipped.
        auto list = list_server_items(vault());
        ASSERT_FALSE(list.has_value());
        EXPECT_EQ(list.error().kind(), c.expected);
    }
}

TEST_F(ServerTables, FillReadsAsViewAndIsWrittenBackAsView) {
    auto row = sample_row(1);
    row.permission = ShareLevel::Edit;
    row.level = ShareLevel::Edit;
    ASSERT_TRUE(store_server_item(vault(), row, true).has_value());
    // Puts in a value that the reader still understands but the writer does not produce. Only the
    // permission column changes, yet the level is read as View as well.
    exec_or_fail(vault().connection, "UPDATE server_items SET permission = 'fill'");
    auto back = read_server_item(vault(), row.id);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)->permission, ShareLevel::View);
    EXPECT_EQ((*back)->level, ShareLevel::View);
    // Storing the same version again is allowed, so a row that was merely read and written back
    // ends up with 'view' in the column.
    ASSERT_TRUE(store_server_item(vault(), **back, true).has_value());
    EXPECT_EQ(query_int(vault().connection, "SELECT count(*) FROM server_items WHERE permission = 'view'"),
              1);
}

TEST_F(ServerTables, ServerRecordsIgnoreOlderCopies) {
    ASSERT_TRUE(store_server_record(vault(), {"favorites", 7, {1}}, false).has_value());
    // Unlike an item, an older record is not an error: the call succeeds and changes nothing.
    // Version 7 keeps its content, and the applied flag stays 0 although this call passed true.
    ASSERT_TRUE(store_server_record(vault(), {"favorites", 6, {2}}, true).has_value());
    auto r = read_server_record(vault(), "favorites");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(**r, (ServerRecordRow{"favorites", 7, {1}}));
    EXPECT_EQ(query_int(vault().connection, "SELECT applied FROM server_records"), 0);

    // An equal version does replace the record, content and applied flag together.
    ASSERT_TRUE(store_server_record(vault(), {"favorites", 7, {3}}, true).has_value());
    EXPECT_EQ((*read_server_record(vault(), "favorites"))->ciphertext, Bytes{3});
    EXPECT_EQ(query_int(vault().connection, "SELECT applied FROM server_records"), 1);

    ASSERT_TRUE(store_server_record(vault(), {"archived", 1, {}}, false).has_value());
    ASSERT_TRUE(mark_server_record_applied(vault(), "archived").has_value());
    EXPECT_EQ(query_int(vault().connection, "SELECT applied FROM server_records WHERE name = 'archived'"), 1);
    EXPECT_FALSE(read_server_record(vault(), "missing")->has_value());
    EXPECT_EQ(store_server_record(vault(), {"x", std::uint64_t{1} << 63, {}}, false).error().kind(),
              VaultErrorKind::Corrupted);
}

TEST_F(ServerTables, SyncCursorWritesOnlyChanges) {
    EXPECT_EQ(read_sync_cursor(vault()), 0u);
    // The change count shows whether a write took place. Setting the cursor to the 0 it already
    // holds must leave the count alone, while moving it to 42 adds exactly one.
    const auto before = vault().changes->count();
    ASSERT_TRUE(set_sync_cursor(vault(), 0).has_value());
    EXPECT_EQ(vault().changes->count(), before);
    ASSERT_TRUE(set_sync_cursor(vault(), 42).has_value());
    EXPECT_EQ(vault().changes->count(), before + 1);
    EXPECT_EQ(read_sync_cursor(vault()), 42u);
    EXPECT_EQ(set_sync_cursor(vault(), std::uint64_t{1} << 63).error().kind(), VaultErrorKind::Corrupted);
    // A negative cursor can't come from set_sync_cursor, so it is planted directly; reading it
    // gives an error rather than a huge unsigned number.
    exec_or_fail(vault().connection, "UPDATE sync_state SET cursor = -5");
    EXPECT_EQ(read_sync_cursor(vault()).error().kind(), VaultErrorKind::Corrupted);
}

TEST_F(ServerTables, ConflictCopiesAreSealedForThisAccountAndItem) {
    const std::vector<std::uint8_t> lost = {'l', 'o', 's', 't'};
    // Storing and reading both need the cache key, so before the unlock below they answer Locked,
    // even though no copy exists yet.
    EXPECT_EQ(store_local_conflict(vault(), item_of(1), 3, lost).error().kind(), VaultErrorKind::Locked);
    EXPECT_EQ(read_local_conflict(vault(), item_of(1)).error().kind(), VaultErrorKind::Locked);

    testing::unlock_with_cache_key(vault(), 0x5a);
    ASSERT_TRUE(store_local_conflict(vault(), item_of(1), 3, lost).has_value());
    auto back = read_local_conflict(vault(), item_of(1));
    ASSERT_TRUE(back.has_value() && back->has_value());
    EXPECT_EQ((*back)->base, 3u);
    EXPECT_EQ(Bytes((*back)->plaintext.begin(), (*back)->plaintext.end()), lost);
    // No copy for an item is an empty success, distinct from the errors for a copy that exists but
    // does not open.
    EXPECT_FALSE(read_local_conflict(vault(), item_of(2))->has_value());
    EXPECT_EQ(store_local_conflict(vault(), item_of(1), std::uint64_t{1} << 63, lost).error().kind(),
              VaultErrorKind::Corrupted);

    // Another account's id, or the row under another item id, does not open.
    vault().account.id[0] ^= 1;
    EXPECT_EQ(read_local_conflict(vault(), item_of(1)).error().kind(), VaultErrorKind::Corrupted);
    // Flipping the same bit again restores the account id. Without this the next failure could
    // still come from the account and would say nothing about the item id.
    vault().account.id[0] ^= 1;
    {
        // Moves the sealed row to another id without sealing it again. The row is found there, but
        // its contents were sealed for item_of(1), so the read fails instead of returning text
        // that belongs to another item.
        auto move = vault().connection.prepare("UPDATE conflicts SET id = ?1");
        ASSERT_TRUE(move->bind_blob(1, id_of(2)).has_value());
        ASSERT_TRUE(move->run().has_value());
    }
    EXPECT_EQ(read_local_conflict(vault(), ItemId{id_of(2)}).error().kind(), VaultErrorKind::Corrupted);
    exec_or_fail(vault().connection, "UPDATE conflicts SET nonce = zeroblob(23)");
    EXPECT_EQ(read_local_conflict(vault(), ItemId{id_of(2)}).error().kind(), VaultErrorKind::Corrupted);
}

}  // namespace
}  // namespace kestrava::vault::db
