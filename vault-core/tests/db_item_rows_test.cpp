/*
 * Runs Google Test cases against a real SQLite-backed vault to pin down how items are sealed,
 * stored, listed, cached and queued for sync. Saves go through the db functions, then the tests
 * read back the item, the pending queue and the generation counter, which must move together or
 * not at all. Raw SQL plays the part of damage, trashing or a refused write that the API itself
 * would not produce. Opened items stay in the unlocked state's cache, so a test that wants a row
 * decrypted again has to empty that cache or change the row's nonce first.
 */
#include <gtest/gtest.h>

#include "db_test_support.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/item/item_json.hpp"

namespace kestrava::vault::db {
namespace {

using testing::exec_or_fail;
using testing::id_of;
using testing::item_of;
using testing::query_int;
using testing::sample_login;

// Each test gets its own fixture object, so a key, trigger or row changed in one test does not
// carry over to the next. Helpers read the database directly where the result must not depend on
// the functions under test.
class ItemRows : public testing::LockedVaultTest {
  protected:
    void SetUp() override {
        LockedVaultTest::SetUp();
        // The base set-up has to run first because it provides the vault being unlocked here;
        // without a cache key, saves and listings fail as Locked.
        testing::unlock_with_cache_key(vault(), 0x42);
    }
    std::int64_t generation() { return query_int(vault().connection, "SELECT generation FROM sync_state"); }
    std::vector<PendingChange> pending() { return list_pending(vault()).value(); }
    // Empties the queue without touching the generation counter, so later changes keep counting
    // from where the earlier ones stopped.
    void clear_pending() { exec_or_fail(vault().connection, "DELETE FROM pending"); }
    Bytes nonce_of(const ItemId& id) {
        auto stmt = vault().connection.prepare("SELECT nonce FROM items WHERE id = ?1");
        EXPECT_TRUE(stmt->bind_blob(1, id.bytes).has_value());
        EXPECT_TRUE(*stmt->step());
        auto b = stmt->column_blob(0);
        // Copied out because the column's bytes belong to the statement, which is gone once this
        // function returns.
        return Bytes(b.begin(), b.end());
    }
    // Replaces the sealed bytes but leaves the nonce alone, which is what lets a test tell a
    // cached read from a real decryption. The ASSERT macros leave only this helper on failure; the
    // calling test carries on.
    void set_ciphertext(const ItemId& id, std::span<const std::uint8_t> bytes) {
        auto stmt = vault().connection.prepare("UPDATE items SET ciphertext = ?2 WHERE id = ?1");
        ASSERT_TRUE(stmt->bind_blob(1, id.bytes).has_value());
        ASSERT_TRUE(stmt->bind_blob(2, bytes).has_value());
        ASSERT_TRUE(stmt->run().has_value());
    }
};

TEST_F(ItemRows, SavingANewItemQueuesItsChangesWithTheirGenerations) {
    Item item = sample_login(1, "Bank");
    item.favorite = true;
    item.archived_at = 1700000000500;
    ASSERT_TRUE(save_item(vault(), item).has_value());
    EXPECT_EQ(read_item(vault(), item.id).value(), item);
    // One generation is used per queued change, in the order content, favorites, archived. A new
    // item that is both favourite and archived therefore takes 1, 2 and 3, and the counter ends on
    // 3.
    std::vector<PendingChange> expected = {{PendingTarget::content(item.id), 1},
                                           {PendingTarget::record("favorites"), 2},
                                           {PendingTarget::record("archived"), 3}};
    EXPECT_EQ(pending(), expected);
    EXPECT_EQ(generation(), 3);

    // A plain new item queues only its content.
    clear_pending();
    ASSERT_TRUE(save_item(vault(), sample_login(2, "Mail")).has_value());
    // The number is 4, not 1: clearing the queue did not reset the counter.
    EXPECT_EQ(pending(), (std::vector<PendingChange>{{PendingTarget::content(item_of(2)), 4}}));
}

// Saves an item, changes it, saves it again and checks which targets the second save queued.
// Favourite and archive state travel as records of their own, so changing them does not queue the
// item's content.
TEST_F(ItemRows, ChangesQueueOnlyWhatTheServiceMustLearn) {
    struct Case {
        const char* name;
        void (*change)(Item&);
        std::vector<PendingTarget> queued;
    };
    const ItemId id = item_of(1);
    const Case cases[] = {
        {"unchanged copy", [](Item&) {}, {}},
        {"favourite", [](Item& i) { i.favorite = true; }, {PendingTarget::record("favorites")}},
        {"archived", [](Item& i) { i.archived_at = 5; }, {PendingTarget::record("archived")}},
        {"title", [](Item& i) { i.title = "Renamed"; }, {PendingTarget::content(id)}},
        {"title and favourite",
         [](Item& i) {
             i.title = "Other";
             i.favorite = true;
         },
         {PendingTarget::content(id), PendingTarget::record("favorites")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no row left from the previous case, the first save inserts a plain "Bank" and the
        // second is compared with that.
        exec_or_fail(vault().connection, "DELETE FROM items");
        Item item = sample_login(1, "Bank");
        ASSERT_TRUE(save_item(vault(), item).has_value());
        clear_pending();
        // Read after the first save, so the generation that save used is not counted. For "title
        // and favourite" the counter must then rise by 2, and for "unchanged copy" by 0.
        const auto before = generation();
        const Bytes old_nonce = nonce_of(id);

        c.change(item);
        ASSERT_TRUE(save_item(vault(), item).has_value());
        std::vector<PendingTarget> got;
        for (const auto& p : pending()) got.push_back(p.target);
        EXPECT_EQ(got, c.queued);
        EXPECT_EQ(generation(), before + static_cast<std::int64_t>(c.queued.size()));
        EXPECT_NE(nonce_of(id), old_nonce);  // re-sealed even when nothing is queued
        EXPECT_EQ(read_item(vault(), id).value(), item);
    }
}

TEST_F(ItemRows, MissingAndTrashedItemsAreNotFound) {
    auto missing = read_item(vault(), item_of(9));
    ASSERT_FALSE(missing.has_value());
    // item_of(9) is sixteen bytes counting up from 9 to 24, hence 09 to 18 in the hexadecimal text
    // of the message.
    EXPECT_EQ(missing.error(), VaultError::item_not_found(item_of(9)));
    EXPECT_EQ(missing.error().message(), "item 090a0b0c-0d0e-0f10-1112-131415161718 not found");

    ASSERT_TRUE(save_item(vault(), sample_login(1, "Bank")).has_value());
    exec_or_fail(vault().connection, "UPDATE items SET trashed_at = 99");
    // Trashing hides a row from read_live_item, while read_item still returns it. read_trashed_at
    // treats an absent row as an empty success, not as an error.
    EXPECT_EQ(read_live_item(vault(), item_of(1)).error(), VaultError::item_not_found(item_of(1)));
    EXPECT_TRUE(read_item(vault(), item_of(1)).has_value());
    EXPECT_EQ(read_trashed_at(vault(), item_of(1)).value(), 99);
    EXPECT_EQ(read_trashed_at(vault(), item_of(9)).value(), std::nullopt);
}

// Moves sealed bytes to another id, then changes the account id, then the key. Each must end in
// Corrupted, so a row cannot be passed off as belonging elsewhere.
TEST_F(ItemRows, ARowOpensOnlyUnderItsOwnIdAndAccount) {
    ASSERT_TRUE(save_item(vault(), sample_login(1, "Bank")).has_value());
    ASSERT_TRUE(save_item(vault(), sample_login(2, "Mail")).has_value());
    // Row 1 copied over row 2: same vault, another id.
    exec_or_fail(vault().connection,
                 "UPDATE items SET (nonce, ciphertext) = (SELECT nonce, ciphertext FROM items WHERE id = "
                 "x'0102030405060708090a0b0c0d0e0f10') WHERE id = x'02030405060708090a0b0c0d0e0f1011'");
    EXPECT_EQ(read_item(vault(), item_of(2)).error().kind(), VaultErrorKind::Corrupted);
    // One row that does not open fails the whole listing; it is not skipped.
    EXPECT_EQ(list_items(vault(), ItemFilter::Live).error().kind(), VaultErrorKind::Corrupted);

    // The same row read as another account's.
    vault().state->items.clear();
    vault().account.id[15] ^= 0x80;
    EXPECT_EQ(read_item(vault(), item_of(1)).error().kind(), VaultErrorKind::Corrupted);
    // Flipping the same bit twice restores the id, so the next read shows that the row itself was
    // intact.
    vault().account.id[15] ^= 0x80;
    EXPECT_TRUE(read_item(vault(), item_of(1)).has_value());

    // A wrong local-cache key.
    vault().state->items.clear();
    vault().state->local_cache_key[0] ^= 1;
    EXPECT_EQ(read_item(vault(), item_of(1)).error().kind(), VaultErrorKind::Corrupted);
}

// Seals item 7's JSON for row 1 with the vault's own cache key, then expects the read to reject it
// because the id inside differs from the row's id.
TEST_F(ItemRows, ARowWhoseJsonNamesAnotherItemIsCorrupted) {
    Item other = sample_login(7, "Other");
    auto json = write_item_json(other);
    ASSERT_TRUE(json.has_value());
    Bytes ad(std::string_view("lcjsbqib/yrdsk-qadq/n5").begin(),
             std::string_view("lcjsbqib/yrdsk-qadq/n5").end());
    // The account id and then the row id go into the associated data, which is authenticated but
    // not stored in the row. It is row 1's id that goes in, not item 7's.
    ad.insert(ad.end(), vault().account.id.begin(), vault().account.id.end());
    ItemId row_id = item_of(1);
    ad.insert(ad.end(), row_id.bytes.begin(), row_id.bytes.end());
    auto sealed = aead_seal(vault().state->local_cache_key, ad, *json);
    ASSERT_TRUE(sealed.has_value());
    // Inserted by hand because save_item would store the item under its own id, and the two could
    // not disagree.
    auto stmt = vault().connection.prepare("INSERT INTO items (id, nonce, ciphertext) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(stmt->bind_blob(1, row_id.bytes).has_value());
    ASSERT_TRUE(stmt->bind_blob(2, sealed->nonce).has_value());
    ASSERT_TRUE(stmt->bind_blob(3, sealed->ciphertext).has_value());
    ASSERT_TRUE(stmt->run().has_value());
    EXPECT_EQ(read_item(vault(), row_id).error().kind(), VaultErrorKind::Corrupted);

    // A nonce of the wrong length must be reported as a corrupted row too, not as a database
    // error.
    exec_or_fail(vault().connection, "UPDATE items SET nonce = zeroblob(23)");
    EXPECT_EQ(read_item(vault(), row_id).error().kind(), VaultErrorKind::Corrupted);
}

TEST_F(ItemRows, ListingsNeedTheKeyAndFollowTheFilter) {
    EXPECT_TRUE(list_items(vault(), ItemFilter::Live)->empty());
    // Taking the state out leaves the vault without its key, as when locked. An empty vault then
    // reports Locked, where the line above got an empty list.
    auto state = std::move(vault().state);
    EXPECT_EQ(list_items(vault(), ItemFilter::Live).error().kind(), VaultErrorKind::Locked);
    EXPECT_EQ(list_items(vault(), ItemFilter::All).error().kind(), VaultErrorKind::Locked);
    EXPECT_EQ(save_item(vault(), sample_login(1, "Bank")).error().kind(), VaultErrorKind::Locked);
    vault().state = std::move(state);

    for (std::uint8_t i = 1; i <= 4; ++i) ASSERT_TRUE(save_item(vault(), sample_login(i, "T")).has_value());
    // SQLite compares blobs byte by byte and a prefix sorts first, so x'03' is below the ids
    // starting 03 and 04 but above those starting 01 and 02. Items 3 and 4 are trashed.
    exec_or_fail(vault().connection, "UPDATE items SET trashed_at = 50 WHERE id >= x'03'");
    EXPECT_EQ(list_items(vault(), ItemFilter::Live)->size(), 2u);
    EXPECT_EQ(list_items(vault(), ItemFilter::All)->size(), 4u);
    auto trashed = list_trashed_items(vault());
    ASSERT_TRUE(trashed.has_value());
    ASSERT_EQ(trashed->size(), 2u);
    EXPECT_EQ((*trashed)[0].second, 50);
    EXPECT_EQ((*trashed)[0].first.id, item_of(3));
}

TEST_F(ItemRows, AFailedItemInABatchSavesNone) {
    ASSERT_TRUE(save_item(vault(), sample_login(1, "Kept")).has_value());
    clear_pending();
    const auto before = generation();
    // The trigger's message becomes the error text checked below. It matches a single id, so the
    // first two items of the batch are written before the third is refused.
    exec_or_fail(
        vault().connection,
        "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.id = x'03030405060708090a0b0c0d0e0f1011' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    Item changed = sample_login(1, "Changed");
    Item third = sample_login(3, "Third");
    // sample_login(3) would carry an id starting 03 04; this one starts 03 03 to match the
    // trigger.
    third.id = ItemId{{3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}};
    std::vector<Item> batch = {changed, sample_login(2, "Second"), third, sample_login(4, "Fourth")};
    auto r = save_items(vault(), batch, id_of(0x50));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VaultErrorKind::Database);
    EXPECT_EQ(r.error().message(), "refused");
    // The update of item 1, the insert of item 2, the destinations, the generations and the queue
    // must all roll back together, leaving the one row saved at the start.
    EXPECT_EQ(query_int(vault().connection, "SELECT count(*) FROM items"), 1);
    EXPECT_EQ(query_int(vault().connection, "SELECT count(*) FROM destinations"), 0);
    EXPECT_EQ(generation(), before);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(read_item(vault(), item_of(1))->title.view(), "Kept");
}

// Rows sealed before the transaction store what save_items stores, the work beside the commit
// runs once everything else is in; rows that are not the items' own, or a refused row, store
// nothing and leave that work undone.
TEST_F(ItemRows, RowsSealedBeforehandSaveAsSaveItemsDoes) {
    ASSERT_TRUE(save_item(vault(), sample_login(1, "Kept")).has_value());
    clear_pending();
    const std::vector<Item> batch = {sample_login(1, "Changed"), sample_login(2, "New")};
    std::vector<SealedItemRow> rows;
    // One sealed row per item, in batch order; save_sealed_items expects the two lists to
    // correspond.
    for (const Item& item : batch) rows.push_back(seal_item_row(vault(), item).value());
    const std::int64_t before = generation();
    struct Case {
        const char* name;
        std::vector<SealedItemRow> rows;
        bool refuse_insert;
    };
    // The first two cases are mismatches between rows and items and give Corrupted. The third has
    // matching rows and fails inside SQLite, giving Database.
    const Case kCases[] = {
        {"rows in another order", {rows[1], rows[0]}, false},
        {"a row short", {rows[0]}, false},
        {"a refused row", rows, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.refuse_insert)
            exec_or_fail(
                vault().connection,
                "CREATE TRIGGER refuse BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        int beside = 0;
        auto r = save_sealed_items(vault(), batch, c.rows, id_of(0x50), [&] { ++beside; });
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), c.refuse_insert ? VaultErrorKind::Database : VaultErrorKind::Corrupted);
        EXPECT_EQ(beside, 0);
        EXPECT_EQ(query_int(vault().connection, "SELECT count(*) FROM items"), 1);
        EXPECT_EQ(query_int(vault().connection, "SELECT count(*) FROM destinations"), 0);
        EXPECT_EQ(generation(), before);
        EXPECT_EQ(read_item(vault(), item_of(1))->title.view(), "Kept");
        // Dropped so that the final save, which must succeed, can insert.
        if (c.refuse_insert) exec_or_fail(vault().connection, "DROP TRIGGER refuse");
    }

    int beside = 0;
    ASSERT_TRUE(save_sealed_items(vault(), batch, rows, id_of(0x50), [&] {
                    ++beside;
                    // Everything but the commit is in: the rows are there inside the transaction.
                    EXPECT_EQ(query_int(vault().connection, "SELECT count(*) FROM items"), 2);
                }).has_value());
    EXPECT_EQ(beside, 1);
    EXPECT_EQ(read_item(vault(), item_of(1)).value(), batch[0]);
    EXPECT_EQ(read_item(vault(), item_of(2)).value(), batch[1]);
    EXPECT_EQ(read_destination(vault(), item_of(2)).value(), id_of(0x50));
    // The three failed attempts used up no generations. The first save took 1, so these entries
    // are 2 and 3.
    EXPECT_EQ(pending(), (std::vector<PendingChange>{{PendingTarget::content(item_of(1)), before + 1},
                                                     {PendingTarget::content(item_of(2)), before + 2}}));
}

TEST_F(ItemRows, SavingIntoASpaceRemembersTheDestination) {
    std::vector<Item> batch = {sample_login(1, "A"), sample_login(2, "B")};
    ASSERT_TRUE(save_items(vault(), batch, id_of(0x50)).has_value());
    EXPECT_EQ(read_destination(vault(), item_of(1)).value(), id_of(0x50));
    EXPECT_EQ(read_destination(vault(), item_of(2)).value(), id_of(0x50));
    EXPECT_EQ(read_destination(vault(), item_of(3)).value(), std::nullopt);
    // Storing an empty destination forgets the remembered one.
    ASSERT_TRUE(store_destination(vault().connection, item_of(1), std::nullopt).has_value());
    EXPECT_EQ(read_destination(vault(), item_of(1)).value(), std::nullopt);
    ASSERT_TRUE(save_items(vault(), batch, std::nullopt).has_value());
    // Saving without a destination leaves a remembered one in place; it does not erase it.
    EXPECT_EQ(read_destination(vault(), item_of(2)).value(), id_of(0x50));
    // One byte is not a valid space id, so the read must fail and not return a shortened id.
    exec_or_fail(vault().connection, "UPDATE destinations SET space = x'01'");
    EXPECT_EQ(read_destination(vault(), item_of(2)).error().kind(), VaultErrorKind::Corrupted);
}

TEST_F(ItemRows, TheCacheServesRowsOnlyWhileTheirNonceIsUnchanged) {
    Item item = sample_login(1, "Bank");
    ASSERT_TRUE(save_item(vault(), item).has_value());
    ASSERT_TRUE(read_item(vault(), item.id).has_value());  // opened and cached
    // These bytes cannot be opened, so any read that still succeeds while they are in the row must
    // have come from the cache.
    const Bytes junk(64, 0);
    set_ciphertext(item.id, junk);
    EXPECT_EQ(read_item(vault(), item.id).value(), item);  // from the cache

    item.title = "Bank 2";
    // Writes a fresh nonce and ciphertext over the junk, so the cached entry no longer matches and
    // the row can be opened again.
    ASSERT_TRUE(store_item_cache(vault(), item).has_value());
    EXPECT_EQ(read_item(vault(), item.id).value(), item);  // new nonce: opened again
    set_ciphertext(item.id, junk);
    EXPECT_EQ(read_item(vault(), item.id).value(), item);  // and cached again
}

TEST_F(ItemRows, ARowsPlaceLendsTheCachesEntryAndOpensOnlyWhatTheCacheLacks) {
    Item bank = sample_login(1, "Bank");
    ASSERT_TRUE(save_item(vault(), bank).has_value());
    ASSERT_TRUE(save_item(vault(), sample_login(2, "Mail")).has_value());
    // A missing row is a success holding nothing; errors are kept for rows that exist but do not
    // open.
    EXPECT_EQ(read_item_place(vault(), item_of(9)).value(), std::nullopt);

    // Not cached yet: opened, and the entry a listing lends afterwards is the same one.
    auto first = read_item_place(vault(), bank.id);
    ASSERT_TRUE(first.has_value() && first->has_value() && (*first)->entry);
    EXPECT_EQ((*first)->entry->item, bank);
    EXPECT_EQ((*first)->trashed_at, std::nullopt);
    auto listed = list_shared_items(vault(), ItemFilter::Live);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2u);
    // Compares the pointers, not the items: the listing must lend the very entry the first look-up
    // made.
    EXPECT_EQ((*listed)[0], (*first)->entry);

    // Served from the cache while the nonce holds; a new nonce opens the row again.
    const Bytes junk(64, 0);
    set_ciphertext(bank.id, junk);
    EXPECT_EQ(read_item_place(vault(), bank.id).value()->entry, (*first)->entry);
    bank.title = "Bank 2";
    ASSERT_TRUE(store_item_cache(vault(), bank).has_value());
    EXPECT_EQ(read_item_place(vault(), bank.id).value()->entry->item, bank);
    // The rowid stays the same because a save updates the existing row; deleting and inserting it
    // again could give it another place.
    EXPECT_EQ(read_item_place(vault(), bank.id).value()->rowid, (*first)->rowid) << "saved again in place";

    // Another row's sealed bytes do not open under this id.
    vault().state->items.clear();
    exec_or_fail(vault().connection,
                 "UPDATE items SET (nonce, ciphertext) = (SELECT nonce, ciphertext FROM items WHERE id = "
                 "x'0102030405060708090a0b0c0d0e0f10') WHERE id = x'02030405060708090a0b0c0d0e0f1011'");
    EXPECT_EQ(read_item_place(vault(), item_of(2)).error().kind(), VaultErrorKind::Corrupted);

    // In the trash: its time and place, nothing opened, unless asked for.
    const Item shop = sample_login(3, "Shop");
    ASSERT_TRUE(save_item(vault(), shop).has_value());
    vault().state->items.clear();
    exec_or_fail(vault().connection, "UPDATE items SET trashed_at = 99");
    // Item 2 still holds item 1's sealed bytes and gave Corrupted when opened above. Success here
    // with no entry shows that a trashed row is not decrypted by default.
    auto trashed = read_item_place(vault(), item_of(2));
    ASSERT_TRUE(trashed.has_value() && trashed->has_value());
    EXPECT_EQ((*trashed)->trashed_at, 99);
    EXPECT_EQ((*trashed)->entry, nullptr);
    // Item 3 is used because its row is intact, so it can be opened when the last argument asks
    // for trashed rows as well.
    auto opened = read_item_place(vault(), shop.id, true);
    ASSERT_TRUE(opened.has_value() && opened->has_value() && (*opened)->entry);
    EXPECT_EQ((*opened)->trashed_at, 99);
    EXPECT_EQ((*opened)->entry->item, shop);
    EXPECT_EQ((*opened)->rowid, read_item_rowid(vault(), shop.id).value());

    // Every row's place, the trashed ones too, as each row's own look-up gives it.
    auto rowids = list_item_rowids(vault());
    ASSERT_TRUE(rowids.has_value());
    ASSERT_EQ(rowids->size(), 3u);
    for (const auto& [id, rowid] : *rowids) EXPECT_EQ(read_item_rowid(vault(), id).value(), rowid);
    EXPECT_NE((*rowids)[0].second, (*rowids)[1].second);
}

// Saves recognisable text and searches the raw files for it. The shared prefixes let one search
// cover all twenty titles or notes, including the renamed title.
TEST_F(ItemRows, TitlesAndNotesNeverReachTheFile) {
    std::vector<Item> batch;
    for (std::uint8_t i = 1; i <= 20; ++i) {
        Item item = sample_login(i, "ZebraTitle" + std::to_string(i));
        item.notes = SecretString("QuokkaNotes" + std::to_string(i));
        batch.push_back(std::move(item));
    }
    ASSERT_TRUE(save_items(vault(), batch, std::nullopt).has_value());
    batch[0].title = "ZebraTitleRenamed";
    ASSERT_TRUE(save_item(vault(), batch[0]).has_value());
    auto contents = [&] {
        std::string all;
        // The empty suffix is the database itself; the others are SQLite's rollback journal,
        // write-ahead log and shared-memory file, where page contents could also end up.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            std::filesystem::path p = path_;
            // Appends to the file name itself; the / operator would add a directory level.
            p += suffix;
            if (std::filesystem::exists(p)) all += testing::read_file(p);
        }
        return all;
    };
    // While open and after closing.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const std::string bytes = contents();
        // Without this, an empty or unread file would pass every search below.
        ASSERT_GT(bytes.size(), 4096u);
        for (const char* secret : {"ZebraTitle", "QuokkaNotes", "pw-Zebra", "example.com/"}) {
            EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
        }
        // Closes the vault after the first pass, so the second reads what is left on disk once
        // SQLite has finished with its side files.
        vault_.reset();
    }
}

}  // namespace
}  // namespace kestrava::vault::db
