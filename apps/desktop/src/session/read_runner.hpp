// Threads the application lends to the vault core for reads that open many rows at once
// (the first listing after an unlock). The core keeps no threads; these live in one pool
// made on first use, and the calling thread always works too, so a busy pool only makes a
// read slower, never stuck.
#pragma once

#include "kestrava/vault/support/parallel.hpp"

class QThreadPool;

namespace kestrava::session {

// A runner that spreads the tasks over `pool` and the calling thread; `pool` must outlive
// every call of the runner.
[[nodiscard]] vault::ParallelRunner parallel_runner_on(QThreadPool& pool);

// The runner on the application's read pool (one thread fewer than the processor has).
[[nodiscard]] const vault::ParallelRunner& vault_read_runner();

}  // namespace kestrava::session
