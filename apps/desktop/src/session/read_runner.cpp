#include "session/read_runner.hpp"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kestrava/vault/support/fresh_memory.hpp"

namespace kestrava::session {

namespace {

// One call's tasks. Helpers that start after every task was taken find nothing to do and
// never touch `task`, which lives only as long as the call.
struct Batch {
    Batch(std::size_t n, const std::function<void(std::size_t)>& t) : count(n), task(&t) {}
    const std::size_t count;
    const std::function<void(std::size_t)>* const task;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable all_done;
    std::size_t done = 0;

    void drain() {
        // A lent thread fills its heap with what the tasks make (100,000 items opened, their
        // entries); grown page by page, its every page stopped the other threads' faults.
        (void)vault::widen_thread_heap();
        std::size_t ran = 0;
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count; ++ran) (*task)(i);
        if (ran == 0) return;
        std::lock_guard lock(mutex);
        done += ran;
        if (done == count) all_done.notify_all();
    }
};

}  // namespace

vault::ParallelRunner parallel_runner_on(QThreadPool& pool) {
    return [&pool](std::size_t count, const std::function<void(std::size_t)>& task) {
        if (count == 0) return;
        auto batch = std::make_shared<Batch>(count, task);
        const auto helpers =
            std::min<std::size_t>(count - 1, static_cast<std::size_t>(std::max(0, pool.maxThreadCount())));
        for (std::size_t h = 0; h < helpers; ++h) pool.start([batch] { batch->drain(); });
        batch->drain();
        std::unique_lock lock(batch->mutex);
        batch->all_done.wait(lock, [&] { return batch->done == batch->count; });
    };
}

const vault::ParallelRunner& vault_read_runner() {
    static QThreadPool pool;
    static const vault::ParallelRunner runner = [] {
        pool.setObjectName("kestrava-read");
        pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        return parallel_runner_on(pool);
    }();
    return runner;
}

}  // namespace kestrava::session
