// The process-wide workers that fill Argon2 lanes. The one exception to the core keeping no
// threads: a key derivation must not start a thread per lane at every unlock, so the workers
// are made on the first derivation and live as long as the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace kestrava::vault::detail {

// Runs task(0) .. task(count - 1) on the calling thread and the shared workers (as many as the
// process may use CPUs, less the caller) and returns when every one has finished. Tasks must
// not throw. Several callers at once share the workers. Any thread.
void run_on_lane_workers(std::uint32_t count, const std::function<void(std::uint32_t)>& task);

// The processors this process may run on now (taskset and cgroups narrow it), at least one.
unsigned usable_cpus() noexcept;

// Calls `task` once on a worker when `delay` has passed. There is one such slot in the process:
// a later call replaces a pending task. False when the process has no workers, so nothing
// will be called. The task must not throw; it is dropped when the process ends. Any thread.
bool call_later_on_lane_worker(std::chrono::milliseconds delay, std::function<void()> task);

}  // namespace kestrava::vault::detail
