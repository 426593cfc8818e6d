// The runner over the "kestrava-api" pool.
#include "command/pool_runner.hpp"

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "settings/stores.hpp"

namespace kestrava::command {

namespace {

// What the caller and its helpers share. `task` is valid only until `closed` is set and no
// helper is still inside; a helper that comes later sees `closed` and leaves.
struct Lent {
    std::atomic<std::size_t> next{0};
    std::size_t count = 0;
    const std::function<void(std::size_t)>* task = nullptr;
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t inside = 0;
    bool closed = false;

    void drain() {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) (*task)(i);
    }
};

}  // namespace

void run_on_api_pool(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    auto lent = std::make_shared<Lent>();
    lent->count = count;
    lent->task = &task;
    QThreadPool& pool = settings::stores::api_pool();
    const std::size_t helpers =
        std::min<std::size_t>(count - 1, static_cast<std::size_t>(std::max(0, pool.maxThreadCount())));
    for (std::size_t h = 0; h < helpers; ++h) {
        pool.start([lent] {
            {
                std::lock_guard lock(lent->mutex);
                if (lent->closed) return;
                ++lent->inside;
            }
            settings::stores::name_api_thread();
            lent->drain();
            std::lock_guard lock(lent->mutex);
            if (--lent->inside == 0) lent->idle.notify_all();
        });
    }
    lent->drain();
    std::unique_lock lock(lent->mutex);
    lent->closed = true;
    lent->idle.wait(lock, [&] { return lent->inside == 0; });
}

}  // namespace kestrava::command
