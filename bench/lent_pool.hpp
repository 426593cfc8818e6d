// Threads a benchmark lends to the vault core and the sync engine, as the application lends its
// read pool: made once, one fewer than the processors this process may run on (its affinity,
// so a run under taskset sees the cores it was given), the calling thread working too.
#pragma once

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrava::bench {

// The processors this process may run on.
inline unsigned lent_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

class LentPool {
  public:
    LentPool() {
        for (unsigned t = 1; t < lent_threads(); ++t) threads_.emplace_back([this] { work(); });
    }
    LentPool(const LentPool&) = delete;
    LentPool& operator=(const LentPool&) = delete;
    ~LentPool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    // One call at a time, as a vault::ParallelRunner.
    void run(std::size_t count, const std::function<void(std::size_t)>& task) {
        std::lock_guard one_call(call_);
        std::unique_lock lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        done_ = 0;
        wake_.notify_all();
        drain(lock);
        finished_.wait(lock, [&] { return done_ == count_; });
        task_ = nullptr;
    }

  private:
    void drain(std::unique_lock<std::mutex>& lock) {
        while (task_ != nullptr && next_ < count_) {
            const std::size_t i = next_++;
            const auto* task = task_;
            lock.unlock();
            (*task)(i);
            lock.lock();
            if (++done_ == count_) finished_.notify_all();
        }
    }
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stop_ || (task_ != nullptr && next_ < count_); });
            if (stop_) return;
            drain(lock);
        }
    }
    std::mutex call_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::vector<std::thread> threads_;
    const std::function<void(std::size_t)>* task_ = nullptr;
    std::size_t count_ = 0, next_ = 0, done_ = 0;
    bool stop_ = false;
};

// The one pool of the program, as a runner.
inline void run_on_lent_threads(std::size_t count, const std::function<void(std::size_t)>& task) {
    static LentPool pool;
    pool.run(count, task);
}

}  // namespace kestrava::bench
