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

void LendGate::open() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (open_) return;
        open_ = true;
        waiting.swap(waiting_);
    }
    for (auto& lend : waiting) lend();
}

void LendGate::when_open(std::function<void()> lend) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            waiting_.push_back(std::move(lend));
            return;
        }
    }
    lend();
}

vault::ParallelRunner parallel_runner_on(QThreadPool& pool) {
    return parallel_runner_on(pool, nullptr);
}

vault::ParallelRunner parallel_runner_on(QThreadPool& pool, std::shared_ptr<LendGate> gate) {
    return [&pool, gate = std::move(gate)](std::size_t count, const std::function<void(std::size_t)>& task) {
        if (count == 0) return;
        auto batch = std::make_shared<Batch>(count, task);
        const auto helpers =
            std::min<std::size_t>(count - 1, static_cast<std::size_t>(std::max(0, pool.maxThreadCount())));
        auto lend = [&pool, batch, helpers] {
            // A call that ended before the gate opened wants none.
            if (batch->next.load(std::memory_order_relaxed) >= batch->count) return;
            for (std::size_t h = 0; h < helpers; ++h) pool.start([batch] { batch->drain(); });
        };
        if (gate) {
            gate->when_open(std::move(lend));
        } else {
            lend();
        }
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
