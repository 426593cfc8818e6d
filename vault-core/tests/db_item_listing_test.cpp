// Listing many items at once: the same items, order and errors with or without threads lent by
// the caller, and a cache left as a row-by-row reading would leave it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "db_test_support.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"

namespace kestrava::vault::db {
namespace {

using testing::exec_or_fail;
using testing::sample_login;

constexpr int kListedItems = 300;  // several tasks of rows

// A runner on four short-lived threads that take tasks in an interleaved order.
void four_threads(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) task(count - 1 - i);
        });
    }
    for (auto& t : threads) t.join();
}

// A runner that keeps to the letter of "in any order": one task after another on the calling
// thread, the last first, so no task may wait on one that has not started.
void last_first_on_caller(std::size_t count, const std::function<void(std::size_t)>& task) {
    for (std::size_t i = count; i-- > 0;) task(i);
}

class ItemListing : public testing::LockedVaultTest {
  protected:
    void SetUp() override {
        LockedVaultTest::SetUp();
        testing::unlock_with_cache_key(vault(), 0x42);
        std::vector<Item> items;
        for (int i = 0; i < kListedItems; ++i) {
            Item item = sample_login(static_cast<std::uint8_t>(i), "Site " + std::to_string(i));
            item.id.bytes[15] = static_cast<std::uint8_t>(i >> 8);  // distinct ids beyond 255
            items.push_back(std::move(item));
        }
        ASSERT_TRUE(save_items(vault(), items, std::nullopt).has_value());
        expected_ = items;
        vault().state->items.clear();
    }
    // Breaks the sealed bytes of the row at this position in table order.
    void break_row(int position) {
        const std::string sql =
            "UPDATE items SET ciphertext = x'00112233' WHERE rowid = (SELECT rowid FROM items ORDER BY rowid "
            "LIMIT 1 OFFSET " +
            std::to_string(position) + ")";
        exec_or_fail(vault().connection, sql.c_str());
    }
    std::vector<Item> expected_;
};

// The two readers of many rows: the listing, and reading ahead into the cache alone.
struct Reader {
    const char* name;
    VaultResult<void> (*read)(OpenVault&, const ParallelRunner&);
};
const Reader kReaders[] = {
    {"list_items",
     [](OpenVault& v, const ParallelRunner& r) -> VaultResult<void> {
         auto items = list_items(v, ItemFilter::Live, r);
         if (!items) return std::unexpected(items.error());
         return {};
     }},
    {"read_items_ahead",
     [](OpenVault& v, const ParallelRunner& r) { return read_items_ahead(v, ItemFilter::Live, r); }},
    {"list_shared_items",
     [](OpenVault& v, const ParallelRunner& r) -> VaultResult<void> {
         auto items = list_shared_items(v, ItemFilter::Live, r);
         if (!items) return std::unexpected(items.error());
         return {};
     }},
    {"list_shared_rows",
     [](OpenVault& v, const ParallelRunner& r) -> VaultResult<void> {
         auto rows = list_shared_rows(v, r);
         if (!rows) return std::unexpected(rows.error());
         return {};
     }},
};

TEST_F(ItemListing, ThreadsLentByTheCallerGiveTheSameItemsInTableOrder) {
    struct Case {
        const char* name;
        ParallelRunner runner;
    };
    const Case cases[] = {
        {"calling thread", {}}, {"four threads", four_threads}, {"last task first", last_first_on_caller}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vault().state->items.clear();
        auto cold = list_items(vault(), ItemFilter::Live, c.runner);
        ASSERT_TRUE(cold.has_value());
        EXPECT_EQ(*cold, expected_);
        EXPECT_EQ(vault().state->items.size(), static_cast<std::size_t>(kListedItems));
        auto warm = list_items(vault(), ItemFilter::Live, c.runner);
        ASSERT_TRUE(warm.has_value());
        EXPECT_EQ(*warm, expected_);
        // Most rows opened again, every tenth served from the cache.
        for (int i = 0; i < kListedItems; ++i)
            if (i % 10 != 0) vault().state->items.erase(expected_[i].id);
        auto mixed = list_items(vault(), ItemFilter::Live, c.runner);
        ASSERT_TRUE(mixed.has_value());
        EXPECT_EQ(*mixed, expected_);
        EXPECT_EQ(vault().state->items.size(), static_cast<std::size_t>(kListedItems));
    }
}

TEST_F(ItemListing, TheSharedListingLendsTheCacheEntriesThemselves) {
    std::vector<std::shared_ptr<const ItemCacheEntry>> warm;
    for (const ParallelRunner& runner : {ParallelRunner{}, ParallelRunner{four_threads}}) {
        vault().state->items.clear();
        auto cold = list_shared_items(vault(), ItemFilter::Live, runner);
        ASSERT_TRUE(cold.has_value());
        ASSERT_EQ(cold->size(), static_cast<std::size_t>(kListedItems));
        for (int i = 0; i < kListedItems; ++i) {
            EXPECT_EQ((*cold)[i]->item, expected_[i]);
            EXPECT_EQ((*cold)[i], vault().state->items.at(expected_[i].id)) << "the cache's own entry";
        }
        auto again = list_shared_items(vault(), ItemFilter::Live, runner);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *cold) << "served from the cache, not opened again";
        warm = std::move(*again);
    }
    // A new write of a row brings a new entry with a new nonce; the lent one stays as it was,
    // also once the vault locks and the cache goes.
    Item changed = expected_[3];
    changed.title = SecretString("changed");
    ASSERT_TRUE(save_item(vault(), changed).has_value());
    auto after = list_shared_items(vault(), ItemFilter::Live);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ((*after)[3]->item, changed);
    EXPECT_NE((*after)[3]->nonce, warm[3]->nonce);
    EXPECT_EQ((*after)[4], warm[4]);
    drop_unlocked_state(vault());
    EXPECT_EQ(warm[3]->item, expected_[3]);
    EXPECT_EQ((*after)[3]->item, changed);
}

std::vector<Item> items_of(const std::vector<std::shared_ptr<const ItemCacheEntry>>& entries) {
    std::vector<Item> out;
    for (const auto& e : entries) out.push_back(e->item);
    return out;
}

// One pass gives what the live listing, the trashed listing and each trashed row's time give.
TEST_F(ItemListing, TheRowsApartByTheTrashAreTheTwoListingsInOne) {
    Item later = sample_login(9, "Later");
    later.id.bytes[15] = 0xee;
    const std::pair<const char*, std::function<VaultResult<void>()>> writes[] = {
        {"none trashed", [] { return VaultResult<void>{}; }},
        {"trashed at a task's edges and the ends",
         [&]() -> VaultResult<void> {
             for (int at : {0, 63, 64, 255, 256, 299})
                 if (auto r = mark_item_trashed(vault(), expected_[at].id, 1000 + at); !r) return r;
             return {};
         }},
        {"one restored", [&] { return mark_item_restored(vault(), expected_[64].id); }},
        {"a new row", [&] { return save_item(vault(), later); }},
        {"one purged from the trash", [&] { return purge_item(vault(), expected_[255].id); }},
        {"every row trashed",
         [&]() -> VaultResult<void> {
             auto ids = list_item_ids(vault(), ItemFilter::Live);
             if (!ids) return std::unexpected(ids.error());
             for (const ItemId& id : *ids)
                 if (auto r = mark_item_trashed(vault(), id, 7); !r) return r;
             return {};
         }},
    };
    const std::pair<const char*, ParallelRunner> runners[] = {
        {"calling thread", {}}, {"four threads", four_threads}, {"last task first", last_first_on_caller}};
    for (const auto& [name, write] : writes) {
        ASSERT_TRUE(write().has_value()) << name;
        auto live = list_shared_items(vault(), ItemFilter::Live);
        auto trashed = list_shared_items(vault(), ItemFilter::Trashed);
        ASSERT_TRUE(live.has_value() && trashed.has_value());
        std::vector<std::int64_t> times;
        for (const auto& e : *trashed) times.push_back(read_trashed_at(vault(), e->item.id).value().value());
        for (const auto& [runner_name, runner] : runners) {
            for (const bool cold : {true, false}) {
                SCOPED_TRACE(std::string(name) + ", " + runner_name + (cold ? ", cold" : ", warm"));
                if (cold) vault().state->items.clear();
                auto rows = list_shared_rows(vault(), runner);
                ASSERT_TRUE(rows.has_value());
                EXPECT_EQ(items_of(rows->live), items_of(*live));
                EXPECT_EQ(items_of(rows->trashed), items_of(*trashed));
                EXPECT_EQ(rows->trashed_at, times);
                EXPECT_EQ(vault().state->items.size(), live->size() + trashed->size());
            }
        }
    }
}

TEST_F(ItemListing, ReadingAheadFillsTheCacheTheListingThenServes) {
    for (const ParallelRunner& runner : {ParallelRunner{}, ParallelRunner{four_threads}}) {
        vault().state->items.clear();
        ASSERT_TRUE(read_items_ahead(vault(), ItemFilter::Live, runner).has_value());
        ASSERT_EQ(vault().state->items.size(), static_cast<std::size_t>(kListedItems));
        for (const Item& item : expected_) EXPECT_EQ(vault().state->items.at(item.id)->item, item);
        // Served from the cache: a row that no longer opens is not read again.
        exec_or_fail(vault().connection, "UPDATE items SET ciphertext = x'00112233' WHERE rowid = 5");
        auto listed = list_items(vault(), ItemFilter::Live, runner);
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(*listed, expected_);
        ASSERT_TRUE(save_items(vault(), expected_, std::nullopt).has_value());
    }
}

// Once the cache lets its items go, every reader opens the rows again and gives the very items
// it gave from the cache, the changes written since included, while the cache stays empty; an
// entry lent out before stays as it was. A lock ends it: the next unlock keeps opened rows again.
TEST_F(ItemListing, ACacheThatLetsItsItemsGoReadsTheSameItemsAgainFromTheRows) {
    using Read = std::function<VaultResult<std::vector<Item>>(const ParallelRunner&)>;
    const auto all = [](auto&& entries) { return items_of(entries); };
    const std::pair<const char*, Read> reads[] = {
        {"list_items", [&](const ParallelRunner& r) { return list_items(vault(), ItemFilter::Live, r); }},
        {"list_shared_items",
         [&](const ParallelRunner& r) -> VaultResult<std::vector<Item>> {
             auto e = list_shared_items(vault(), ItemFilter::Live, r);
             if (!e) return std::unexpected(e.error());
             return all(*e);
         }},
        {"list_shared_rows",
         [&](const ParallelRunner& r) -> VaultResult<std::vector<Item>> {
             auto rows = list_shared_rows(vault(), r);
             if (!rows) return std::unexpected(rows.error());
             return all(rows->live);
         }},
        {"read_item, one by one",
         [&](const ParallelRunner&) -> VaultResult<std::vector<Item>> {
             std::vector<Item> out;
             for (const Item& item : expected_) {
                 auto read = read_item(vault(), item.id);
                 if (!read) return std::unexpected(read.error());
                 out.push_back(std::move(*read));
             }
             return out;
         }},
        {"read_shared_item, one by one",
         [&](const ParallelRunner&) -> VaultResult<std::vector<Item>> {
             std::vector<Item> out;
             for (const Item& item : expected_) {
                 auto read = read_shared_item(vault(), item.id);
                 if (!read) return std::unexpected(read.error());
                 out.push_back((*read)->item);
             }
             return out;
         }},
        {"read_item_place, one by one",
         [&](const ParallelRunner&) -> VaultResult<std::vector<Item>> {
             std::vector<Item> out;
             for (const Item& item : expected_) {
                 auto place = read_item_place(vault(), item.id);
                 if (!place) return std::unexpected(place.error());
                 if (!*place || !(*place)->entry) return std::unexpected(VaultError::item_not_found(item.id));
                 out.push_back((*place)->entry->item);
             }
             return out;
         }},
    };
    auto lent = list_shared_items(vault(), ItemFilter::Live);
    ASSERT_TRUE(lent.has_value());
    ASSERT_TRUE(keeps_opened_items(vault()));
    const ItemCache gone = let_opened_items_go(vault());
    EXPECT_EQ(gone.size(), static_cast<std::size_t>(kListedItems));
    EXPECT_FALSE(keeps_opened_items(vault()));
    EXPECT_TRUE(vault().state->items.empty());
    EXPECT_EQ(items_of(*lent), expected_) << "the entries lent out before stay as they were";

    Item changed = expected_[70];
    changed.title = SecretString("changed after the cache let go");
    for (const bool after_write : {false, true}) {
        if (after_write) {
            ASSERT_TRUE(save_item(vault(), changed).has_value());
            expected_[70] = changed;
        }
        for (const auto& [name, read] : reads) {
            for (const ParallelRunner& runner : {ParallelRunner{}, ParallelRunner{four_threads}}) {
                SCOPED_TRACE(std::string(name) + (after_write ? ", after a write" : "") +
                             (runner ? ", four threads" : ", calling thread"));
                auto items = read(runner);
                ASSERT_TRUE(items.has_value()) << items.error().message();
                EXPECT_EQ(*items, expected_);
                EXPECT_TRUE(vault().state->items.empty()) << "the opened rows went with the reader";
            }
        }
    }
    EXPECT_EQ(read_shared_item(vault(), ItemId{}).error(), VaultError::ItemNotFound);
    break_row(5);
    EXPECT_EQ(read_shared_item(vault(), expected_[5].id).error().kind(), VaultErrorKind::Corrupted);
    EXPECT_EQ(list_items(vault(), ItemFilter::Live, four_threads).error().kind(), VaultErrorKind::Corrupted);

    drop_unlocked_state(vault());
    EXPECT_FALSE(keeps_opened_items(vault()));
    EXPECT_TRUE(let_opened_items_go(vault()).empty()) << "locked: nothing to let go";
    EXPECT_EQ(read_shared_item(vault(), expected_[0].id).error().kind(), VaultErrorKind::Locked);
    testing::unlock_with_cache_key(vault(), 0x42);
    EXPECT_TRUE(keeps_opened_items(vault()));
    ASSERT_TRUE(read_shared_item(vault(), expected_[0].id).has_value());
    EXPECT_EQ(vault().state->items.size(), 1u) << "a new unlock keeps what it opens";
}

TEST_F(ItemListing, TheFirstBrokenRowFailsTheReadingAndOnlyRowsBeforeItAreCached) {
    break_row(250);
    break_row(120);
    for (const Reader& reader : kReaders) {
        for (const ParallelRunner& runner : {ParallelRunner{}, ParallelRunner{four_threads}}) {
            SCOPED_TRACE(reader.name);
            vault().state->items.clear();
            auto read = reader.read(vault(), runner);
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().kind(), VaultErrorKind::Corrupted);
            EXPECT_EQ(vault().state->items.size(), 120u);
            EXPECT_EQ(vault().state->items.count(expected_[119].id), 1u);
            EXPECT_EQ(vault().state->items.count(expected_[121].id), 0u);
        }
    }
}

// A bad id or nonce met while reading stops there, even when later rows would open.
TEST_F(ItemListing, AMalformedRowStopsTheReadingWhereItStands) {
    exec_or_fail(
        vault().connection,
        "UPDATE items SET nonce = x'00' WHERE rowid = (SELECT rowid FROM items ORDER BY rowid LIMIT 1 "
        "OFFSET 200)");
    auto listed = list_items(vault(), ItemFilter::Live, four_threads);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().kind(), VaultErrorKind::Corrupted);
    EXPECT_EQ(vault().state->items.size(), 200u);

    // A row before it that does not open is the one reported; nothing from it on is cached.
    break_row(10);
    vault().state->items.clear();
    EXPECT_EQ(list_items(vault(), ItemFilter::Live, four_threads).error().kind(), VaultErrorKind::Corrupted);
    EXPECT_EQ(vault().state->items.size(), 10u);
}

// Rows open on the lent threads while the scan goes on: a row met malformed late in the scan,
// or one that does not open, stops the reading at its place whichever thread meets it.
TEST_F(ItemListing, AFaultLateInTheScanStopsTheReadingAtItsPlace) {
    struct Case {
        const char* name;
        int position;
        bool malformed;  // a bad nonce, found by the scan; else sealed bytes that do not open
    };
    const Case cases[] = {
        {"malformed in the last task", 290, true},
        {"malformed at a task's start", 256, true},
        {"does not open, in the last task", 299, false},
        {"does not open, at a task's start", 256, false},
    };
    const std::pair<const char*, ParallelRunner> runners[] = {
        {"calling thread", {}}, {"four threads", four_threads}, {"last task first", last_first_on_caller}};
    exec_or_fail(vault().connection,
                 "CREATE TEMP TABLE kept AS SELECT rowid AS at, nonce, ciphertext FROM items");
    for (const Case& c : cases) {
        if (c.malformed) {
            exec_or_fail(
                vault().connection,
                ("UPDATE items SET nonce = x'00' WHERE rowid = (SELECT rowid FROM items ORDER BY rowid "
                 "LIMIT 1 OFFSET " +
                 std::to_string(c.position) + ")")
                    .c_str());
        } else {
            break_row(c.position);
        }
        for (const Reader& reader : kReaders) {
            for (const auto& [runner_name, runner] : runners) {
                SCOPED_TRACE(std::string(c.name) + ", " + reader.name + ", " + runner_name);
                vault().state->items.clear();
                auto read = reader.read(vault(), runner);
                ASSERT_FALSE(read.has_value());
                EXPECT_EQ(read.error().kind(), VaultErrorKind::Corrupted);
                EXPECT_EQ(vault().state->items.size(), static_cast<std::size_t>(c.position));
                EXPECT_EQ(vault().state->items.count(expected_[c.position - 1].id), 1u);
            }
        }
        exec_or_fail(vault().connection,
                     "UPDATE items SET nonce = (SELECT nonce FROM kept WHERE at = items.rowid), "
                     "ciphertext = (SELECT ciphertext FROM kept WHERE at = items.rowid)");
    }
    vault().state->items.clear();
    auto listed = list_items(vault(), ItemFilter::Live, four_threads);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, expected_) << "every row put back";
}

// The rows read while the vault is still locked, opened once it unlocks, list as a reader of the
// unlocked vault lists them: the same rows, the same cache, the same failure at the same row. A
// scan that goes unused (a wrong password, a lock) leaves the connection to the next reader.
TEST_F(ItemListing, RowsScannedBeforeTheUnlockListAsTheUnlockedVaultListsThem) {
    struct Case {
        const char* name;
        std::function<void()> arrange;  // on the fixture's rows, written again before each case
        bool drop_scan = false;         // the unlock fails: the scan goes unused
    };
    const auto trash = [&](std::initializer_list<int> at) {
        for (const int i : at) ASSERT_TRUE(mark_item_trashed(vault(), expected_[i].id, 1000 + i).has_value());
    };
    const auto keep_first = [&](int rows) {
        exec_or_fail(vault().connection,
                     ("DELETE FROM items WHERE rowid NOT IN (SELECT rowid FROM items ORDER BY rowid LIMIT " +
                      std::to_string(rows) + ")")
                         .c_str());
    };
    const Case cases[] = {
        {"every row", [] {}},
        {"trashed at a task's edges and the ends",
         [&] {
             trash({0, 63, 64, 255, 256, 299});
         }},
        {"no rows", [&] { keep_first(0); }},
        {"one row, trashed",
         [&] {
             keep_first(1);
             trash({0});
         }},
        {"fewer rows than are lent out", [&] { keep_first(100); }},
        {"does not open, at a task's start", [&] { break_row(256); }},
        {"does not open, early", [&] { break_row(3); }},
        {"malformed late in the scan",
         [&] {
             exec_or_fail(vault().connection,
                          "UPDATE items SET nonce = x'00' WHERE rowid = (SELECT rowid FROM items ORDER BY "
                          "rowid LIMIT 1 OFFSET 290)");
         }},
        {"the unlock fails", [] {}, true},
    };
    const std::pair<const char*, ParallelRunner> runners[] = {
        {"calling thread", {}}, {"four threads", four_threads}, {"last task first", last_first_on_caller}};
    for (const Case& c : cases) {
        exec_or_fail(vault().connection, "DELETE FROM items");
        ASSERT_TRUE(save_items(vault(), expected_, std::nullopt).has_value());
        c.arrange();
        for (const auto& [runner_name, runner] : runners) {
            SCOPED_TRACE(std::string(c.name) + ", " + runner_name);
            vault().state->items.clear();
            auto unlocked = list_shared_rows(vault(), runner);
            const std::size_t cached = vault().state->items.size();

            drop_unlocked_state(vault());
            RowsScanAhead scan = scan_rows_ahead(vault());
            if (c.drop_scan) {
                scan.reset();
                EXPECT_EQ(list_rows_ahead(vault(), runner).error().kind(), VaultErrorKind::Locked);
            }
            testing::unlock_with_cache_key(vault(), 0x42);
            auto ahead = list_rows_ahead(vault(), runner, std::move(scan));
            EXPECT_EQ(vault().state->items.size(), cached);
            ASSERT_EQ(ahead.has_value(), unlocked.has_value());
            if (!ahead) {
                EXPECT_EQ(ahead.error().kind(), unlocked.error().kind());
                continue;
            }
            EXPECT_EQ(items_of((*ahead)->live), items_of(unlocked->live));
            EXPECT_EQ(items_of((*ahead)->trashed), items_of(unlocked->trashed));
            EXPECT_EQ((*ahead)->trashed_at, unlocked->trashed_at);
            // The connection is the next reader's: a write lands and is told to the listing kept.
            ASSERT_TRUE(save_item(vault(), expected_[1]).has_value());
            EXPECT_FALSE(take_rows_listed_ahead(vault()).has_value());
        }
    }
    // Locked when the listing would take it: nothing listed, and the connection free again.
    drop_unlocked_state(vault());
    RowsScanAhead scan = scan_rows_ahead(vault());
    EXPECT_EQ(list_rows_ahead(vault(), {}, std::move(scan)).error().kind(), VaultErrorKind::Locked);
    testing::unlock_with_cache_key(vault(), 0x42);
    EXPECT_TRUE(save_item(vault(), expected_[2]).has_value());
}

// Sealed rows of many times a block of the listing's own copies (one larger than a block), so
// that blocks whose rows were opened take new ones while other rows in them may still be
// opening: every row opens as it was saved, scanned on the listing's threads or ahead.
TEST_F(ItemListing, RowsOfManyBlocksOpenAsSavedWhileTheBlocksTakeNewRows) {
    std::vector<Item> large = expected_;
    for (std::size_t i = 0; i < large.size(); ++i) {
        const std::size_t bytes = i == 150 ? (std::size_t{3} << 19) : (i % 7) * 7000;
        large[i].notes = SecretString(std::string(bytes, static_cast<char>('a' + i % 26)));
    }
    exec_or_fail(vault().connection, "DELETE FROM items");
    ASSERT_TRUE(save_items(vault(), large, std::nullopt).has_value());
    const std::pair<const char*, ParallelRunner> runners[] = {
        {"calling thread", {}}, {"four threads", four_threads}, {"last task first", last_first_on_caller}};
    for (const auto& [runner_name, runner] : runners) {
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(std::string(runner_name) + (ahead ? ", scanned ahead" : ", scanned by the listing"));
            drop_unlocked_state(vault());
            RowsScanAhead scan = ahead ? scan_rows_ahead(vault()) : RowsScanAhead{};
            testing::unlock_with_cache_key(vault(), 0x42);
            const auto listed = list_rows_ahead(vault(), runner, std::move(scan));
            ASSERT_TRUE(listed.has_value()) << listed.error().message();
            EXPECT_EQ(items_of((*listed)->live), large);
        }
    }
}

std::vector<ItemId> ids_of(const std::vector<Item>& items) {
    std::vector<ItemId> out;
    for (const Item& item : items) out.push_back(item.id);
    return out;
}

// The ids alone come in the listing's order for every filter, after each kind of write.
TEST_F(ItemListing, TheIdsComeInTheListingsOrder) {
    Item later = sample_login(7, "Later");
    later.id.bytes[15] = 0xee;
    Item edited = expected_[40];
    edited.title = SecretString("Edited");
    const std::pair<const char*, std::function<VaultResult<void>()>> writes[] = {
        {"trashed", [&] { return mark_item_trashed(vault(), expected_[10].id, 5); }},
        {"edited", [&] { return save_item(vault(), edited); }},
        {"new", [&] { return save_item(vault(), later); }},
        {"restored", [&] { return mark_item_restored(vault(), expected_[10].id); }},
        {"purged", [&] { return purge_item(vault(), expected_[20].id); }},
        {"first purged", [&] { return purge_item(vault(), expected_[0].id); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(write().has_value());
        for (const ItemFilter filter : {ItemFilter::Live, ItemFilter::Trashed, ItemFilter::All}) {
            auto items = list_items(vault(), filter);
            auto ids = list_item_ids(vault(), filter);
            ASSERT_TRUE(items.has_value() && ids.has_value());
            EXPECT_EQ(*ids, ids_of(*items)) << static_cast<int>(filter);
        }
    }
}

TEST_F(ItemListing, TheIdsFailOnAMalformedRowAsTheListingDoes) {
    exec_or_fail(
        vault().connection,
        "UPDATE items SET nonce = x'00' WHERE rowid = (SELECT rowid FROM items ORDER BY rowid LIMIT 1 "
        "OFFSET 200)");
    auto ids = list_item_ids(vault(), ItemFilter::Live);
    ASSERT_FALSE(ids.has_value());
    EXPECT_EQ(ids.error().kind(), VaultErrorKind::Corrupted);
    exec_or_fail(
        vault().connection,
        "UPDATE items SET id = x'0102' WHERE rowid = (SELECT rowid FROM items ORDER BY rowid LIMIT 1 "
        "OFFSET 200)");
    EXPECT_EQ(list_item_ids(vault(), ItemFilter::Live).error().kind(), VaultErrorKind::Corrupted);
}

TEST(ItemIdHash, KeyedPerState) {
    const ItemId id = testing::item_of(3);
    const ItemIdHash a = ItemIdHash::with_random_key(), b = ItemIdHash::with_random_key();
    EXPECT_NE(a.key, b.key);
    EXPECT_EQ(a(id), a(id));
    EXPECT_NE(a(id), b(id));
}

}  // namespace
}  // namespace kestrava::vault::db
