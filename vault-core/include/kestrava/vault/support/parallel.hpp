// Threads a caller lends to the core for one call: the core keeps no threads of its own, so
// work that may spread (opening many sealed rows) runs on whatever runner the caller hands in.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrava::vault {

// Runs task(0) .. task(count - 1), in any order and on as many threads as it likes, and returns
// only when every one has finished. Tasks do not throw. An empty runner means the calling
// thread does everything, in order.
using ParallelRunner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

}  // namespace kestrava::vault
