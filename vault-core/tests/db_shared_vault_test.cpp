/*
 * Checks the holder that lets several threads share one open vault. Each test installs a vault
 * backed by a real file, then reaches it through callbacks and looks at what comes back while the
 * holder is empty, locked, busy or emptied by `take()`. Counters captured by the callbacks show
 * whether a callback ran, which the returned error alone would not prove.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "db_real_vault.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"

namespace kestrava::vault::db {
namespace {

using testing::item_of;
using testing::sample_login;

TEST(SharedVault, EmptyAndLockedVaultsGiveLockedWithoutCallingIn) {
    testing::TempDir dir;
    const auto path = dir.path() / "vault.sqlite";
    auto account = testing::make_real_account("pw");
    SharedVault shared;
    // Both callbacks below share this counter, so the 0 checked at the end covers the empty holder
    // and the locked vault alike.
    int calls = 0;
    auto none = shared.with_unlocked([&](OpenVault&) -> VaultResult<int> {
        ++calls;
        return 1;
    });
    EXPECT_EQ(none.error().kind(), VaultErrorKind::Locked);

    // The vault that the setup returns is unlocked, but it is a temporary that dies with this
    // statement. Only the file stays, and opening it again gives a vault without unlocked state.
    ASSERT_TRUE(testing::set_up_vault(path, account).has_value());
    auto reopened = open_vault_database(path);
    ASSERT_TRUE(reopened.has_value());
    shared.install(std::move(*reopened));
    EXPECT_FALSE(shared.holds_unlocked());
    auto locked = shared.with_unlocked([&](OpenVault&) -> VaultResult<int> {
        ++calls;
        return 1;
    });
    EXPECT_EQ(locked.error().kind(), VaultErrorKind::Locked);
    EXPECT_EQ(calls, 0);
}

TEST(SharedVault, ThreadsSaveThroughOneHolderAndTakeEmptiesIt) {
    testing::TempDir dir;
    const auto path = dir.path() / "vault.sqlite";
    auto account = testing::make_real_account("pw");
    auto v = testing::set_up_vault(path, account);
    ASSERT_TRUE(v.has_value());
    SharedVault shared;
    shared.install(std::move(*v));
    ASSERT_TRUE(shared.holds_unlocked());

    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives the threads, which are joined below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // The seeds never collide: t = 0 gives 1 to 10 and t = 3 gives 31 to 40. No save
                // overwrites another, so a lost save would show as a count below 40.
                auto r = shared.with_unlocked(
                    [&](OpenVault& open) { return save_item(open, sample_login(t * 10 + i + 1, "x")); });
                EXPECT_TRUE(r.has_value());
            }
        });
    }
    for (auto& w : workers) w.join();
    // The return type is spelled out because the two returns differ in type, an error and a size.
    auto count = shared.with_unlocked([](OpenVault& open) -> VaultResult<std::size_t> {
        auto items = list_items(open, ItemFilter::All);
        if (!items) return std::unexpected(items.error());
        return items->size();
    });
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, 40u);

    // `take` moves the vault out to the caller. From then on the holder answers `Locked`, as one
    // that never had a vault does.
    auto taken = shared.take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_FALSE(shared.holds_unlocked());
    EXPECT_EQ(
        shared.with_unlocked([](OpenVault& open) { return read_item(open, item_of(1)); }).error().kind(),
        VaultErrorKind::Locked);
}

// Whether the vault is open is asked at every change the main thread hears of, while a sync may
// hold the vault for a whole page: the answer does not wait for that hold, and follows a lock
// made in a hold. A try at a read gives up at once during that hold, and runs after it.
TEST(SharedVault, HoldsUnlockedAnswersWithoutWaitingForAHoldUnderWay) {
    testing::TempDir dir;
    auto account = testing::make_real_account("pw");
    auto v = testing::set_up_vault(dir.path() / "vault.sqlite", account);
    ASSERT_TRUE(v.has_value());
    SharedVault shared;
    shared.install(std::move(*v));

    // `m` guards `held` and `answered`, not the vault. The holder thread sets the first flag, the
    // main thread the second, so the calls between them surely fall inside the hold.
    std::mutex m;
    std::condition_variable cv;
    bool held = false, answered = false, answered_in_hold = false;
    std::thread holder([&] {
        auto r = shared.with_unlocked([&](OpenVault&) -> VaultResult<void> {
            // The wait further down releases `m` but not the vault, so the main thread can set
            // `answered` while the hold goes on.
            std::unique_lock lock(m);
            held = true;
            cv.notify_all();
            // The guard only ends a hold the answer never came to; the answer ends it at once.
            answered_in_hold = cv.wait_for(lock, std::chrono::seconds(20), [&] { return answered; });
            return {};
        });
        EXPECT_TRUE(r.has_value());
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return held; });
    }
    // If this call waited for the hold, `answered` would stay false until the 20 seconds ran out,
    // and `answered_in_hold` would end up false.
    const bool open = shared.holds_unlocked();
    int tries = 0;
    // The result has two layers: the outer one is empty when the vault is busy, the inner one
    // carries the callback's value or a `Locked` error.
    const auto tried_in_hold =
        shared.try_with_unlocked([&](OpenVault&) -> VaultResult<int> { return ++tries; });
    {
        std::lock_guard lock(m);
        answered = true;
    }
    cv.notify_all();
    // The join also makes `answered_in_hold` readable here without the mutex, since its writer has
    // ended.
    holder.join();
    EXPECT_TRUE(open);
    EXPECT_TRUE(answered_in_hold) << "answered while the other thread held the vault";
    EXPECT_FALSE(tried_in_hold.has_value()) << "a try ran while the other thread held the vault";
    EXPECT_EQ(tries, 0);
    const auto tried = shared.try_with_unlocked([&](OpenVault&) -> VaultResult<int> { return ++tries; });
    ASSERT_TRUE(tried.has_value());
    EXPECT_EQ(tried->value_or(0), 1) << "a try once the hold ended";

    // The slot keeps its vault and only the unlocked state goes, so the holder is now filled but
    // locked.
    shared.with_slot([](std::optional<OpenVault>& slot) {
        if (slot) drop_unlocked_state(*slot);
    });
    EXPECT_FALSE(shared.holds_unlocked()) << "a lock made in a hold";
    const auto tried_locked =
        shared.try_with_unlocked([&](OpenVault&) -> VaultResult<int> { return ++tries; });
    ASSERT_TRUE(tried_locked.has_value());
    EXPECT_EQ(tried_locked->error().kind(), VaultErrorKind::Locked);
    // Still 1 from the try that ran: a locked vault is reported without calling in.
    EXPECT_EQ(tries, 1);
    // A locked vault can be taken too; `value()` would throw if the slot were empty.
    EXPECT_FALSE(shared.take().value().is_unlocked());
    EXPECT_FALSE(shared.holds_unlocked());
}

}  // namespace
}  // namespace kestrava::vault::db
