// Overlapping requests of one step.
#include "kestrava/sync/client/fan_out.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kestrava::sync {

// Calls task once for each index below count and returns when all are done. A count of 5 with
// limit 3 starts three threads; a limit of 0 acts as 1 and runs on the caller's thread.
void run_fanned_out(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& task) {
    const std::size_t threads = std::min(count, std::max<std::size_t>(limit, 1));
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    // Declared before workers, so it outlives the threads, which join when workers is destroyed.
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // Each fetch_add hands out a different index, so threads share the work without a
            // lock; task itself must allow overlapping calls.
            for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i);
        });
}

}  // namespace kestrava::sync
