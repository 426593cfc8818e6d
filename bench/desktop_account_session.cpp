// The cached path of obtaining the service session: every authorised call takes it, so it must
// stay well under a microsecond (a mutex, a clock reading and a copy of the token).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "account/server.hpp"
#include "kestrava/platform/fake_keys.hpp"

namespace {

using namespace kestrava;

void BM_CachedSession(benchmark::State& bench) {
    platform::FakeDeviceKeys device_keys;
    platform::FakeEnclaveKeys enclave;
    account::ServiceSetup setup;
    setup.uptime = [] { return std::chrono::nanoseconds(std::chrono::seconds(100)); };
    account::AccountState state(std::filesystem::temp_directory_path(), settings::PasswordEvery::TwoWeeks,
                                enclave, device_keys, nullptr, std::move(setup));
    state.sessions.entry = account::SessionCache::Entry{
        account::ServiceSession{vault::SecretString(std::string(43, 't')), "2026-12-17T02:00:00Z", 1},
        std::chrono::nanoseconds(std::chrono::seconds(50))};
    for (auto _ : bench) {
        auto session = account::obtain_service_session(state);
        benchmark::DoNotOptimize(session);
    }
}
BENCHMARK(BM_CachedSession);

}  // namespace

BENCHMARK_MAIN();
