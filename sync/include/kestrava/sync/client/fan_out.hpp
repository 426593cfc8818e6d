// Overlapping requests of one step: a few at a time on the client's shared connections, their
// outcomes kept by index so that the caller reads them in the order it asked.
#pragma once

#include <cstddef>
#include <functional>

namespace kestrava::sync {

// At most this many item or person requests of one step are in flight together.
inline constexpr std::size_t kFanOut = 6;

// Runs `task(i)` for every i below `count` on at most `limit` threads at a time; each index once,
// started in index order. Returns when every task has finished.
void run_fanned_out(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& task);

}  // namespace kestrava::sync
