// The threads lent to vault reads: every task runs once, the call returns only after all of
// them, a pool with no free thread leaves the work to the calling thread, and a closed gate
// keeps the pool's threads out until it opens.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "session/read_runner.hpp"

namespace kestrava::session {
namespace {

TEST(ParallelRunnerOnPool, RunsEveryTaskOnceBeforeReturning) {
    struct Case {
        const char* name;
        std::size_t count;
        int pool_threads;
    };
    const Case cases[] = {
        {"nothing", 0, 3},       {"one task", 1, 3},        {"fewer tasks than threads", 2, 3},
        {"many tasks", 1000, 3}, {"a pool of one", 100, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QThreadPool pool;
        pool.setMaxThreadCount(c.pool_threads);
        const auto runner = parallel_runner_on(pool);
        auto runs = std::make_unique<std::atomic<int>[]>(c.count + 1);
        std::atomic<std::size_t> finished{0};
        runner(c.count, [&](std::size_t i) {
            std::this_thread::yield();
            runs[i].fetch_add(1);
            finished.fetch_add(1);
        });
        EXPECT_EQ(finished.load(), c.count);  // nothing still running after the call
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
        pool.waitForDone();
        EXPECT_EQ(finished.load(), c.count);  // helpers that started late ran nothing
    }
}

TEST(ParallelRunnerOnPool, ABusyPoolLeavesTheWorkToTheCaller) {
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int t = 0; t < 2; ++t) pool.start([released] { released.wait(); });

    const auto caller = std::this_thread::get_id();
    std::vector<std::thread::id> ran_on(50);
    parallel_runner_on(pool)(ran_on.size(), [&](std::size_t i) { ran_on[i] = std::this_thread::get_id(); });
    for (const auto& id : ran_on) EXPECT_EQ(id, caller);

    release.set_value();
    pool.waitForDone();
}

TEST(ParallelRunnerOnPool, AClosedGateLeavesTheWorkToTheCallerWithoutWaitingForIt) {
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    auto gate = std::make_shared<LendGate>();
    const auto runner = parallel_runner_on(pool, gate);
    const auto caller = std::this_thread::get_id();
    std::vector<std::thread::id> ran_on(200);
    runner(ran_on.size(), [&](std::size_t i) {
        std::this_thread::yield();
        ran_on[i] = std::this_thread::get_id();
    });
    for (const auto& id : ran_on) EXPECT_EQ(id, caller);
    // Opened after the call, it lends nothing to the call that ended.
    gate->open();
    pool.waitForDone();
    for (const auto& id : ran_on) EXPECT_EQ(id, caller);
}

TEST(ParallelRunnerOnPool, TheGateLetsThePoolIntoACallUnderWay) {
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    auto gate = std::make_shared<LendGate>();
    const auto caller = std::this_thread::get_id();
    std::mutex m;
    std::condition_variable helped;
    bool other_thread = false;
    std::atomic<int> runs{0};
    parallel_runner_on(pool, gate)(100, [&](std::size_t i) {
        runs.fetch_add(1);
        if (std::this_thread::get_id() != caller) {
            std::lock_guard lock(m);
            other_thread = true;
            helped.notify_all();
        }
        if (i != 0) return;
        // The caller holds the first task until a lent thread has run another.
        gate->open();
        std::unique_lock lock(m);
        EXPECT_TRUE(helped.wait_for(lock, std::chrono::seconds(30), [&] { return other_thread; }));
    });
    EXPECT_EQ(runs.load(), 100);
    pool.waitForDone();
}

TEST(ParallelRunnerOnPool, TheApplicationRunnerIsOneAndWorks) {
    EXPECT_EQ(&vault_read_runner(), &vault_read_runner());
    std::atomic<int> sum{0};
    vault_read_runner()(100, [&](std::size_t i) { sum.fetch_add(static_cast<int>(i)); });
    EXPECT_EQ(sum.load(), 4950);
}

}  // namespace
}  // namespace kestrava::session
