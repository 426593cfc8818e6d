// Lending the "kestrava-api" workers: every task runs once, and a pool whose workers are all
// busy does not hold the call up.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "command/pool_runner.hpp"
#include "settings/stores.hpp"

namespace kestrava::command {
namespace {

TEST(ApiPoolRunner, RunsEveryTaskOnce) {
    for (std::size_t count : {0u, 1u, 2u, 257u, 5000u}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(count);
        run_on_api_pool(count, [&](std::size_t i) { runs[i].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    }
}

TEST(ApiPoolRunner, BusyWorkersDoNotHoldTheCallUp) {
    QThreadPool& pool = settings::stores::api_pool();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const int workers = pool.maxThreadCount();
    for (int i = 0; i < workers; ++i) pool.start([released] { released.wait(); });
    std::atomic<std::size_t> done{0};
    // Runs on this thread alone; the helpers it queued find nothing left when they get a turn.
    run_on_api_pool(100, [&](std::size_t) { done.fetch_add(1); });
    EXPECT_EQ(done.load(), 100u);
    release.set_value();
    pool.waitForDone();
}

}  // namespace
}  // namespace kestrava::command
