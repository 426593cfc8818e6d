/*
 * Checks the queue of local changes that wait to be pushed: what a row holds, in which order rows
 * are listed and when a row may go. Queueing stamps a target with the next number of one counter
 * shared by all targets, so a target queued again keeps its single row but gets a higher
 * generation. list_pending hands out target and generation together, and
 * remove_pending_if_unchanged takes that pair back, so a change queued between the two calls is
 * not lost. Some tests write the tables with raw SQL to reach states the queue functions do not
 * produce.
 */
#include <gtest/gtest.h>

#include "db_test_support.hpp"
#include "kestrava/vault/db/pending.hpp"

namespace kestrava::vault::db {
namespace {

using testing::item_of;
using Kind = PendingTarget::Kind;

class PendingQueue : public testing::LockedVaultTest {};

TEST_F(PendingQueue, RequeueingKeepsOneRowWithTheNewerGeneration) {
    auto a = PendingTarget::content(item_of(1));
    ASSERT_TRUE(queue_pending_change(vault().connection, a).has_value());
    ASSERT_TRUE(queue_pending_change(vault().connection, a).has_value());
    auto list = list_pending(vault());
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    // The generation is 2, not 1: the second call replaced the number on the existing row, which
    // is how a later removal can tell that the target changed again.
    EXPECT_EQ((*list)[0], (PendingChange{a, 2}));
    EXPECT_EQ(*count_pending(vault()), 1u);
}

TEST_F(PendingQueue, ListsContentThenTrashAndRestoreThenRecords) {
    std::vector<PendingTarget> queued = {
        PendingTarget::content(item_of(0xA)), PendingTarget::record("contacts"),
        PendingTarget::trash(item_of(0xB)), PendingTarget::content(item_of(0xC)),
        PendingTarget::restore(item_of(0xD))};
    for (const auto& t : queued) ASSERT_TRUE(queue_pending_change(vault().connection, t).has_value());
    auto list = list_pending(vault());
    ASSERT_TRUE(list.has_value());
    // The generations 1 to 5 follow the order of queueing across different targets. The list sorts
    // by group first and by generation inside it: content 1 and 4, trash 3 and restore 5 as one
    // group, then the record, although it was queued second.
    std::vector<PendingChange> expected = {
        {queued[0], 1}, {queued[3], 4}, {queued[2], 3}, {queued[4], 5}, {queued[1], 2}};
    EXPECT_EQ(*list, expected);
}

TEST_F(PendingQueue, StoresItemIdsAsPlainLowerCaseHex) {
    ItemId id{};
    for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(pending_target_text(PendingTarget::content(id)), "000102030405060708090a0b0c0d0e0f");
    ASSERT_TRUE(queue_pending_change(vault().connection, PendingTarget::trash(id)).has_value());
    auto stmt = vault().connection.prepare("SELECT kind, target FROM pending");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->column_text(0), "trash");
    EXPECT_EQ(stmt->column_text(1), "000102030405060708090a0b0c0d0e0f");
}

TEST_F(PendingQueue, RemovesOnlyWhileTheGenerationStillMatches) {
    auto a = PendingTarget::content(item_of(1));
    ASSERT_TRUE(queue_pending_change(vault().connection, a).has_value());
    auto read = list_pending(vault());
    ASSERT_TRUE(read.has_value());
    // A copy of the row as read, generation 1. The next queueing raises the stored row to 2, so
    // this copy no longer matches.
    PendingChange pushed = read->at(0);

    // An edit lands while the push is in flight.
    ASSERT_TRUE(queue_pending_change(vault().connection, a).has_value());
    // Comparing the result itself with false also demands success; a database error would not pass
    // as "not removed".
    EXPECT_EQ(remove_pending_if_unchanged(vault(), pushed), false);
    EXPECT_EQ(has_pending(vault(), a), true);

    auto again = list_pending(vault());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(remove_pending_if_unchanged(vault(), again->at(0)), true);
    EXPECT_EQ(has_pending(vault(), a), false);
    EXPECT_EQ(*count_pending(vault()), 0u);
    // Gone already: still false, no error.
    EXPECT_EQ(remove_pending_if_unchanged(vault(), again->at(0)), false);
}

TEST_F(PendingQueue, RemovePendingIgnoresGenerationAndKind) {
    auto trash = PendingTarget::trash(item_of(1));
    auto restore = PendingTarget::restore(item_of(1));
    ASSERT_TRUE(queue_pending_change(vault().connection, trash).has_value());
    ASSERT_TRUE(queue_pending_change(vault().connection, restore).has_value());
    // Takes a target and no generation. Trash and restore of the same item are separate rows, so
    // dropping one leaves the other queued.
    ASSERT_TRUE(remove_pending(vault(), trash).has_value());
    EXPECT_EQ(has_pending(vault(), trash), false);
    EXPECT_EQ(has_pending(vault(), restore), true);
}

TEST_F(PendingQueue, ReadsTheOtherUuidFormsAndRefusesBadRows) {
    struct Case {
        const char* name;
        const char* kind;
        const char* target;
        bool ok;
    };
    // The good forms differ in punctuation, prefix or letter case but all spell bytes 0 to 15. The
    // short id has 30 digits instead of 32; the misplaced hyphen keeps all 32 digits and fails by
    // position alone.
    const Case cases[] = {
        {"hyphenated", "content", "00010203-0405-0607-0809-0a0b0c0d0e0f", true},
        {"braced", "trash", "{00010203-0405-0607-0809-0A0B0C0D0E0F}", true},
        {"urn", "restore", "urn:uuid:00010203-0405-0607-0809-0a0b0c0d0e0f", true},
        {"unknown kind", "delete", "000102030405060708090a0b0c0d0e0f", false},
        {"short id", "content", "000102030405060708090a0b0c0d0e", false},
        {"not hex", "content", "zz0102030405060708090a0b0c0d0e0f", false},
        {"misplaced hyphen", "content", "0001020-30405-0607-0809-0a0b0c0d0e0f", false},
    };
    ItemId id{};
    for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, a refused row would stay behind and make list_pending fail for later
        // cases too, as one bad row fails the whole list.
        testing::exec_or_fail(vault().connection, "DELETE FROM pending");
        auto stmt =
            vault().connection.prepare("INSERT INTO pending (kind, target, generation) VALUES (?1, ?2, 7)");
        ASSERT_TRUE(stmt.has_value());
        ASSERT_TRUE(stmt->bind_text(1, c.kind).has_value());
        ASSERT_TRUE(stmt->bind_text(2, c.target).has_value());
        ASSERT_TRUE(stmt->run().has_value());
        auto list = list_pending(vault());
        if (c.ok) {
            ASSERT_TRUE(list.has_value());
            ASSERT_EQ(list->size(), 1u);
            EXPECT_EQ((*list)[0].target.item, id);
            EXPECT_EQ((*list)[0].generation, 7);
        } else {
            ASSERT_FALSE(list.has_value());
            EXPECT_EQ(list.error().kind(), VaultErrorKind::Corrupted);
        }
    }
}

TEST_F(PendingQueue, MissingSyncStateRowIsADatabaseError) {
    // Queueing needs the sync_state row. With it gone the call fails, and the count below shows
    // that no pending row was left behind.
    testing::exec_or_fail(vault().connection, "DELETE FROM sync_state");
    auto r = queue_pending_change(vault().connection, PendingTarget::record("favorites"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Database);
    EXPECT_EQ(r.error().message(), "Query returned no rows");
    EXPECT_EQ(*count_pending(vault()), 0u);
}

}  // namespace
}  // namespace kestrava::vault::db
