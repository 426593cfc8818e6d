/*
 * Checks moving items to the trash, restoring them and purging them, on a real vault file. Every
 * test starts from one saved item and an empty queue, then compares the item's trash time, the
 * pending entries and the generation counter after a call. SQL triggers that refuse a statement
 * force failures midway, to show that a move or a purge takes effect as a whole or not at all.
 */
#include <gtest/gtest.h>

#include "db_test_support.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"

namespace kestrava::vault::db {
namespace {

using testing::exec_or_fail;
using testing::id_of;
using testing::item_of;
using testing::query_int;
using testing::sample_login;

// The vault has a local-cache key but no keyset, which is enough to seal and read item rows.
class Trash : public testing::LockedVaultTest {
  protected:
    void SetUp() override {
        LockedVaultTest::SetUp();
        testing::unlock_with_cache_key(vault(), 0x42);
        ASSERT_TRUE(save_item(vault(), sample_login(1, "Bank")).has_value());
        // The save queued a content entry. It is removed so that the tests see just the entries
        // made by their own calls. The generation is not reset, so tests compare it with a value
        // read earlier.
        exec_or_fail(vault().connection, "DELETE FROM pending");
    }
    // Gives the targets without their generations, in the order of `list_pending`.
    std::vector<PendingTarget> queued() {
        std::vector<PendingTarget> out;
        auto list = list_pending(vault());
        EXPECT_TRUE(list.has_value());
        for (const auto& p : *list) out.push_back(p.target);
        return out;
    }
    std::int64_t generation() { return query_int(vault().connection, "SELECT generation FROM sync_state"); }
};

TEST_F(Trash, TrashThenRestoreLeavesOnlyRestore) {
    const ItemId id = item_of(1);
    ASSERT_TRUE(mark_item_trashed(vault(), id, 1234).has_value());
    EXPECT_EQ(read_trashed_at(vault(), id).value(), 1234);
    EXPECT_EQ(queued(), std::vector{PendingTarget::trash(id)});

    ASSERT_TRUE(mark_item_restored(vault(), id).has_value());
    EXPECT_EQ(read_trashed_at(vault(), id).value(), std::nullopt);
    // The restore took the place of the queued trash entry instead of joining it: comparing whole
    // vectors would catch a leftover.
    EXPECT_EQ(queued(), std::vector{PendingTarget::restore(id)});

    ASSERT_TRUE(mark_item_trashed(vault(), id, 99).has_value());
    auto list = list_pending(vault()).value();
    ASSERT_EQ(list.size(), 1u);
    // The entry carries the generation that the vault has after the move, so `generation()` must
    // be read after the call.
    EXPECT_EQ(list[0], (PendingChange{PendingTarget::trash(id), generation()}));
}

TEST_F(Trash, RefusedMovesChangeNothing) {
    const ItemId id = item_of(1);
    ASSERT_TRUE(mark_item_trashed(vault(), id, 10).has_value());
    // Read after the first move, so the difference at the end counts just what the cases do.
    const auto before = generation();
    struct Case {
        const char* name;
        std::function<VaultResult<void>()> op;
        VaultError expected;
    };
    // The operations run in the loop below, in this order and on the same vault, so whatever one
    // case leaves behind is seen by the next.
    const Case cases[] = {
        {"trash an item already in the trash", [&] { return mark_item_trashed(vault(), id, 20); },
         VaultError::item_not_found(id)},
        {"trash an unknown id", [&] { return mark_item_trashed(vault(), item_of(9), 20); },
         VaultError::item_not_found(item_of(9))},
        {"restore a live item",
         [&] {
             // The item must exist and be live for this case. Its content entry is deleted again
             // because the loop expects the queue to hold the first item's trash entry alone.
             EXPECT_TRUE(save_item(vault(), sample_login(2, "Live")).has_value());
             exec_or_fail(vault().connection, "DELETE FROM pending WHERE kind = 'content'");
             return mark_item_restored(vault(), item_of(2));
         },
         VaultError::item_not_found(item_of(2))},
        {"restore an unknown id", [&] { return mark_item_restored(vault(), item_of(9)); },
         VaultError::item_not_found(item_of(9))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.op();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.expected);
        // Still 10 and not 20: a refused second move does not overwrite the first trash time.
        EXPECT_EQ(read_trashed_at(vault(), id).value(), 10);
        EXPECT_EQ(queued(), std::vector{PendingTarget::trash(id)});
    }
    EXPECT_EQ(generation(), before + 1);  // only the "Live" save above... which queued content
}

TEST_F(Trash, TrashNeedsTheKeyButRestoreDoesNot) {
    const ItemId id = item_of(1);
    // Moving the state out leaves the vault's pointer null, which is what locked means here; the
    // connection stays usable.
    auto state = std::move(vault().state);
    EXPECT_EQ(mark_item_trashed(vault(), id, 5).error().kind(), VaultErrorKind::Locked);
    EXPECT_EQ(read_trashed_at(vault(), id).value(), std::nullopt);
    EXPECT_TRUE(queued().empty());
    // Sets the time without the key and without queueing anything, which puts the item in the
    // trash so that there is something to restore while locked.
    ASSERT_TRUE(set_trashed_at(vault(), id, 7).has_value());
    EXPECT_TRUE(queued().empty());
    ASSERT_TRUE(mark_item_restored(vault(), id).has_value());
    EXPECT_EQ(queued(), std::vector{PendingTarget::restore(id)});
    ASSERT_TRUE(set_trashed_at(vault(), item_of(9), 7).has_value());  // no row, no error
}

TEST_F(Trash, PurgeRemovesTheItemsRowsAndItemEntriesOnly) {
    const ItemId id = item_of(1);
    // From here the item gets a row in each table that the purge is checked against: server items,
    // conflicts, destinations and the queue.
    ServerItemRow server;
    server.id = id;
    server.wrapped_key.ciphertext.assign(48, 1);
    server.owner = {MemberKind::User, vault().account.id};
    server.grantee = {GranteeKind::User, vault().account.id};
    ASSERT_TRUE(store_server_item(vault(), server, true).has_value());
    ASSERT_TRUE(store_local_conflict(vault(), id, 1, Bytes{1, 2}).has_value());
    ASSERT_TRUE(store_destination(vault().connection, id, id_of(0x50)).has_value());
    // Content and trash entries of one item stand side by side in the queue, unlike trash and
    // restore, which replace each other.
    ASSERT_TRUE(queue_pending_change(vault().connection, PendingTarget::content(id)).has_value());
    ASSERT_TRUE(queue_pending_change(vault().connection, PendingTarget::trash(id)).has_value());
    // This entry and the second item belong to something else and must survive the purge.
    ASSERT_TRUE(queue_pending_change(vault().connection, PendingTarget::record("contacts")).has_value());
    ASSERT_TRUE(save_item(vault(), sample_login(2, "Other")).has_value());
    // Read after the setup, whose save moves the generation on.
    const auto before = generation();

    ASSERT_TRUE(purge_item(vault(), id).has_value());
    EXPECT_EQ(read_item(vault(), id).error(), VaultError::item_not_found(id));
    EXPECT_EQ(read_server_item(vault(), id).value(), std::nullopt);
    EXPECT_FALSE(read_local_conflict(vault(), id).value().has_value());
    EXPECT_EQ(read_destination(vault(), id).value(), std::nullopt);
    // The order is that of the listing, not of queueing: the record entry was queued before the
    // second item's content.
    EXPECT_EQ(queued(), (std::vector{PendingTarget::content(item_of(2)), PendingTarget::record("contacts")}));
    EXPECT_TRUE(read_item(vault(), item_of(2)).has_value());
    EXPECT_EQ(generation(), before);

    // Purging an unknown id succeeds and changes nothing, whereas trashing or restoring one is an
    // error.
    ASSERT_TRUE(purge_item(vault(), item_of(9)).has_value());
    EXPECT_EQ(generation(), before);
}

TEST_F(Trash, AFailedStepRollsBackTheWholeMove) {
    const ItemId id = item_of(1);
    const auto before = generation();
    // `RAISE(ABORT)` undoes just the statement that fired the trigger. A trash time written by an
    // earlier statement goes away only if the whole move is one transaction.
    exec_or_fail(
        vault().connection,
        "CREATE TRIGGER refuse BEFORE INSERT ON pending BEGIN SELECT RAISE(ABORT, 'no queue'); END;");
    auto r = mark_item_trashed(vault(), id, 5);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Database);
    EXPECT_EQ(read_trashed_at(vault(), id).value(), std::nullopt);
    EXPECT_EQ(generation(), before);
    // The trigger name is used again below, and the queue must accept inserts again.
    exec_or_fail(vault().connection, "DROP TRIGGER refuse;");

    // A purge whose destinations delete fails leaves the earlier deletes undone.
    ASSERT_TRUE(store_destination(vault().connection, id, id_of(0x50)).has_value());
    // SQLite fires this trigger once per deleted row, so the destination stored above is needed:
    // with no row to delete, the purge would succeed.
    exec_or_fail(
        vault().connection,
        "CREATE TRIGGER refuse BEFORE DELETE ON destinations BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    auto p = purge_item(vault(), id);
    ASSERT_FALSE(p.has_value());
    // The text given to `RAISE` comes through as the error's message, which proves that this
    // trigger stopped the purge.
    EXPECT_EQ(p.error().message(), "kept");
    EXPECT_TRUE(read_item(vault(), id).has_value());
    EXPECT_EQ(query_int(vault().connection, "SELECT count(*) FROM items"), 1);
}

}  // namespace
}  // namespace kestrava::vault::db
