// A bulk move to the trash killed at a random moment leaves every chosen item in the trash with
// its pending change, or none: a forked child moves 20 items of a copy of a real vault.sqlite
// and is killed with SIGKILL; the copy is then reopened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "db_test_support.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"

namespace kestrava::vault::db {
namespace {

constexpr std::uint8_t kCacheKeyFill = 0x5a;
constexpr int kItems = 20;
// Forty kills keep the suite quick on a two-core machine; KESTRAVA_KILL_RUNS=200 gives the long proof.
int kill_runs() {
    const char* runs = std::getenv("KESTRAVA_KILL_RUNS");
    return runs != nullptr ? std::max(1, std::atoi(runs)) : 40;
}

std::vector<ItemId> chosen() {
    std::vector<ItemId> ids;
    for (int i = 0; i < kItems; ++i) ids.push_back(testing::item_of(static_cast<std::uint8_t>(0x10 + 3 * i)));
    return ids;
}

// The child: opens the copy, says so on `ready`, moves the items, ends.
[[noreturn]] void trash_until_killed(const std::filesystem::path& path, int ready) {
    auto v = open_vault_database(path);
    if (!v) _exit(2);
    testing::unlock_with_cache_key(*v, kCacheKeyFill);
    const auto ids = chosen();
    const char go = 'g';
    if (write(ready, &go, 1) != 1) _exit(3);
    auto refused = mark_items_trashed(*v, ids, 77);
    _exit(refused && refused->empty() ? 0 : 4);
}

class BulkTrashKill : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(create_vault_file(template_).has_value());
        {
            auto c = open_vault_connection(template_);
            ASSERT_TRUE(c.has_value());
            ASSERT_TRUE(write_new_vault(*c, testing::sample_account()).has_value());
        }
        auto v = open_vault_database(template_);
        ASSERT_TRUE(v.has_value());
        testing::unlock_with_cache_key(*v, kCacheKeyFill);
        int i = 0;
        for (const auto& id : chosen()) {
            Item item = testing::sample_login(static_cast<std::uint8_t>(0x10 + 3 * i++), "Item");
            item.id = id;
            ASSERT_TRUE(save_item(*v, item).has_value());
        }
        testing::exec_or_fail(v->connection, "DELETE FROM pending");
    }

    // One run on a fresh copy, the child killed `delay` after it is ready (or left to end);
    // how long it ran after being ready.
    std::chrono::microseconds run_once(std::optional<std::chrono::microseconds> delay) const {
        std::filesystem::copy_file(template_, run_, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(run_.string() + "-journal");
        std::filesystem::remove(run_.string() + "-wal");
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            trash_until_killed(run_, fds[1]);
        }
        close(fds[1]);
        char go = 0;
        EXPECT_EQ(read(fds[0], &go, 1), 1);
        close(fds[0]);
        const auto start = std::chrono::steady_clock::now();
        if (delay) {
            std::this_thread::sleep_for(*delay);
            kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!delay) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                     start);
    }

    // Items still there, items in the trash, pending trash rows.
    std::array<std::int64_t, 3> seen() const {
        auto v = open_vault_database(run_);
        EXPECT_TRUE(v.has_value());
        if (!v) return {};
        return {testing::query_int(v->connection, "SELECT count(*) FROM items"),
                testing::query_int(v->connection, "SELECT count(*) FROM items WHERE trashed_at IS NOT NULL"),
                testing::query_int(v->connection, "SELECT count(*) FROM pending WHERE kind = 'trash'")};
    }

    testing::TempDir dir;
    std::filesystem::path template_ = dir.path() / "template.sqlite";
    std::filesystem::path run_ = dir.path() / "vault.sqlite";
};

TEST_F(BulkTrashKill, EveryKillLeavesAllOrNone) {
    // Unkilled, every item goes; the run's length spreads the kills over it.
    const auto whole = run_once(std::nullopt);
    ASSERT_EQ(seen(), (std::array<std::int64_t, 3>{kItems, kItems, kItems}));
    std::mt19937 rng(41);
    std::uniform_int_distribution<std::int64_t> moment(0, whole.count() * 3 / 2);
    int none = 0, all = 0, partial = 0;
    for (int run = 0; run < kill_runs(); ++run) {
        run_once(std::chrono::microseconds(moment(rng)));
        const auto s = seen();
        EXPECT_EQ(s[0], kItems) << "run " << run;
        if (s[1] == 0 && s[2] == 0) {
            ++none;
        } else if (s[1] == kItems && s[2] == kItems) {
            ++all;
        } else if (++partial <= 3) {
            ADD_FAILURE() << "run " << run << ": " << s[1] << " trashed, " << s[2] << " pending";
        }
    }
    EXPECT_EQ(partial, 0) << none << " none, " << all << " all";
}

}  // namespace
}  // namespace kestrava::vault::db
