// Staging and applying what the service sends about an account: device A of a real account
// writes items and records through the running stand-in, device B pulls its first sync page into
// its own vault.sqlite and applies it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "engine_support.hpp"
#include "kestrava/sync/engine/apply_record.hpp"
#include "kestrava/sync/engine/marks.hpp"
#include "kestrava/sync/engine/pulled_rows.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;
using vault::db::PendingTarget;

class PullTest : public StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        b_ = std::make_unique<Person>(second_device(s(), owner()));
    }
    Person& a() { return owner(); }
    Person& b() { return *b_; }

    // A new item of the account, written by device A.
    vault::Item add(std::string_view title) {
        vault::Item item = login_item(title);
        keys_.emplace(item.id.bytes, new_item_key());
        upload(a(), item, keys_.at(item.id.bytes));
        versions_[item.id.bytes] = 1;
        return item;
    }
    // Device A's next version of the item.
    void edit(vault::Item& item, std::string_view title) {
        item.title = title;
        upload(a(), item, keys_.at(item.id.bytes), versions_[item.id.bytes]++);
    }
    // Device A's record, sealed under the account's record key.
    void put_record(std::string_view name, std::uint64_t version, std::string_view text) {
        auto sealed =
            vault::seal_record(a().account.keyset, a().id(), name, version,
                               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        ASSERT_TRUE(sealed.has_value());
        put_sealed(name, version, *sealed);
    }
    void put_sealed(std::string_view name, std::uint64_t version, const vault::Bytes& sealed) {
        auto r =
            s().call("PUT", "v1/records/" + std::string(name),
                     OJson{{"baseVersion", version - 1}, {"version", version}, {"ciphertext", b64u(sealed)}},
                     a().token());
        ASSERT_EQ(r.status, 200) << r.body;
    }

    // Device B stages its first page, then applies; the counts of both steps.
    SyncReport pull(bool apply = true) {
        const SyncJson page = sync_page(s(), b());
        SyncReport report;
        under_lock(b().vault->shared(), [&](OpenVault& v) {
            auto staged = stage_pulled_items(v, page.items, report);
            ASSERT_TRUE(staged.has_value()) << staged.error().message();
            for (const auto& r : page.records) {
                auto kept = stage_pulled_record(v, r);
                ASSERT_TRUE(kept.has_value()) << kept.error().message();
            }
            if (!apply) return;
            auto applied = apply_server_rows(v, report);
            ASSERT_TRUE(applied.has_value()) << applied.error().message();
        });
        return report;
    }

    std::optional<vault::Item> local(const vault::Item& item) {
        return in_vault(b(), [&](OpenVault& v) -> std::optional<vault::Item> {
            auto got = vault::db::read_item(v, item.id);
            if (!got) return std::nullopt;
            return std::move(*got);
        });
    }
    std::optional<std::int64_t> trashed_at(const vault::Item& item) {
        return in_vault(b(), [&](OpenVault& v) { return *vault::db::read_trashed_at(v, item.id); });
    }
    std::optional<std::pair<std::uint64_t, bool>> stored_record(std::string_view name) {
        return in_vault(b(), [&](OpenVault& v) -> std::optional<std::pair<std::uint64_t, bool>> {
            auto stmt = v.connection.prepare("SELECT version, applied FROM server_records WHERE name = ?1");
            EXPECT_TRUE(stmt && stmt->bind_text(1, name));
            auto row = stmt->step();
            if (!row || !*row) return std::nullopt;
            return std::pair{static_cast<std::uint64_t>(stmt->column_int(0)), stmt->column_int(1) != 0};
        });
    }

    std::unique_ptr<Person> b_;
    std::map<IdBytes, vault::ItemKey> keys_;
    std::map<IdBytes, std::uint64_t> versions_;
};

TEST_F(PullTest, ItemsAndRecordsOfAnotherDeviceArrive) {
    const auto mail = add("Mail");
    const auto bank = add("Bank");
    put_record(kFavoritesRecord, 1, R"({"items":{")" + uuid_text(bank.id.bytes) + R"(":true}})");
    const auto report = pull();
    EXPECT_EQ(report.applied, 3u);  // two items and the favourites
    EXPECT_EQ(report.failed, 0u);
    ASSERT_TRUE(local(mail));
    EXPECT_EQ(local(mail)->title, "Mail");
    EXPECT_FALSE(local(mail)->favorite);
    EXPECT_TRUE(local(bank)->favorite);
    EXPECT_TRUE(stored_applied(b(), mail.id.bytes));
    EXPECT_EQ(stored_record(kFavoritesRecord), (std::pair<std::uint64_t, bool>{1, true}));
    // Nothing is queued for the service by applying.
    EXPECT_EQ(in_vault(b(), [](OpenVault& v) { return *vault::db::count_pending(v); }), 0u);
    // A second pass finds nothing left to apply.
    EXPECT_EQ(pull().applied, 0u);
}

TEST_F(PullTest, AnUnpushedEditHoldsThePulledRowBack) {
    auto mail = add("Mail");
    pull();
    under_lock(b().vault->shared(), [&](OpenVault& v) {
        vault::Item mine = *vault::db::read_item(v, mail.id);
        mine.title = "Mine";
        ASSERT_TRUE(vault::db::save_item(v, mine).has_value());
    });
    edit(mail, "Theirs");
    const auto report = pull();
    EXPECT_EQ(report.applied, 0u);
    EXPECT_EQ(report.failed, 0u);
    EXPECT_EQ(local(mail)->title, "Mine");
    EXPECT_EQ(stored_row(b(), mail.id.bytes)->version, 1u);  // version 2 was not stored
}

TEST_F(PullTest, ARecordOfTheStoredVersionIsNotStoredAgain) {
    put_record(kArchivedRecord, 1, R"({"items":{}})");
    pull();
    ASSERT_EQ(stored_record(kArchivedRecord), (std::pair<std::uint64_t, bool>{1, true}));
    RecordJson same{std::string(kArchivedRecord), 1, vault::Bytes(40, 7)};
    under_lock(b().vault->shared(), [&](OpenVault& v) {
        ASSERT_TRUE(stage_pulled_record(v, same).has_value());
        auto row = vault::db::read_server_record(v, kArchivedRecord);
        ASSERT_TRUE(row && *row);
        EXPECT_NE((*row)->ciphertext, same.ciphertext);
    });
    EXPECT_EQ(stored_record(kArchivedRecord), (std::pair<std::uint64_t, bool>{1, true}));
}

TEST_F(PullTest, InvitationsApplyWhileStagingAndAnUnopenedOneCountsWhenApplied) {
    const std::string body = R"({"items":{")" + uuid_text(id_of(0x11)) + R"(":{"item":")" +
                             uuid_text(id_of(0x60)) + R"(","email":"k@example.com","permission":"fill"}}})";
    put_record(kBackupInvitationsRecord, 1, body);
    pull(false);
    EXPECT_EQ(stored_record(kBackupInvitationsRecord), (std::pair<std::uint64_t, bool>{1, true}));
    auto rows = in_vault(b(), [](OpenVault& v) { return *vault::db::list_backup_invitations(v); });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].permission, vault::ShareLevel::View);

    put_sealed(kBackupInvitationsRecord, 2, vault::Bytes(60, 1));  // does not open
    const auto report = pull();
    EXPECT_EQ(stored_record(kBackupInvitationsRecord), (std::pair<std::uint64_t, bool>{2, false}));
    EXPECT_EQ(report.failed, 1u);
    EXPECT_EQ(in_vault(b(), [](OpenVault& v) { return vault::db::list_backup_invitations(v)->size(); }), 1u);
}

TEST_F(PullTest, ANewItemListedInTheAppliedFavouritesArrivesFavourite) {
    const vault::Item later = login_item("Later");
    put_record(kFavoritesRecord, 1, R"({"items":{")" + uuid_text(later.id.bytes) + R"(":true}})");
    pull();
    ASSERT_EQ(stored_record(kFavoritesRecord), (std::pair<std::uint64_t, bool>{1, true}));
    keys_.emplace(later.id.bytes, new_item_key());
    upload(a(), later, keys_.at(later.id.bytes));
    const auto report = pull();
    EXPECT_EQ(report.applied, 2u);  // the item, and the stored favourites read again for it
    ASSERT_TRUE(local(later));
    EXPECT_TRUE(local(later)->favorite);
}

TEST_F(PullTest, LocalTrashAndFavouriteWinOverTheServicesCopy) {
    auto mail = add("Mail");
    auto bank = add("Bank");
    pull();
    under_lock(b().vault->shared(), [&](OpenVault& v) {
        ASSERT_TRUE(vault::db::mark_item_trashed(v, mail.id, 1700000000123).has_value());
        vault::Item fav = *vault::db::read_item(v, bank.id);
        fav.favorite = true;
        ASSERT_TRUE(vault::db::store_item_cache(v, fav).has_value());
    });
    edit(mail, "Mail 2");
    edit(bank, "Bank 2");
    const auto report = pull();
    EXPECT_EQ(report.applied, 2u);
    EXPECT_EQ(local(mail)->title, "Mail 2");
    EXPECT_EQ(trashed_at(mail), 1700000000123);
    EXPECT_EQ(local(bank)->title, "Bank 2");
    EXPECT_TRUE(local(bank)->favorite);
    // Without a pending trash the service's (absent) trash time holds.
    under_lock(b().vault->shared(), [&](OpenVault& v) {
        ASSERT_TRUE(vault::db::remove_pending(v, PendingTarget::trash(mail.id)).has_value());
    });
    edit(mail, "Mail 3");
    pull();
    EXPECT_EQ(trashed_at(mail), std::nullopt);
}

TEST_F(PullTest, NothingIsAppliedWhileLocked) {
    const auto mail = add("Mail");
    pull(false);
    SyncReport report;
    b().vault->shared().with_slot([&](std::optional<OpenVault>& v) {
        ASSERT_TRUE(v);
        v->state.reset();
        auto applied = apply_server_rows(*v, report);
        EXPECT_TRUE(applied.has_value());
    });
    EXPECT_EQ(report, SyncReport{});
    auto applied = b().vault->shared().with_slot(
        [&](std::optional<OpenVault>& v) { return vault::db::read_server_item_applied(*v, mail.id); });
    ASSERT_TRUE(applied.has_value());
    EXPECT_FALSE(*applied);
}

TEST_F(PullTest, AFailedWriteKeepsWhatWasAppliedBeforeIt) {
    const auto first = add("First");
    const auto second = add("Second");
    pull(false);
    std::uint64_t applied_before_failure = 0;
    under_lock(b().vault->shared(), [&](OpenVault& v) {
        // Whichever row comes second fails its applied mark.
        ASSERT_TRUE(v.connection
                        .exec("CREATE TEMP TRIGGER second_fails BEFORE UPDATE OF applied ON server_items "
                              "WHEN (SELECT count(*) FROM server_items WHERE applied = 1) >= 1 "
                              "BEGIN SELECT RAISE(ABORT, 'injected'); END")
                        .has_value());
        SyncReport report;
        auto r = apply_server_rows(v, report);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), SyncError::Vault);
        applied_before_failure = report.applied;
        ASSERT_TRUE(v.connection.exec("DROP TRIGGER temp.second_fails").has_value());
    });
    EXPECT_EQ(applied_before_failure, 1u);
    EXPECT_EQ(static_cast<int>(stored_applied(b(), first.id.bytes)) +
                  static_cast<int>(stored_applied(b(), second.id.bytes)),
              1);
    EXPECT_EQ(static_cast<int>(local(first).has_value()) + static_cast<int>(local(second).has_value()), 2);
    EXPECT_EQ(pull().applied, 1u);  // the rest follows on the next pass
}

TEST_F(PullTest, HostileEntriesAreCountedAndTheGoodRowKept) {
    struct Case {
        const char* name;
        const char* mode;
        nlohmann::json settings;
        std::uint64_t failed;  // only items with an older version can be served one
    };
    const Case cases[] = {
        {"another item's ciphertext", "moved_ciphertext", nlohmann::json::object(), 2},
        {"an older ciphertext under the new version", "moved_ciphertext", {{"what", "older"}}, 1},
        {"an older version replayed", "replayed_version", nlohmann::json::object(), 1},
    };
    auto mail = add("Mail");
    const auto bank = add("Bank");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit(mail, std::string("Mail ") + c.name);
        ASSERT_EQ(pull().failed, 0u);
        const auto good = stored_row(b(), mail.id.bytes);
        const auto title = local(mail)->title;
        edit(mail, "Moved on");
        s().hostile(c.mode, c.settings);
        const auto report = pull();
        s().clear_hostile();
        EXPECT_EQ(report.failed, c.failed);
        EXPECT_EQ(report.applied, 0u);
        EXPECT_EQ(stored_row(b(), mail.id.bytes), good);
        EXPECT_EQ(local(mail)->title, title);
        EXPECT_EQ(local(bank)->title, "Bank");
    }
}

}  // namespace
}  // namespace kestrava::sync::testing

namespace kestrava::sync::testing {
namespace {

// Another item's whole entry in an item's place is that other item's genuine entry: it lands
// under its own id only, and nothing of it reaches the item whose place it took.
TEST_F(PullTest, AnotherItemsEntryLandsOnlyUnderItsOwnId) {
    auto mail = add("Mail");
    const auto bank = add("Bank");
    pull();
    edit(mail, "Mail 2");
    s().hostile("other_item_entry");
    const auto report = pull();
    s().clear_hostile();
    EXPECT_EQ(report.failed, 0u);
    EXPECT_EQ(local(bank)->title, "Bank");
    EXPECT_EQ(stored_row(b(), bank.id.bytes)->version, 1u);
    EXPECT_EQ(stored_row(b(), mail.id.bytes)->id.bytes, mail.id.bytes);
    EXPECT_EQ(local(mail)->id, mail.id);
}

}  // namespace
}  // namespace kestrava::sync::testing

namespace kestrava::sync::testing {
namespace {

// Checks and openings spread over threads (here in reverse order) are used in answer order.
TEST_F(PullTest, SpreadWorkGivesTheSameVault) {
    std::vector<vault::Item> items;
    for (int i = 0; i < 6; ++i) items.push_back(add("Item " + std::to_string(i)));
    SyncJson page = sync_page(s(), b());
    page.items[2].signature[0] ^= 1;  // one entry that fails its checks
    const vault::ParallelRunner reversed = [](std::size_t count,
                                              const std::function<void(std::size_t)>& task) {
        std::vector<std::thread> threads;
        for (std::size_t i = count; i-- > 0;) threads.emplace_back([&task, i] { task(i); });
        for (auto& t : threads) t.join();
    };
    SyncReport report;
    under_lock(b().vault->shared(), [&](OpenVault& v) {
        ASSERT_TRUE(stage_pulled_items(v, page.items, report, reversed).has_value());
        ASSERT_TRUE(apply_server_rows(v, report, reversed).has_value());
    });
    EXPECT_EQ(report.failed, 1u);
    EXPECT_EQ(report.applied, 5u);
    for (const auto& item : items) {
        const bool dropped = item.id.bytes == page.items[2].id;
        ASSERT_EQ(local(item).has_value(), !dropped);
        if (!dropped) {
            EXPECT_EQ(local(item)->title, item.title);
        }
    }
}

}  // namespace
}  // namespace kestrava::sync::testing

namespace kestrava::sync::testing {
namespace {

TEST_F(PullTest, AnItemTrashedOnTheServiceArrivesInTheTrash) {
    const auto mail = add("Mail");
    const auto bank = add("Bank");
    const auto trashed = s().request("DELETE", "v1/items/" + uuid_text(mail.id.bytes), "",
                                     {{"authorization", "Bearer " + a().token()}});
    ASSERT_EQ(trashed.status, 200) << trashed.body;
    EXPECT_EQ(pull().applied, 2u);
    const auto row = stored_row(b(), mail.id.bytes);
    ASSERT_TRUE(row && row->trashed_at);
    EXPECT_EQ(trashed_at(mail), row->trashed_at);
    EXPECT_EQ(trashed_at(bank), std::nullopt);
}

}  // namespace
}  // namespace kestrava::sync::testing

namespace kestrava::sync::testing {
namespace {

// Three threads made per call, each taking every third task.
void on_three_threads(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 3; ++t)
        threads.emplace_back([&task, count, t] {
            for (std::size_t i = t; i < count; i += 3) task(i);
        });
    for (auto& th : threads) th.join();
}

// The engine's two ways of running its checks, for tests that must hold on both.
struct RunnerCase {
    const char* name;
    vault::ParallelRunner runner;
};
std::vector<RunnerCase> runner_cases() {
    return {{"one thread", {}}, {"lent threads", on_three_threads}};
}

// Enough entries that the checks and openings run a chunk ahead of the writes, made here
// rather than uploaded; failures sit past the first chunks.
class ManyEntriesTest : public PullTest {
  protected:
    void SetUp() override {
        PullTest::SetUp();
        for (int i = 0; i < 700; ++i)
            entries_.push_back(local_entry(a(), login_item("Item " + std::to_string(i))));
        entries_[3].signature[0] ^= 1;  // fails its checks
        entries_[600].signature[5] ^= 1;
        // Checks out but no longer opens: the wrapped key damaged and the grant signed again.
        entries_[650].access.wrapped_key[40] ^= 1;
        resign(entries_[650], a().account.keyset.signing_key);
    }
    static std::map<vault::ItemId, std::string> texts(Person& p) {
        std::map<vault::ItemId, std::string> out;
        auto list =
            in_vault(p, [](OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::All); });
        EXPECT_TRUE(list.has_value());
        for (const auto& item : list.value_or(std::vector<vault::Item>{}))
            out.emplace(item.id, std::string(vault::item_to_json(item)->view()));
        return out;
    }
    std::vector<ItemJson> entries_;
};

TEST_F(ManyEntriesTest, LentThreadsGiveTheSameVaultAndCountsAsOneThread) {
    Person alone = second_device(s(), a());
    SyncReport one, spread;
    under_lock(alone.vault->shared(), [&](OpenVault& v) {
        ASSERT_TRUE(stage_pulled_items(v, entries_, one).has_value());
        ASSERT_TRUE(apply_server_rows(v, one).has_value());
    });
    under_lock(b().vault->shared(), [&](OpenVault& v) {
        ASSERT_TRUE(stage_pulled_items(v, entries_, spread, on_three_threads).has_value());
        ASSERT_TRUE(apply_server_rows(v, spread, on_three_threads).has_value());
    });
    EXPECT_EQ(one.failed, 3u);
    EXPECT_EQ(one.applied, 697u);
    EXPECT_EQ(spread.failed, one.failed);
    EXPECT_EQ(spread.applied, one.applied);
    const auto left = texts(alone), right = texts(b());
    EXPECT_EQ(left.size(), 697u);
    EXPECT_TRUE(left == right);
}

// A write that fails early keeps the rows applied before it, and every row that does not open
// is counted, also one two chunks on, whose opening had not begun when the write failed.
TEST_F(ManyEntriesTest, AFailedWriteStillCountsEveryRowThatDoesNotOpen) {
    for (const auto& c : runner_cases()) {
        SCOPED_TRACE(c.name);
        Person p = second_device(s(), a());
        SyncReport report;
        under_lock(p.vault->shared(), [&](OpenVault& v) {
            ASSERT_TRUE(stage_pulled_items(v, entries_, report, c.runner).has_value());
            report = {};
            ASSERT_TRUE(v.connection
                            .exec("CREATE TEMP TRIGGER fails_at_100 BEFORE UPDATE OF applied ON server_items "
                                  "WHEN (SELECT count(*) FROM server_items WHERE applied = 1) >= 100 "
                                  "BEGIN SELECT RAISE(ABORT, 'injected'); END")
                            .has_value());
            auto r = apply_server_rows(v, report, c.runner);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), SyncError::Vault);
        });
        EXPECT_EQ(report.applied, 100u);
        EXPECT_EQ(report.failed, 1u);  // entry 650
        // Rows apply in the order staged, entry 3 having failed its checks.
        EXPECT_TRUE(stored_applied(p, entries_[100].id));
        EXPECT_FALSE(stored_applied(p, entries_[101].id));
    }
}

// A stored row that no longer reads, near the end, fails the call before anything is applied or
// counted, also while the rows read before it (entry 650's, which does not open, among them) are
// already being opened.
TEST_F(ManyEntriesTest, AnUnreadableRowAppliesAndCountsNothing) {
    for (const auto& c : runner_cases()) {
        SCOPED_TRACE(c.name);
        Person p = second_device(s(), a());
        SyncReport report;
        under_lock(p.vault->shared(), [&](OpenVault& v) {
            ASSERT_TRUE(stage_pulled_items(v, entries_, report, c.runner).has_value());
            report = {};
            auto damage = v.connection.prepare("UPDATE server_items SET version = -1 WHERE id = ?1");
            ASSERT_TRUE(damage.has_value());
            ASSERT_TRUE(damage->bind_blob(1, entries_[690].id).has_value());
            ASSERT_TRUE(damage->run().has_value());
            auto r = apply_server_rows(v, report, c.runner);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), SyncError::Vault);
        });
        EXPECT_EQ(report, SyncReport{});
        EXPECT_TRUE(texts(p).empty());
        EXPECT_FALSE(stored_applied(p, entries_[0].id));
    }
}

// A staging write that fails past the first chunk keeps the rows stored before it and stores
// none after it, also while later chunks are being checked on other threads.
TEST_F(ManyEntriesTest, AFailedStagingWriteKeepsTheRowsBeforeIt) {
    for (const auto& c : runner_cases()) {
        SCOPED_TRACE(c.name);
        Person p = second_device(s(), a());
        SyncReport report;
        under_lock(p.vault->shared(), [&](OpenVault& v) {
            ASSERT_TRUE(v.connection
                            .exec("CREATE TEMP TRIGGER fails_at_300 BEFORE INSERT ON server_items "
                                  "WHEN (SELECT count(*) FROM server_items) >= 300 "
                                  "BEGIN SELECT RAISE(ABORT, 'injected'); END")
                            .has_value());
            auto r = stage_pulled_items(v, entries_, report, c.runner);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), SyncError::Vault);
            ASSERT_TRUE(v.connection.exec("DROP TRIGGER temp.fails_at_300").has_value());
            auto count = v.connection.prepare("SELECT count(*) FROM server_items");
            ASSERT_TRUE(count && count->step().value_or(false));
            EXPECT_EQ(count->column_int(0), 300);
            // Entry 3 failed its checks, so the 300th row stored is entry 300's.
            const auto stored = [&](std::size_t n) {
                auto row = vault::db::read_server_item(v, vault::ItemId{entries_[n].id});
                EXPECT_TRUE(row.has_value());
                return row.has_value() && row->has_value();
            };
            EXPECT_TRUE(stored(300));
            EXPECT_FALSE(stored(301));
            EXPECT_FALSE(stored(699));
        });
        EXPECT_EQ(report.failed, 1u);
    }
}

// Tasks on four threads, each walking from the end: the last task starts first.
void on_four_threads_backwards(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back([&task, count, t] {
            for (std::size_t i = count; i > t; i -= std::min<std::size_t>(i, 4)) task(i - 1 - t);
        });
    for (auto& th : threads) th.join();
}

// The ids of a table's rows in the order the vault wrote them.
std::vector<IdBytes> ids_in_row_order(OpenVault& v, const char* table) {
    auto stmt = v.connection.prepare(std::string("SELECT id FROM ") + table + " ORDER BY rowid");
    EXPECT_TRUE(stmt.has_value());
    std::vector<IdBytes> out;
    while (stmt && stmt->step().value_or(false)) {
        const auto blob = stmt->column_blob(0);
        IdBytes id{};
        if (blob.size() == id.size()) std::copy(blob.begin(), blob.end(), id.begin());
        out.push_back(id);
    }
    return out;
}

// What a pull left: what it refused and why, in order, its counts, and the rows in the order
// they were staged and applied.
struct PullOutcome {
    std::vector<std::pair<IdBytes, std::string>> refusals;
    SyncReport report;
    std::vector<IdBytes> staged, applied;
    bool operator==(const PullOutcome&) const = default;
};

// Bad signatures anywhere among the entries, the first and last included and at the edges of
// the chunks that are checked ahead of their store, come out as the calling thread alone makes
// them: the same refusals in the same order, the same rows staged and applied in entry order,
// also when the checks are made ahead for a page, and also for a pull cut short by a failed write.
TEST_F(ManyEntriesTest, BadSignaturesAnywhereComeOutAsOnOneThread) {
    struct Case {
        const char* name;
        std::vector<std::size_t> bad;
    };
    std::vector<std::size_t> whole_chunk;
    for (std::size_t i = 32; i < 64; ++i) whole_chunk.push_back(i);
    const Case cases[] = {
        {"the first and the last entry", {0, 699}},
        {"at the edges of the first chunks", {31, 32, 95, 96, 223, 224}},
        {"a whole chunk", whole_chunk},
        {"all over", {1, 255, 256, 479, 480, 698}},
    };
    enum class Way { OneThread, Backwards, CheckedAheadBackwards };
    const auto pull_with = [&](const std::vector<ItemJson>& entries, Way way, bool cut_short) {
        Person p = second_device(s(), a());
        PullOutcome out;
        const vault::ParallelRunner runner = way == Way::OneThread
                                                 ? vault::ParallelRunner{}
                                                 : vault::ParallelRunner{on_four_threads_backwards};
        under_lock(p.vault->shared(), [&](OpenVault& v) {
            if (cut_short) {
                ASSERT_TRUE(v.connection
                                .exec("CREATE TEMP TRIGGER fails_at_300 BEFORE INSERT ON server_items "
                                      "WHEN (SELECT count(*) FROM server_items) >= 300 "
                                      "BEGIN SELECT RAISE(ABORT, 'injected'); END")
                                .has_value());
            }
            std::vector<Refusal> refusals;
            auto staged = way == Way::CheckedAheadBackwards
                              ? stage_pulled_items(
                                    v, entries, check_pulled_items(entries, *load_contacts_by_id(v), runner),
                                    out.report, runner, &refusals)
                              : stage_pulled_items(v, entries, out.report, runner, &refusals);
            EXPECT_EQ(staged.has_value(), !cut_short);
            for (const auto& r : refusals) out.refusals.emplace_back(r.item, r.reason);
            auto applied = apply_server_rows(v, out.report, runner);
            EXPECT_TRUE(applied.has_value());
            out.staged = ids_in_row_order(v, "server_items");
            out.applied = ids_in_row_order(v, "items");
        });
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ItemJson> entries = entries_;
        for (const std::size_t i : c.bad) entries[i].signature[7] ^= 1;
        for (const bool cut_short : {false, true}) {
            SCOPED_TRACE(cut_short ? "cut short" : "whole");
            const PullOutcome alone = pull_with(entries, Way::OneThread, cut_short);
            // The one thread's outcome is the entries' own: every bad one refused in entry order.
            // Cut short, the write of the 301st good entry fails and ends the staging.
            std::vector<IdBytes> refused, kept;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const bool bad =
                    std::find(c.bad.begin(), c.bad.end(), i) != c.bad.end() || i == 3 || i == 600;
                if (bad) {
                    refused.push_back(entries[i].id);
                } else if (cut_short && kept.size() == 300) {
                    break;
                } else {
                    kept.push_back(entries[i].id);
                }
            }
            std::vector<IdBytes> alone_refused;
            for (const auto& r : alone.refusals) alone_refused.push_back(r.first);
            EXPECT_EQ(alone_refused, refused);
            EXPECT_EQ(alone.staged, kept);
            for (const Way way : {Way::Backwards, Way::CheckedAheadBackwards}) {
                SCOPED_TRACE(way == Way::Backwards ? "lent threads" : "checked ahead");
                EXPECT_TRUE(pull_with(entries, way, cut_short) == alone);
            }
        }
    }
}

// The same item twice in one batch: the second copy is compared with the row the first just
// stored, so an equal copy writes nothing and an older one is stale.
TEST_F(PullTest, AnItemTwiceInOneBatchMeetsTheRowItsFirstCopyStored) {
    const vault::Item item = login_item("Twice");
    const ItemJson first = local_entry(a(), item);
    ItemJson newer = first;
    newer.version = 2;
    resign(newer, a().account.keyset.signing_key);
    struct Case {
        const char* name;
        std::vector<ItemJson> batch;
        std::uint64_t stored_version;
        std::uint64_t failed;
        int changes;  // rows written
    };
    const Case cases[] = {
        {"equal copies", {first, first}, 1, 0, 1},
        {"newer after older", {first, newer}, 2, 0, 2},
        {"older after newer", {newer, first}, 2, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Person p = second_device(s(), a());
        SyncReport report;
        under_lock(p.vault->shared(), [&](OpenVault& v) {
            const auto before = sqlite3_total_changes(v.connection.handle());
            ASSERT_TRUE(stage_pulled_items(v, c.batch, report).has_value());
            EXPECT_EQ(sqlite3_total_changes(v.connection.handle()) - before, c.changes);
            auto row = vault::db::read_server_item(v, item.id);
            ASSERT_TRUE(row.has_value() && row->has_value());
            EXPECT_EQ((*row)->version, c.stored_version);
        });
        EXPECT_EQ(report.failed, c.failed);
    }
}

// A page checked ahead meets the rows earlier pages stored: an equal copy writes nothing, a
// newer one replaces it, an older one is stale; within the page a repeated entry meets the row
// its first copy stored.
TEST_F(PullTest, ACheckedPageMeetsTheRowsEarlierPagesStored) {
    const vault::Item item = login_item("Held");
    const vault::Item other = login_item("Other");
    const ItemJson first = local_entry(a(), item);
    ItemJson newer = first;
    newer.version = 2;
    resign(newer, a().account.keyset.signing_key);
    const ItemJson fresh = local_entry(a(), other);
    struct Case {
        const char* name;
        std::vector<ItemJson> held;  // stored by an earlier page
        std::vector<ItemJson> page;
        std::uint64_t stored_version;
        std::uint64_t failed;
        int changes;  // rows the page wrote
    };
    const Case cases[] = {
        {"equal copy", {first}, {first, fresh}, 1, 0, 1},
        {"newer copy", {first}, {newer}, 2, 0, 1},
        {"older copy", {newer}, {first}, 2, 1, 0},
        {"twice in the page", {}, {fresh, first, first}, 1, 0, 2},
        {"older after newer in the page", {}, {newer, first}, 2, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Person p = second_device(s(), a());
        SyncReport report;
        under_lock(p.vault->shared(), [&](OpenVault& v) {
            const SignerKeys signers = *load_contacts_by_id(v);
            SyncReport earlier;
            ASSERT_TRUE(stage_pulled_items(v, c.held, earlier).has_value());
            const auto before = sqlite3_total_changes(v.connection.handle());
            ASSERT_TRUE(
                stage_pulled_items(v, c.page, check_pulled_items(c.page, signers), report).has_value());
            EXPECT_EQ(sqlite3_total_changes(v.connection.handle()) - before, c.changes);
            auto row = vault::db::read_server_item(v, item.id);
            ASSERT_TRUE(row.has_value() && row->has_value());
            EXPECT_EQ((*row)->version, c.stored_version);
        });
        EXPECT_EQ(report.failed, c.failed);
    }
}

// Items opened ahead of their apply, off the lock, with a copy of the keys: the apply takes one
// only for the very row it was opened from (here marked by a title no row holds), and opens any
// other row it reads itself, so an item opened from an older version never stands for a newer
// one. Every id applied leaves the opened items.
TEST_F(PullTest, AnItemOpenedAheadStandsOnlyForTheRowItWasOpenedFrom) {
    vault::Item item = add("First");
    const SyncJson first = sync_page(s(), b());
    edit(item, "Second");
    const SyncJson second = sync_page(s(), b());
    ASSERT_EQ(first.items.size(), 1u);
    ASSERT_EQ(second.items.size(), 1u);
    struct Case {
        const char* name;
        const SyncJson* opened_from;  // none: nothing opened ahead
        const SyncJson* stored;
        const char* title;
    };
    const Case cases[] = {
        {"opened from the row stored", &second, &second, "Opened ahead"},
        {"opened from an older version", &first, &second, "Second"},
        {"opened from a newer version", &second, &first, "First"},
        {"nothing opened", nullptr, &second, "Second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Person p = second_device(s(), a());
        under_lock(p.vault->shared(), [&](OpenVault& v) {
            OpenedItems opened;
            if (c.opened_from) {
                auto ring = load_space_keys(v);
                ASSERT_TRUE(ring.has_value());
                const OwnedCircleKeys copy(*ring);
                CheckedEntries checked = check_pulled_items(c.opened_from->items, *load_contacts_by_id(v));
                open_checked_items(checked, copy.ring());
                ASSERT_EQ(checked.opened.size(), 1u);
                for (auto& [id, ahead] : checked.opened) ahead.item.title = "Opened ahead";
                opened = std::move(checked.opened);
            }
            SyncReport report;
            ASSERT_TRUE(stage_pulled_items(v, c.stored->items, report).has_value());
            auto applied = apply_pulled_items(v, {item.id.bytes}, report, {}, &opened);
            ASSERT_TRUE(applied.has_value());
            EXPECT_EQ(report.applied, 1u);
            EXPECT_TRUE(opened.empty());
            auto held = vault::db::read_item(v, item.id);
            ASSERT_TRUE(held.has_value());
            EXPECT_EQ(held->title, c.title);
        });
    }
}

// Entries checked ahead of their store were checked against the signers known then; the store
// checks them again against the vault's own when those differ, so a stale check never decides.
TEST_F(PullTest, EntriesCheckedAheadAreCheckedAgainWhenTheSignersDiffer) {
    const auto first = add("First");
    const auto second = add("Second");
    const auto third = add("Third");
    const SyncJson page = sync_page(s(), b());
    const auto entry_of = [&](const vault::Item& item) {
        const auto it = std::find_if(page.items.begin(), page.items.end(),
                                     [&](const ItemJson& e) { return e.id == item.id.bytes; });
        EXPECT_NE(it, page.items.end());
        return *it;
    };
    const SignerKeys held = in_vault(b(), [](OpenVault& v) { return *load_contacts_by_id(v); });
    // Someone the vault does not know signs an entry of their own.
    auto stranger_key = vault::generate_signing_key();
    ASSERT_TRUE(stranger_key.has_value());
    IdBytes stranger{};
    stranger.fill(0x5e);
    ItemJson forged = entry_of(third);
    forged.author_id = forged.access.granted_by = stranger;
    resign(forged, *stranger_key);
    SignerKeys with_stranger = held;
    with_stranger.signing[stranger] = stranger_key->public_key();

    struct Case {
        const char* name;
        ItemJson entry;
        SignerKeys checked_with;
        std::uint64_t failed;
        bool stored;
    };
    const Case cases[] = {
        {"checked before the author was known", entry_of(first), SignerKeys{held.account_id, {}, {}}, 0,
         true},
        {"checked with the vault's own signers", entry_of(second), held, 0, true},
        {"checked with a signer the vault does not hold", forged, with_stranger, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const ItemJson> one(&c.entry, 1);
        SyncReport report;
        under_lock(b().vault->shared(), [&](OpenVault& v) {
            auto staged = stage_pulled_items(v, one, check_pulled_items(one, c.checked_with), report);
            ASSERT_TRUE(staged.has_value()) << staged.error().message();
        });
        EXPECT_EQ(report.failed, c.failed);
        EXPECT_EQ(stored_row(b(), c.entry.id).has_value(), c.stored);
    }
}

}  // namespace
}  // namespace kestrava::sync::testing
