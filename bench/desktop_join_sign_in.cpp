// Signing in on loopback against the local service stand-in at the minimum key derivation: the
// whole sign-in, and the derivation alone, so that the rest (four requests, the checks and the
// local install) is their difference. Target: that rest under 150 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "join/create_account.hpp"
#include "join/local_account.hpp"
#include "join/sign_in.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/standin/harness.hpp"

namespace {

using namespace kestrava;

// The account is created with this password and both benchmarks derive from it, so a different one
// in either place would make the sign-in fail or the two timings incomparable.
constexpr const char* kPassword = "tundra violet harbour 41";

struct Setting {
    std::unique_ptr<standin::StandIn> service;
    standin::TestAccount account;
};

Setting& setting() {
    // Built on the first call and shared by both benchmarks. The service is held here because the
    // client in the sign-in benchmark talks to its URL for the whole run.
    static Setting s = [] {
        Setting out;
        auto started = standin::StandIn::start();
        if (!started) std::abort();
        out.service = std::move(*started);
        auto made = out.service->create_account("bench@example.com", kPassword);
        if (!made) std::abort();
        out.account = std::move(*made);
        return out;
    }();
    return s;
}

void BM_SignIn(benchmark::State& bench) {
    auto& s = setting();
    // mkdtemp writes the chosen suffix over the six X's, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kestrava-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    platform::FakeDeviceKeys device_keys;
    platform::FakeEnclaveKeys enclave;
    account::ServiceSetup setup;
    setup.client = *sync::ServiceClient::create(s.service->url(), "bench");
    account::AccountState state(dir, settings::PasswordEvery::TwoWeeks, enclave, device_keys, nullptr,
                                std::move(setup));
    for (auto _ : bench) {
        {
            // The inner braces end after the timer is paused, so destroying the result is not
            // measured, and it is gone before the local account is erased.
            auto opened =
                join::sign_in(state, s.account.email, vault::SecretString(kPassword), s.account.account_key);
            if (!opened) bench.SkipWithError(opened.error().diagnostic().c_str());
            bench.PauseTiming();
        }
        (void)join::erase_local_account(state);
        // With the account erased, each iteration installs it from nothing again.
        bench.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SignIn)->Unit(benchmark::kMillisecond);

void BM_DerivationAlone(benchmark::State& bench) {
    auto& s = setting();
    for (auto _ : bench) {
        // The inputs are the same account's key, id, salt and costs that the sign-in works with,
        // so subtracting this time leaves the rest.
        auto keys = vault::unlock_with_master_password(kPassword, s.account.account_key, s.account.id,
                                                       s.account.salt, s.account.kdf);
        benchmark::DoNotOptimize(keys);
    }
}
BENCHMARK(BM_DerivationAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
