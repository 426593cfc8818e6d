// The wall clock a sync pass reads for the waits it stores (refused items), injectable so that
// tests move it instead of waiting. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace kestrava::sync {

// Milliseconds since the Unix epoch; empty: the system clock.
using PassClock = std::function<std::int64_t()>;

[[nodiscard]] inline std::int64_t pass_now_ms(const PassClock& clock) {
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace kestrava::sync
