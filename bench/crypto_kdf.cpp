// derive_master_key with the default parameters (1 GiB, 2 passes, 4 lanes) beside the argon2
// command-line tool run with the same parameters; "ratio" is our time over the tool's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestrava/vault/account/kdf.hpp"

namespace kv = kestrava::vault;

namespace {

constexpr char kPassword[] = "correct horse battery staple";
constexpr char kSaltText[] = "kestrava-salt-16";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time of one run of the tool; negative when it is missing or fails.
double run_tool(const kv::KdfParams& p) {
    const std::string cmd = std::string("printf '%s' '") + kPassword + "' | argon2 " + kSaltText +
                            " -id -t " + std::to_string(p.iterations) + " -k " +
                            std::to_string(p.memory_kib) + " -p " + std::to_string(p.parallelism) +
                            " -l 32 -r >/dev/null";
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = seconds_since(start);
    return rc == 0 ? s : -1;
}

void BM_DeriveMasterKeyDefaultVsTool(benchmark::State& state) {
    if (access("/usr/bin/argon2", X_OK) != 0) {
        state.SkipWithError("the argon2 tool is not installed");
        return;
    }
    kv::Salt salt{};
    std::copy_n(kSaltText, 16, salt.begin());
    double ours = 0, tool = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto key = kv::derive_master_key(kPassword, salt, kv::kDefaultKdfParams);
        const double s = seconds_since(start);
        if (!key) {
            state.SkipWithError("derive_master_key failed");
            return;
        }
        state.SetIterationTime(s);
        ours += s;
        const double t = run_tool(kv::kDefaultKdfParams);
        if (t < 0) {
            state.SkipWithError("the argon2 tool failed");
            return;
        }
        tool += t;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["tool_s"] = tool / n;
    state.counters["ratio"] = ours / tool;
}

}  // namespace

BENCHMARK(BM_DeriveMasterKeyDefaultVsTool)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
