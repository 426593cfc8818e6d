// A small fixed pool: jobs wait in a queue; the caller and the workers claim indices of the
// front job under one mutex and the caller waits until its last index has finished. Idle
// workers also wait for the deadline of the one later task (the release of an unused Argon2
// working area).
#include "account/lane_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::detail {

unsigned usable_cpus() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

class LanePool {
  public:
    LanePool() {
        // A new thread starts with its maker's vector registers, and the first derivation makes
        // the workers after it copied the password: they would hold its bytes for good.
        wipe_vector_registers();
        const unsigned workers = std::min(usable_cpus(), 64u) - 1;
        for (unsigned i = 0; i < workers; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
                pthread_setname_np(threads_.back().native_handle(), "kestrava-lanes");
            } catch (const std::system_error&) {
                break;  // fewer workers; the caller still does all that is left
            }
        }
    }

    ~LanePool() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    bool call_later(std::chrono::milliseconds delay, std::function<void()> task) {
        if (threads_.empty()) return false;
        {
            std::lock_guard lock(mutex_);
            later_ = std::move(task);
            later_at_ = std::chrono::steady_clock::now() + delay;
            ++later_generation_;  // waiting workers take up the new deadline
        }
        wake_.notify_all();
        return true;
    }

    void run(std::uint32_t count, const std::function<void(std::uint32_t)>& task) {
        if (count == 0) return;
        if (count == 1 || threads_.empty()) {
            for (std::uint32_t i = 0; i < count; ++i) task(i);
            return;
        }
        Job job;
        job.task = &task;
        job.count = count;
        std::unique_lock lock(mutex_);
        queue_.push_back(&job);
        lock.unlock();
        if (count - 1 >= threads_.size()) {
            wake_.notify_all();
        } else {
            for (std::uint32_t i = 0; i + 1 < count; ++i) wake_.notify_one();
        }
        lock.lock();
        while (job.next < job.count) run_one(lock, job);
        job.finished.wait(lock, [&] { return job.done == job.count; });
    }

  private:
    struct Job {
        const std::function<void(std::uint32_t)>* task = nullptr;
        std::uint32_t count = 0;
        std::uint32_t next = 0;  // the next unclaimed index
        std::uint32_t done = 0;
        std::condition_variable finished;
    };

    // Claims the next index of `job` (the lock held), runs it unlocked, and counts it done.
    void run_one(std::unique_lock<std::mutex>& lock, Job& job) {
        const std::uint32_t index = job.next++;
        if (job.next == job.count) queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
        lock.unlock();
        (*job.task)(index);
        lock.lock();
        if (++job.done == job.count) job.finished.notify_all();
    }

    void work() {
        std::unique_lock lock(mutex_);
        std::uint64_t seen = later_generation_;
        while (true) {
            const auto ready = [&] { return stop_ || !queue_.empty() || later_generation_ != seen; };
            if (later_) {
                wake_.wait_until(lock, later_at_, ready);
            } else {
                wake_.wait(lock, ready);
            }
            seen = later_generation_;
            if (stop_) return;
            if (!queue_.empty()) {
                run_one(lock, *queue_.front());
            } else if (later_ && std::chrono::steady_clock::now() >= later_at_) {
                auto task = std::move(later_);
                later_ = nullptr;
                lock.unlock();
                task();
                lock.lock();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job*> queue_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
    std::function<void()> later_;
    std::chrono::steady_clock::time_point later_at_;
    std::uint64_t later_generation_ = 0;
};

LanePool& pool() {
    static LanePool the_pool;
    return the_pool;
}

}  // namespace

void run_on_lane_workers(std::uint32_t count, const std::function<void(std::uint32_t)>& task) {
    pool().run(count, task);
}

bool call_later_on_lane_worker(std::chrono::milliseconds delay, std::function<void()> task) {
    return pool().call_later(delay, std::move(task));
}

}  // namespace kestrava::vault::detail
