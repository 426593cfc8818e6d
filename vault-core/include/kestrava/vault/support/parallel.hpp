// Threads a caller lends to the core for one call: the core keeps no threads of its own, so
// work that may spread (opening many sealed rows) runs on whatever runner the caller hands in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace kestrava::vault {

// Runs task(0) .. task(count - 1), in any order and on as many threads as it likes, and returns
// only when every one has finished. Tasks do not throw. An empty runner means the calling
// thread does everything, in order.
using ParallelRunner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// What std::stable_sort gives, with parts of `part` items sorted on the runner and then merged
// pairwise, also on the runner: a merge takes the left part's item first among equals, so equal
// items keep their order. `less` is called from several threads at once.
template <class T, class Less>
void parallel_stable_sort(std::vector<T>& items, Less less, const ParallelRunner& runner,
                          std::size_t part = 8192) {
    const std::size_t n = items.size();
    if (!runner || part == 0 || n <= part) {
        std::stable_sort(items.begin(), items.end(), less);
        return;
    }
    const auto at = [&](std::size_t i) {
        return items.begin() + static_cast<std::ptrdiff_t>(std::min(n, i));
    };
    runner((n + part - 1) / part,
           [&](std::size_t p) { std::stable_sort(at(p * part), at((p + 1) * part), less); });
    for (std::size_t width = part; width < n; width *= 2) {
        runner((n + 2 * width - 1) / (2 * width), [&](std::size_t k) {
            const std::size_t lo = k * 2 * width;
            if (lo + width < n) std::inplace_merge(at(lo), at(lo + width), at(lo + 2 * width), less);
        });
    }
}

}  // namespace kestrava::vault
