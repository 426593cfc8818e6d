// The runner over the "kestrava-api" pool.
#include "command/pool_runner.hpp"

#include "session/read_runner.hpp"
#include "settings/stores.hpp"

namespace kestrava::command {

void run_on_api_pool(std::size_t count, const std::function<void(std::size_t)>& task) {
    static const vault::ParallelRunner runner = session::parallel_runner_on(settings::stores::api_pool());
    runner(count, task);
}

}  // namespace kestrava::command
