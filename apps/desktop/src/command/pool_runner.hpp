// Lending the "kestrava-api" workers to the vault core for one call (opening many sealed rows,
// building the entries of a reload).
#pragma once

#include <memory>

#include "kestrava/vault/support/parallel.hpp"
#include "session/read_runner.hpp"

namespace kestrava::command {

// Runs the tasks on the calling thread and on whichever "kestrava-api" workers are free; a
// worker that gets its turn only after the tasks are done does nothing, so a busy pool slows
// the call down but never holds it up.
void run_on_api_pool(std::size_t count, const std::function<void(std::size_t)>& task);
inline vault::ParallelRunner api_pool_runner() {
    return run_on_api_pool;
}
// The same, lending the workers only once `gate` opens.
[[nodiscard]] vault::ParallelRunner api_pool_runner(std::shared_ptr<session::LendGate> gate);

}  // namespace kestrava::command
