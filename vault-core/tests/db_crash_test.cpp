// A child process saves items in a loop and is killed with SIGKILL at random moments; after
// each kill the vault must open, and hold exactly the committed items, each whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "db_test_support.hpp"
#include "kestrava/vault/db/item_rows.hpp"

namespace kestrava::vault::db {
namespace {

constexpr std::uint8_t kCrashCacheKeyFill = 0x6b;

ItemId crash_item_id(std::uint32_t n) {
    ItemId id;
    id.bytes.fill(0xc7);
    for (int i = 0; i < 4; ++i) id.bytes[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    return id;
}

// Large enough that one item spans several pages of the file.
Item crash_item(std::uint32_t n) {
    Login login;
    login.username = SecretString("user" + std::to_string(n));
    login.password = SecretString(std::string(40, static_cast<char>('a' + n % 26)));
    Item item = new_item(std::move(login), 1700000000000);
    item.id = crash_item_id(n);
    item.title = SecretString("Item " + std::to_string(n));
    item.notes = SecretString(std::string(3000, static_cast<char>('A' + n % 26)));
    return item;
}

// The child: saves batches of `batch` new items, one transaction each, reporting every commit.
[[noreturn]] void save_until_killed(const std::filesystem::path& path, int report_fd, std::uint32_t batch) {
    auto v = open_vault_database(path);
    if (!v) _exit(2);
    testing::unlock_with_cache_key(*v, kCrashCacheKeyFill);
    // A killed process loses nothing the kernel already holds, so flushes to the disk (which
    // only guard against power loss) would cost this test seconds without testing more; the
    // rollback journal still does all the work.
    if (!v->connection.exec("PRAGMA synchronous = OFF")) _exit(6);
    auto count = testing::query_int(v->connection, "SELECT count(*) FROM items");
    if (count < 0) _exit(3);
    for (std::uint32_t n = static_cast<std::uint32_t>(count); n < 1'000'000; n += batch) {
        std::vector<Item> items;
        for (std::uint32_t i = 0; i < batch; ++i) items.push_back(crash_item(n + i));
        if (!save_items(*v, items, std::nullopt)) _exit(4);
        std::uint32_t done = n + batch;
        if (write(report_fd, &done, sizeof done) != sizeof done) _exit(5);
    }
    _exit(0);
}

// Kills a child saving `batch` items per transaction `rounds` times and checks the vault after
// each kill: within 15 ms of a commit, or with `spread` at any moment of the transaction after
// it, which lasts about as long as the child took to its first commit.
void kill_writers(std::uint32_t batch, int rounds, bool spread) {
    testing::TempDir dir;
    const auto path = dir.path() / "vault.sqlite";
    {
        ASSERT_TRUE(create_vault_file(path).has_value());
        auto c = open_vault_connection(path);
        ASSERT_TRUE(c.has_value());
        ASSERT_TRUE(write_new_vault(*c, testing::sample_account()).has_value());
    }
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int> delay_us(0, 15'000);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    std::chrono::microseconds to_first_commit{0};
    std::uint32_t committed = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            save_until_killed(path, fds[1], batch);
        }
        close(fds[1]);
        const auto forked = std::chrono::steady_clock::now();
        // Most rounds wait for the child's first commit so that the kill lands among writes.
        std::uint32_t first = committed;
        if (round % 5 != 0) {
            pollfd pfd{fds[0], POLLIN, 0};
            ASSERT_EQ(poll(&pfd, 1, 10'000), 1);
            ASSERT_EQ(read(fds[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
            to_first_commit = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - forked);
        }
        const auto delay = spread ? std::chrono::microseconds(static_cast<std::int64_t>(
                                        within(rng) * static_cast<double>(to_first_commit.count())))
                                  : std::chrono::microseconds(delay_us(rng));
        std::this_thread::sleep_for(delay);
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);

        std::uint32_t reported = first, value = 0;
        while (read(fds[0], &value, sizeof value) == sizeof value) reported = value;
        close(fds[0]);

        auto v = open_vault_database(path);
        ASSERT_TRUE(v.has_value()) << v.error().message();
        testing::unlock_with_cache_key(*v, kCrashCacheKeyFill);
        auto items = list_items(*v, ItemFilter::All);
        ASSERT_TRUE(items.has_value()) << items.error().message();
        // Every reported commit is there; at most the one batch in flight beyond it.
        const auto count = static_cast<std::uint32_t>(items->size());
        EXPECT_TRUE(count == reported || count == reported + batch)
            << count << " items, " << reported << " reported";
        std::vector<bool> seen(count, false);
        for (const Item& item : *items) {
            const std::uint32_t n = std::uint32_t{item.id.bytes[0]} << 24 |
                                    std::uint32_t{item.id.bytes[1]} << 16 |
                                    std::uint32_t{item.id.bytes[2]} << 8 | item.id.bytes[3];
            ASSERT_LT(n, count);
            EXPECT_FALSE(seen[n]);
            seen[n] = true;
            EXPECT_EQ(item, crash_item(n));
        }
        // Each item's queue entry was committed with it, and the counter with both.
        EXPECT_EQ(testing::query_int(v->connection, "SELECT count(*) FROM pending WHERE kind = 'content'"),
                  count);
        EXPECT_EQ(testing::query_int(v->connection, "SELECT generation FROM sync_state"), count);
        ASSERT_GE(count, committed);
        committed = count;
    }
    EXPECT_GT(committed, 0u);
}

TEST(VaultCrashSafety, KilledWritersLeaveOnlyWholeCommittedItems) {
    struct Case {
        const char* name;
        std::uint32_t batch;
        int rounds;
        bool spread;  // the kill falls anywhere in a transaction, not just after a commit
    };
    // A transaction larger than the connection's page cache writes pages to the file before
    // its commit, which only the journal undoes.
    const Case cases[] = {
        {"two items per transaction", 2, 30, false},
        {"more items per transaction than the page cache holds", 2000, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kill_writers(c.batch, c.rounds, c.spread);
    }
}

}  // namespace
}  // namespace kestrava::vault::db
