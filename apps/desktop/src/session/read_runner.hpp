// Threads the application lends to the vault core for reads that open many rows at once
// (the first listing after an unlock). The core keeps no threads; these live in one pool
// made on first use, and the calling thread always works too, so a busy pool only makes a
// read slower, never stuck.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrava/vault/support/parallel.hpp"

class QThreadPool;

namespace kestrava::session {

// A runner that spreads the tasks over `pool` and the calling thread; `pool` must outlive
// every call of the runner.
[[nodiscard]] vault::ParallelRunner parallel_runner_on(QThreadPool& pool);

// Holds a runner's lending back until it opens, once and for good. Any thread.
class LendGate {
  public:
    void open();
    // Runs `lend` at once when the gate is open, else on the thread that opens it.
    void when_open(std::function<void()> lend);

  private:
    std::mutex mutex_;
    bool open_ = false;
    std::vector<std::function<void()>> waiting_;
};

// As above, but lending `pool`'s threads only once `gate` opens: until then each call's tasks
// run on its calling thread alone, and the threads join the calls still under way when it does.
[[nodiscard]] vault::ParallelRunner parallel_runner_on(QThreadPool& pool, std::shared_ptr<LendGate> gate);

// The runner on the application's read pool (one thread fewer than the processor has).
[[nodiscard]] const vault::ParallelRunner& vault_read_runner();

}  // namespace kestrava::session
