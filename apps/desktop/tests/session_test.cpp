// The session: publication of vault changes, installing (with the spare-key conversion),
// locking, and the idle and computer locks driven by injected time, idle source and timer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "account/account_state.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/platform/idle_time.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "session/computer_lock.hpp"
#include "session/idle_lock.hpp"
#include "session_fixture.hpp"

namespace kestrava::session {
namespace {

using testing_support::GlobalCounter;
using testing_support::kFixtureEmail;
using vault::db::OpenVault;
using vault::db::testing::query_int;
using vault::db::testing::raw_connection;

// Drives a session through its free functions (adopting a vault, announcing a change, locking,
// checking idle time) and asserts on what they leave in the globals. Most tests adopt a freshly
// made vault, take the publication count as a baseline because installing publishes too, then act
// and compare the difference. Work queued for the main thread stands still until the test calls
// processEvents, so the tests can look at the state before and after that step. Worker threads get
// their own copy of the shared vault pointer and are joined before the results are read.
constexpr std::int64_t kNow = 1'750'000'000'000;

// The key bytes count up from the seed (seed 1 gives 1, 2, ... 16), so a test can rebuild the
// expected code from the same prefix and seed instead of storing it.
vault::SecretString spare_code(std::string_view prefix, std::uint8_t seed) {
    vault::Key16 key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
    return vault::format_secret_key(key, prefix);
}

vault::Item item_with(vault::ItemContent content, std::string_view title, std::uint8_t seed,
                      std::int64_t updated) {
    vault::Item item = vault::new_item(std::move(content), updated);
    // Replaces the id that came with the new item by one derived from the seed, which is how
    // row_bytes and read_back find the same row later.
    item.id = vault::db::testing::item_of(seed);
    item.title = vault::SecretString(title);
    return item;
}

vault::Item spare_api_key(std::uint8_t seed, std::string_view key_id, vault::SecretString secret,
                          std::int64_t updated) {
    vault::ApiKey api;
    api.key_id = vault::SecretString(key_id);
    api.secret = std::move(secret);
    return item_with(std::move(api), "Kestrava", seed, updated);
}

// Reads the stored row through a second, raw connection, without decrypting. The nonce is part of
// the result, so a row encrypted again with the same content but another nonce also counts as
// changed.
std::string row_bytes(const std::filesystem::path& path, std::uint8_t seed) {
    auto c = raw_connection(path);
    auto stmt = c.prepare("SELECT hex(nonce) || hex(ciphertext) FROM items WHERE id = ?1");
    EXPECT_TRUE(stmt.has_value());
    const auto id = vault::db::testing::item_of(seed);
    EXPECT_TRUE(stmt->bind_blob(1, id.bytes).has_value());
    auto row = stmt->step();
    // A failed step and an absent row both give an empty string, so a caller comparing two results
    // must also check that they are not empty.
    if (!row || !*row) return {};
    return std::string(stmt->column_text(0));
}

vault::Item read_back(Session& session, std::uint8_t seed) {
    auto item = session.vault->with_unlocked(
        [&](OpenVault& v) { return vault::db::read_item(v, vault::db::testing::item_of(seed)); });
    EXPECT_TRUE(item.has_value());
    // After a failed read the caller gets a default item: the failure is already recorded above,
    // and dereferencing the empty result would be undefined.
    return item ? std::move(*item) : vault::Item{};
}

class SessionPublication : public testing_support::SessionTest {};

TEST_F(SessionPublication, AWriteThenNotifyPublishesOnce) {
    adopt_account_items(*globals, make_vault(), {kNow, std::chrono::seconds(2000)});
    ASSERT_TRUE(current().vault);
    const int after_install = publications->count;
    auto saved = current().vault->with_unlocked(
        [](OpenVault& v) { return vault::db::save_item(v, vault::db::testing::sample_login(1, "Mail")); });
    ASSERT_TRUE(saved.has_value());
    notify_vault_changed(*globals);
    // Checked before the event loop runs, which shows that notify_vault_changed publishes within
    // the call itself.
    EXPECT_EQ(publications->count, after_install + 1);
    // The hook's own wake-up finds the counter already published.
    QCoreApplication::processEvents();
    EXPECT_EQ(publications->count, after_install + 1);
    // Nothing was written since the last publication, so a further notification must leave the
    // count alone.
    notify_vault_changed(*globals);
    EXPECT_EQ(publications->count, after_install + 1);
}

TEST_F(SessionPublication, TenThousandSavesFromAWorkerPublishAtMostOncePerBurst) {
    adopt_account_items(*globals, make_vault(), {kNow, std::chrono::seconds(2000)});
    const int after_install = publications->count;
    std::vector<vault::Item> items;
    for (int i = 0; i < 10'000; ++i) {
        vault::Item item = vault::new_item(vault::SecureNote{}, kNow);
        item.title = vault::SecretString("note " + std::to_string(i));
        items.push_back(std::move(item));
    }
    // The worker uses this copy of the pointer and so does not touch the globals, which belong to
    // the main thread.
    auto shared = current().vault;
    std::thread worker([&] {
        auto r = shared->with_unlocked(
            [&](OpenVault& v) { return vault::db::save_items(v, items, std::nullopt); });
        EXPECT_TRUE(r.has_value());
    });
    worker.join();
    // The main thread has not run its event loop yet, so the burst of 10,000 writes is still
    // represented by a waiting call.
    EXPECT_TRUE(current().changes->waiting());
    QCoreApplication::processEvents();
    // The second round would run a call queued during the first one, and so would expose a second
    // publication for the same burst.
    QCoreApplication::processEvents();
    EXPECT_EQ(publications->count, after_install + 1);
    EXPECT_FALSE(current().changes->waiting());
    // The published revision has caught up with the vault's own change counter, so no write of the
    // burst was left out.
    EXPECT_EQ(current().revision, shared->with_slot([](auto& v) { return v->changes->count(); }));
}

TEST_F(SessionPublication, NothingPublishesWhileAnImportRuns) {
    adopt_account_items(*globals, make_vault(), {kNow, std::chrono::seconds(2000)});
    const int after_install = publications->count;
    // Sets the count directly instead of calling import_started, so this test covers just the
    // check made when publishing.
    globals->set(ImportsRunning{1});
    auto saved = current().vault->with_unlocked(
        [](OpenVault& v) { return vault::db::save_item(v, vault::db::testing::sample_login(1, "Mail")); });
    ASSERT_TRUE(saved.has_value());
    notify_vault_changed(*globals);
    // Covers the second route: the direct notification above and any queued wake-up must both hold
    // back while the count is not zero.
    QCoreApplication::processEvents();
    EXPECT_EQ(publications->count, after_install);
    // The import's end publishes once.
    globals->get<ImportsRunning>().count = 0;
    notify_vault_changed(*globals);
    EXPECT_EQ(publications->count, after_install + 1);
}

// While imports run, their rows queue no call to the main thread, and nothing is published;
// the end of the last one publishes once.
TEST_F(SessionPublication, RowsWrittenDuringImportsWakeNoWindowAndTheLastEndPublishesOnce) {
    adopt_account_items(*globals, make_vault(), {kNow, std::chrono::seconds(2000)});
    // Runs whatever the installation queued, so that a call found waiting later can be put down to
    // the imported rows.
    QCoreApplication::processEvents();
    const int after_install = publications->count;
    // The reference is still used after the publication below, so publishing must keep the same
    // change object in the session.
    const auto& changes = *current().changes;
    // Two imports make the count 2. The first end leaves 1 and must stay silent; the second
    // reaches 0 and publishes.
    import_started(*globals);
    import_started(*globals);
    auto shared = current().vault;
    std::thread worker([&] {
        for (std::uint8_t n = 1; n <= 50; ++n) {
            auto r = shared->with_unlocked([&](OpenVault& v) {
                return vault::db::save_item(v, vault::db::testing::sample_login(n, "Mail"));
            });
            EXPECT_TRUE(r.has_value());
        }
    });
    worker.join();
    EXPECT_FALSE(changes.waiting()) << "a row written during an import queued a call";
    import_ended(*globals);
    QCoreApplication::processEvents();
    EXPECT_FALSE(changes.waiting()) << "another import still runs";
    EXPECT_EQ(publications->count, after_install);
    import_ended(*globals);
    QCoreApplication::processEvents();
    EXPECT_EQ(publications->count, after_install + 1);
    EXPECT_EQ(current().revision, shared->with_slot([](auto& v) { return v->changes->count(); }));
    // Without an import the signal is as before: a write queues one call.
    auto saved = shared->with_unlocked(
        [](OpenVault& v) { return vault::db::save_item(v, vault::db::testing::sample_login(60, "Bank")); });
    ASSERT_TRUE(saved.has_value());
    // This call is left in the queue for TearDown, which runs the event loop before it destroys
    // the globals.
    EXPECT_TRUE(changes.waiting());
}

// Each publication brings the items and tables written since the one before; installing and
// locking bring none (read everything, or nothing).
TEST_F(SessionPublication, APublicationNamesWhatWasWrittenSinceTheLastOne) {
    // Item 9 is saved before the vault is installed, so it must not turn up in the set of changed
    // items compared below.
    adopt_account_items(*globals, make_vault({vault::db::testing::sample_login(9, "Old")}),
                        {kNow, std::chrono::seconds(2000)});
    EXPECT_EQ(current().changed, nullptr);
    const std::uint64_t installed = current().revision;
    // Two separate saves with no notification between them have to be gathered into one
    // publication naming both items.
    for (std::uint8_t seed : {1, 2}) {
        auto saved = current().vault->with_unlocked([&](OpenVault& v) {
            return vault::db::save_item(v, vault::db::testing::sample_login(seed, "Mail"));
        });
        ASSERT_TRUE(saved.has_value());
    }
    notify_vault_changed(*globals);
    ASSERT_NE(current().changed, nullptr);
    // The change set applies on top of this revision. An observer that last read another revision
    // could not bring its copy up to date from the set alone.
    EXPECT_EQ(current().changed_from, installed);
    EXPECT_EQ(current().changed->items,
              (std::set<vault::ItemId>{vault::db::testing::item_of(1), vault::db::testing::item_of(2)}));
    EXPECT_TRUE(current().changed->tables.contains("items"));
    EXPECT_FALSE(current().changed->all);

    const std::uint64_t first = current().revision;
    auto trashed = current().vault->with_unlocked(
        [](OpenVault& v) { return vault::db::mark_item_trashed(v, vault::db::testing::item_of(2), kNow); });
    ASSERT_TRUE(trashed.has_value());
    notify_vault_changed(*globals);
    EXPECT_EQ(current().changed_from, first);
    // Just item 2 is named: the set starts afresh with each publication and does not carry item 1
    // over from the one before.
    EXPECT_EQ(current().changed->items, std::set<vault::ItemId>{vault::db::testing::item_of(2)});

    lock_session(*globals);
    EXPECT_EQ(current().changed, nullptr);
}

TEST_F(SessionPublication, APublicationDoesNotWaitForAWriterHoldingTheVault) {
    // A sync holds the vault for each page it writes; the window's publication reads the change
    // counter meanwhile, and names every row written before it, whatever the writer does next.
    adopt_account_items(*globals, make_vault(), {kNow, std::chrono::seconds(2000)});
    const std::uint64_t installed = current().revision;
    auto shared = current().vault;
    std::mutex mutex;
    std::condition_variable changed;
    bool written = false, published = false, gave_up = false;
    std::thread writer([&] {
        auto r = shared->with_unlocked([&](OpenVault& v) -> vault::db::VaultResult<void> {
            if (auto saved = vault::db::save_item(v, vault::db::testing::sample_login(1, "Mail")); !saved)
                return saved;
            // This mutex guards the test's three flags. It is separate from the vault's own lock,
            // which with_unlocked holds for the whole callback.
            std::unique_lock lock(mutex);
            written = true;
            changed.notify_all();
            // Still holding the vault until the publication is made, or long past any wait.
            gave_up = !changed.wait_for(lock, std::chrono::seconds(30), [&] { return published; });
            return {};
        });
        EXPECT_TRUE(r.has_value());
    });
    {
        std::unique_lock lock(mutex);
        // The publication must not start before the row is saved, or the change set checked at the
        // end could rightly be empty.
        changed.wait(lock, [&] { return written; });
    }
    notify_vault_changed(*globals);
    {
        std::lock_guard lock(mutex);
        published = true;
    }
    changed.notify_all();
    // Joining comes before reading gave_up, which the writer thread sets without this thread
    // taking the mutex again.
    writer.join();
    EXPECT_FALSE(gave_up) << "the publication waited for the writer to let go of the vault";
    EXPECT_NE(current().revision, installed);
    ASSERT_NE(current().changed, nullptr);
    EXPECT_EQ(current().changed->items, std::set<vault::ItemId>{vault::db::testing::item_of(1)});
}

class SessionAdopt : public testing_support::SessionTest {};

TEST_F(SessionAdopt, AFailingListingStillInstallsWithOneLine) {
    auto vault = make_vault({vault::db::testing::sample_login(1, "Mail")});
    {
        auto c = raw_connection(vault_path());
        // There is no WHERE clause, so every row gets a ciphertext that cannot be decrypted, and
        // listing the items during adoption fails. The raw connection closes with this block,
        // before the vault is adopted.
        vault::db::testing::exec_or_fail(
            c, "UPDATE items SET ciphertext = x'00112233445566778899aabbccddeeff00'");
    }
    ::testing::internal::CaptureStderr();
    adopt_account_items(*globals, std::move(vault), {kNow, std::chrono::seconds(2000)});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(current().vault);
    EXPECT_TRUE(current().vault->holds_unlocked());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test. The reason that follows the prefix is left open.
    EXPECT_EQ(err.rfind("kestrava: could not turn the account's own items into account items: ", 0), 0u)
        << err;
    // SetUp put the last activity at 1000 seconds, so 2000 shows that adoption recorded the time
    // it was given even though the conversion failed.
    EXPECT_EQ(globals->get<LastActivity>().at, std::chrono::seconds(2000));
}

TEST_F(SessionAdopt, MatchingApiKeysBecomeAccountItemsWithALaterUpdatedTime) {
    auto vault = make_vault({
        spare_api_key(1, "ANA@example.com", spare_code("R1", 1), kNow - 5000),
        spare_api_key(2, kFixtureEmail, spare_code("C1", 2), kNow + 5000),
    });
    // Read before the vault is moved into the session, since the local object must not be used
    // after that.
    const auto revision_before = vault.changes->count();
    adopt_account_items(*globals, std::move(vault), {kNow, std::chrono::seconds(2000)});
    struct Case {
        const char* name;
        std::uint8_t seed;
        std::int64_t updated;
    };
    // The new time is the later of now and the old time plus one. Item 1 was 5000 behind, so it
    // gets now; item 2 was 5000 ahead, so it gets now + 5001. Either way the time moves forward.
    const Case cases[] = {{"older: now", 1, kNow}, {"newer than now: old + 1", 2, kNow + 5001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = read_back(current(), c.seed);
        const auto* code = std::get_if<vault::AccountCode>(&item.content);
        ASSERT_NE(code, nullptr);
        // Item 1 was saved under the address in capitals, so the match ignores case and the
        // account item carries the account's own spelling.
        EXPECT_EQ(code->email, kFixtureEmail);
        EXPECT_EQ(code->code, spare_code(c.seed == 1 ? "R1" : "C1", c.seed));
        EXPECT_EQ(item.updated_at, c.updated);
    }
    // The conversions are counted in the published revision and send nothing afterwards.
    EXPECT_GT(current().revision, revision_before);
    EXPECT_FALSE(current().changes->waiting());
}

TEST_F(SessionAdopt, AFailingSecondSaveKeepsTheFirstAndWritesOneLine) {
    auto vault = make_vault({
        spare_api_key(1, kFixtureEmail, spare_code("R1", 1), kNow - 5000),
        spare_api_key(2, kFixtureEmail, spare_code("C1", 2), kNow - 5000),
        spare_api_key(3, kFixtureEmail, spare_code("C1", 3), kNow - 5000),
    });
    // A temporary trigger on the vault's own connection refuses the second item's update.
    ASSERT_TRUE(vault.connection
                    .exec("CREATE TEMP TRIGGER refuse AFTER UPDATE ON main.items WHEN NEW.id = "
                          "x'02030405060708090a0b0c0d0e0f1011' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .has_value());
    ::testing::internal::CaptureStderr();
    // The trigger is temporary, so it exists on the connection that made it and nowhere else. It
    // works here because that very connection moves into the session with the vault.
    adopt_account_items(*globals, std::move(vault), {kNow, std::chrono::seconds(2000)});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    // The first conversion survives the later failure, so the items are not saved as one
    // all-or-nothing group.
    EXPECT_TRUE(std::holds_alternative<vault::AccountCode>(read_back(current(), 1).content));
    EXPECT_TRUE(std::holds_alternative<vault::ApiKey>(read_back(current(), 2).content));
    // No trigger refuses item 3, yet it stays an API key: the conversion stops at the first failed
    // save instead of going on to the next item. That also explains the single line of output.
    EXPECT_TRUE(std::holds_alternative<vault::ApiKey>(read_back(current(), 3).content));
}

TEST_F(SessionAdopt, AccountItemsAndLookAlikesStayByteIdenticalWithNothingPending) {
    vault::Login login;
    login.username = vault::SecretString(kFixtureEmail);
    login.password = spare_code("C1", 4);
    vault::AccountCode own{vault::SecretString(kFixtureEmail), spare_code("R1", 5)};
    // Each item misses one condition: 5 is already an account item, 4 is a login and not an API
    // key, 6 has a secret that is not a key code, and 7 belongs to another address.
    auto vault = make_vault({
        item_with(std::move(own), "Kestrava", 5, kNow - 5000),
        item_with(std::move(login), "Kestrava", 4, kNow - 5000),
        spare_api_key(6, kFixtureEmail, vault::SecretString("not a key"), kNow - 5000),
        spare_api_key(7, "bob@example.com", spare_code("C1", 7), kNow - 5000),
    });
    {
        auto c = raw_connection(vault_path());
        // Empties the table first, so that a row found in it at the end can have come from nothing
        // but the adoption.
        vault::db::testing::exec_or_fail(c, "DELETE FROM pending");
    }
    std::map<std::uint8_t, std::string> before;
    for (std::uint8_t seed : {4, 5, 6, 7}) before[seed] = row_bytes(vault_path(), seed);
    adopt_account_items(*globals, std::move(vault), {kNow, std::chrono::seconds(2000)});
    for (std::uint8_t seed : {4, 5, 6, 7}) {
        SCOPED_TRACE(int(seed));
        // Without this check, a row that could not be read would compare equal as two empty
        // strings.
        EXPECT_FALSE(before[seed].empty());
        EXPECT_EQ(row_bytes(vault_path(), seed), before[seed]);
    }
    auto c = raw_connection(vault_path());
    EXPECT_EQ(query_int(c, "SELECT count(*) FROM pending"), 0);
}

class SessionLock : public testing_support::SessionTest {};

TEST_F(SessionLock, LockingWithoutAccountsAndTwiceOnlyEmptiesTheSession) {
    adopt_account_items(*globals, make_vault(), {kNow, std::chrono::seconds(2000)});
    const int after_install = publications->count;
    lock_session(*globals);
    EXPECT_FALSE(current().vault);
    lock_session(*globals);
    EXPECT_FALSE(current().vault);
    // The second call finds no vault and still publishes, which gives two publications for two
    // calls.
    EXPECT_EQ(publications->count, after_install + 2);  // the observers run every time
}

TEST_F(SessionLock, AWorkerHoldingTheVaultFindsItLockedAndTheKeptKeyIsZeroed) {
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device;
    auto state = std::make_shared<account::AccountState>(folder.path(), settings::PasswordEvery::TwoWeeks,
                                                         enclave, device);
    std::array<std::uint8_t, 32> key{};
    // A non-zero fill makes the wipe visible: the comparison with an all-zero array at the end
    // would prove nothing for a key that started as zeros.
    key.fill(0xab);
    account::remember_account_key(state->kept, key);
    // Puts the account state where lock_session can reach it. The test keeps its own pointer, so
    // it can inspect the kept key after the lock.
    globals->set(account::Accounts{state});

    adopt_account_items(*globals, make_vault({vault::db::testing::sample_login(1, "Mail")}),
                        {kNow, std::chrono::seconds(2000)});
    // This copy keeps the vault holder alive after the session drops its pointer. The lock
    // therefore has to empty the shared holder itself, or a worker with a copy could go on
    // reading.
    auto held = current().vault;
    lock_session(*globals);
    std::string message;
    std::thread worker([&] {
        auto r = held->with_unlocked(
            [](OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
        if (!r) message = r.error().message();
    });
    worker.join();
    EXPECT_EQ(message, "the vault is locked");
    EXPECT_FALSE(held->with_slot([](auto& v) { return v->is_unlocked(); }));
    EXPECT_FALSE(state->kept.held);
    EXPECT_EQ(state->kept.key, (std::array<std::uint8_t, 32>{}));
}

// The loop's timer, fired by the test.
class ManualTimer final : public LoopTimer {
  public:
    // Stores the callback without running it, so time passes when the test calls tick. Before this
    // call tick is empty, and calling it would throw.
    void start_every(std::chrono::milliseconds p, std::function<void()> t) override {
        period = p;
        tick = std::move(t);
    }
    std::chrono::milliseconds period{0};
    std::function<void()> tick;
};

class IdleLock : public testing_support::SessionTest {
  protected:
    // Starts the loop with a fixed idle answer and a clock at `now`; returns the timer.
    ManualTimer& start_loop(double idle_seconds, std::chrono::nanoseconds now) {
        auto timer = std::make_unique<ManualTimer>();
        ManualTimer& ref = *timer;
        auto idle = std::make_unique<platform::FixedIdleTime>(idle_seconds);
        // The plain pointer is taken before the move, because the unique_ptr is empty afterwards.
        // It lets a test change the answer between ticks, and is good for as long as the watch
        // keeps the object.
        idle_source = idle.get();
        // The clock returns the captured value on each call, so the time since the last activity
        // stays the same from tick to tick.
        auto* watch = new IdleLockWatch(*globals, std::move(idle), std::move(timer), [now] { return now; });
        watch->start();
        return ref;
    }
    platform::FixedIdleTime* idle_source = nullptr;
};

TEST_F(IdleLock, FirstCheckAfterFifteenSecondsAndEqualIdleTimeLocks) {
    globals->set(LockPolicy{std::chrono::seconds(60), true});
    adopt_account_items(*globals, make_vault(), {kNow, std::chrono::seconds(2000)});
    // The clock equals the adoption time, so the last activity counts as zero idle time, and a
    // lock can come from the system's value alone.
    ManualTimer& timer = start_loop(60.0, std::chrono::seconds(2000));
    EXPECT_EQ(timer.period, std::chrono::milliseconds(15000));
    EXPECT_TRUE(current().vault);  // nothing checked before the first period ends
    // One nanosecond under the limit must not lock, while exactly 60 seconds must: the comparison
    // is "at least", and the conversion must not round this value up.
    idle_source->seconds = 59.999999999;
    timer.tick();
    EXPECT_TRUE(current().vault);
    idle_source->seconds = 60.0;
    timer.tick();
    EXPECT_FALSE(current().vault);
}

TEST_F(IdleLock, NeverNeverLocks) {
    globals->set(LockPolicy{std::nullopt, true});
    adopt_account_items(*globals, make_vault(), {kNow, std::chrono::seconds(2000)});
    // Both sources report a huge idle time (1e9 seconds from the system, 998,000 since the last
    // activity), so the empty limit is what keeps the vault open.
    ManualTimer& timer = start_loop(1e9, std::chrono::seconds(1'000'000));
    for (int i = 0; i < 3; ++i) timer.tick();
    EXPECT_TRUE(current().vault);
}

TEST_F(IdleLock, UnusableSystemValuesFallBackToLastActivity) {
    struct Case {
        const char* name;
        double system;
        std::chrono::nanoseconds since_activity;
        bool locks;
    };
    // With a 60-second limit, a negative, NaN, infinite or too large system value is set aside for
    // the time since the last activity: -1 with 60 seconds locks, with 59 it does not. Zero is a
    // usable answer, so the last row stays open although the last activity was 600 seconds ago.
    const Case cases[] = {
        {"negative, idle long enough", -1.0, std::chrono::seconds(60), true},
        {"negative, recently active", -1.0, std::chrono::seconds(59), false},
        {"NaN, idle long enough", NAN, std::chrono::seconds(61), true},
        {"NaN, recently active", NAN, std::chrono::seconds(1), false},
        {"2^64 s, recently active", 18446744073709551616.0, std::chrono::seconds(1), false},
        {"infinity, idle long enough", INFINITY, std::chrono::seconds(60), true},
        {"usable zero despite an old activity", 0.0, std::chrono::seconds(600), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        globals->set(LockPolicy{std::chrono::seconds(60), true});
        // A case may have locked the session, so each one installs a new vault. Adoption also puts
        // the last activity back to 2000 seconds, the base for the time passed below.
        adopt_account_items(*globals, make_vault(), {kNow, std::chrono::seconds(2000)});
        platform::FixedIdleTime idle(c.system);
        EXPECT_EQ(check_idle_lock(*globals, idle, std::chrono::seconds(2000) + c.since_activity), c.locks);
        EXPECT_EQ(current().vault == nullptr, c.locks);
        lock_session(*globals);
    }
}

TEST(IdleDurationConversion, SmallValuesAreZeroAndTheRestRoundsToNanoseconds) {
    struct Case {
        const char* name;
        double system;
        IdleDuration expected;
    };
    // Expected values are whole seconds and nanoseconds. 2.9999999999 has a fraction that rounds
    // to 1,000,000,000 ns, which must carry into the seconds and give {3, 0}. 4e18 seconds fits
    // the seconds field but would overflow a 64-bit count of nanoseconds, hence the two parts.
    const Case cases[] = {
        {"under 2^-31 s", 0.4e-9, {0, 0}},
        {"just 2^-31 s", 1.0 / 2147483648.0, {0, 0}},
        {"a microsecond", 1e-6, {0, 1000}},
        {"one and a half", 1.5, {1, 500000000}},
        {"rounds up into the next second", 2.9999999999, {3, 0}},
        {"large", 4e18, {4000000000000000000ull, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idle_duration(c.system, std::chrono::seconds(0), std::chrono::seconds(0)), c.expected);
    }
    // A last activity ahead of now counts as no idle time.
    EXPECT_EQ(idle_duration(NAN, std::chrono::seconds(5), std::chrono::seconds(9)), IdleDuration{});
}

class ComputerLock : public testing_support::SessionTest {
  protected:
    void SetUp() override {
        // Must run first, because it creates the globals that the watch and the counter below
        // attach to.
        SessionTest::SetUp();
        watch = new ComputerLockWatch(*globals);
        // The global holds a plain pointer to the fixture's member. TearDown destroys the globals
        // before the members go, so the pointer does not outlive its target.
        globals->set(SleepInhibitor{&delay});
        computer_locked = std::make_unique<GlobalCounter>(*globals, ComputerLocked::kGlobalName);
    }
    // Calls the handler a system lock signal would reach. The handling itself is queued, so a test
    // sees its effect after processEvents.
    void notify() { lock_signal_handlers(*globals, *watch).lock(); }

    ComputerLockWatch* watch = nullptr;
    platform::RecordingSleepDelay delay;
    std::unique_ptr<GlobalCounter> computer_locked;
};

TEST_F(ComputerLock, OffKeepsTheVaultOpenButReplacesComputerLocked) {
    globals->set(LockPolicy{std::chrono::seconds(3600), false});
    adopt_account_items(*globals, make_vault(), {kNow, std::chrono::seconds(2000)});
    EXPECT_FALSE(delay.held);  // nothing to lock before sleep
    notify();
    QCoreApplication::processEvents();
    EXPECT_TRUE(current().vault);
    EXPECT_EQ(computer_locked->count, 1);
}

TEST_F(ComputerLock, SleepWhileLockedOnlyReplacesComputerLocked) {
    const int before = publications->count;
    notify();
    QCoreApplication::processEvents();
    // lock_session publishes even when the session is already locked, so an unchanged count shows
    // that the handler looked for an open vault first and did not call it.
    EXPECT_EQ(publications->count, before);  // no lock ran
    EXPECT_EQ(computer_locked->count, 1);
}

TEST_F(ComputerLock, TwoNotificationsGiveOneLockAndReleaseTheInhibitor) {
    adopt_account_items(*globals, make_vault(), {kNow, std::chrono::seconds(2000)});
    // SetUp's default policy locks with the computer, so once a vault is open there is something
    // to lock before sleep, and the delay is taken.
    EXPECT_TRUE(delay.held);
    const int after_install = publications->count;
    notify();
    notify();
    QCoreApplication::processEvents();
    EXPECT_FALSE(current().vault);
    EXPECT_EQ(publications->count, after_install + 1);
    // Both notifications came before the event loop ran, so they merge into one handling: one lock
    // and one replacement of the global.
    EXPECT_EQ(computer_locked->count, 1);
    // The delay is given back once the vault is locked; holding on to it would keep putting off
    // the computer's sleep.
    EXPECT_FALSE(delay.held);
    // A second notification after the first was handled finds the vault locked.
    notify();
    QCoreApplication::processEvents();
    EXPECT_EQ(publications->count, after_install + 1);
    EXPECT_EQ(computer_locked->count, 2);
}

}  // namespace
}  // namespace kestrava::session
