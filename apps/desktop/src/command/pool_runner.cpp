// The runner over the "kestrava-api" pool.
#include "command/pool_runner.hpp"

#include "settings/stores.hpp"

namespace kestrava::command {

void run_on_api_pool(std::size_t count, const std::function<void(std::size_t)>& task) {
    // The runner is built on the first call and kept from then on, so later calls share it and do
    // not ask for the pool again.
    static const vault::ParallelRunner runner = session::parallel_runner_on(settings::stores::api_pool());
    runner(count, task);
}

vault::ParallelRunner api_pool_runner(std::shared_ptr<session::LendGate> gate) {
    return session::parallel_runner_on(settings::stores::api_pool(), std::move(gate));
}

}  // namespace kestrava::command
