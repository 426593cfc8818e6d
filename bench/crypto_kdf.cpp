// derive_master_key with the default parameters (1 GiB, 2 passes, 4 lanes) beside the argon2
// command-line tool and beside libargon2 in this process, run back to back in every round so
// that all three see the same machine load; min and median of each, and their ratios ("ratio"
// is our time over the other's). Run it under `taskset -c 0,1` for the two-core figure. The
// first benchmark reports the peak resident memory of one derivation; the last starts two
// derivations at once on each side (two threads here, each on a working area of its own where
// the processors suffice for both, else in turns on one; two tool processes there). System time (sys_s) is
// per derivation: the kernel's share, mostly faulting the memory in.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>
#include <thread>
#include <vector>

#include "kestrava/vault/account/kdf.hpp"

namespace kv = kestrava::vault;

namespace {

constexpr char kPassword[] = "correct horse battery staple";
constexpr char kSaltText[] = "kestrava-salt-16";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// System time of this process (every thread) or of its waited-for children, in seconds.
double system_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
}

double peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // KiB on Linux
}

kv::Salt bench_salt() {
    kv::Salt salt{};
    std::copy_n(kSaltText, 16, salt.begin());
    return salt;
}

std::string tool_command(const kv::KdfParams& p) {
    return std::string("printf '%s' '") + kPassword + "' | argon2 " + kSaltText + " -id -t " +
           std::to_string(p.iterations) + " -k " + std::to_string(p.memory_kib) + " -p " +
           std::to_string(p.parallelism) + " -l 32 -r >/dev/null";
}

// Wall time of one run of the tool as a child process, or of two started together until the
// later one ends; negative when it is missing or fails.
double run_tool(const kv::KdfParams& p, bool two = false) {
    std::string cmd = tool_command(p);
    if (two) cmd = "(" + cmd + ") & a=$!; (" + cmd + ") & b=$!; wait $a && wait $b";
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = seconds_since(start);
    return rc == 0 ? s : -1;
}

// libargon2 in this process, as the library's own threads run it.
double run_libargon2(const kv::KdfParams& p, std::uint8_t (&out)[32]) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = argon2id_hash_raw(p.iterations, p.memory_kib, p.parallelism, kPassword,
                                     std::strlen(kPassword), kSaltText, 16, out, sizeof out);
    const double s = seconds_since(start);
    return rc == ARGON2_OK ? s : -1;
}

double min_of(std::vector<double> v) {
    return *std::min_element(v.begin(), v.end());
}
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// One derivation in a fresh process: the high-water mark of resident memory after it, and its
// system time with memory the process has never used.
void BM_DeriveMasterKeyPeakRss(benchmark::State& state) {
    const double before = peak_rss_mib();
    const double sys_before = system_seconds(RUSAGE_SELF);
    for (auto _ : state) {
        auto key = kv::derive_master_key(kPassword, bench_salt(), kv::kDefaultKdfParams);
        if (!key) state.SkipWithError("derive_master_key failed");
    }
    state.counters["first_sys_s"] = system_seconds(RUSAGE_SELF) - sys_before;
    state.counters["rss_before_MiB"] = before;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["limit_MiB"] = 1024 + 16;
}

void BM_DeriveMasterKeyDefaultVsToolAndLibargon2(benchmark::State& state) {
    const bool have_tool = access("/usr/bin/argon2", X_OK) == 0;
    if (!have_tool) {
        state.SkipWithError("the argon2 tool is not installed");
        return;
    }
    const kv::Salt salt = bench_salt();
    std::vector<double> ours, tool, lib, ours_sys, tool_sys;
    for (auto _ : state) {
        const double sys_before = system_seconds(RUSAGE_SELF);
        auto start = std::chrono::steady_clock::now();
        auto key = kv::derive_master_key(kPassword, salt, kv::kDefaultKdfParams);
        const double s = seconds_since(start);
        if (!key) {
            state.SkipWithError("derive_master_key failed");
            return;
        }
        ours_sys.push_back(system_seconds(RUSAGE_SELF) - sys_before);
        state.SetIterationTime(s);
        ours.push_back(s);

        const double tool_sys_before = system_seconds(RUSAGE_CHILDREN);
        const double t = run_tool(kv::kDefaultKdfParams);
        if (t < 0) {
            state.SkipWithError("the argon2 tool failed");
            return;
        }
        tool_sys.push_back(system_seconds(RUSAGE_CHILDREN) - tool_sys_before);
        tool.push_back(t);

        std::uint8_t reference[32];
        const double l = run_libargon2(kv::kDefaultKdfParams, reference);
        if (l < 0 || std::memcmp(reference, key->span().data(), sizeof reference) != 0) {
            state.SkipWithError("libargon2 failed or derived other bytes");
            return;
        }
        lib.push_back(l);
    }
    state.counters["cpus"] = usable_cpus();
    state.counters["ours_min_s"] = min_of(ours);
    state.counters["ours_med_s"] = median_of(ours);
    state.counters["tool_min_s"] = min_of(tool);
    state.counters["tool_med_s"] = median_of(tool);
    state.counters["lib_min_s"] = min_of(lib);
    state.counters["lib_med_s"] = median_of(lib);
    state.counters["ratio_tool_min"] = min_of(ours) / min_of(tool);
    state.counters["ratio_tool_med"] = median_of(ours) / median_of(tool);
    state.counters["ratio_lib_min"] = min_of(ours) / min_of(lib);
    state.counters["ratio_lib_med"] = median_of(ours) / median_of(lib);
    state.counters["ours_first_s"] = ours.front();
    state.counters["ours_sys_first_s"] = ours_sys.front();
    state.counters["ours_sys_med_s"] = median_of(ours_sys);
    state.counters["tool_sys_med_s"] = median_of(tool_sys);
}

// Two derivations at once: ours on two threads of this process against two tool processes,
// back to back in every round; each time runs until the later of the two ends.
void BM_TwoDerivationsAtOnceVsTool(benchmark::State& state) {
    if (access("/usr/bin/argon2", X_OK) != 0) {
        state.SkipWithError("the argon2 tool is not installed");
        return;
    }
    const kv::Salt salt = bench_salt();
    std::vector<double> ours, tool, ours_sys, tool_sys;
    for (auto _ : state) {
        const double sys_before = system_seconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        std::expected<kv::Key, kv::CryptoError> beside = std::unexpected(kv::CryptoError::InvalidKdfParams);
        std::thread other([&] { beside = kv::derive_master_key(kPassword, salt, kv::kDefaultKdfParams); });
        auto key = kv::derive_master_key(kPassword, salt, kv::kDefaultKdfParams);
        other.join();
        const double s = seconds_since(start);
        if (!key || !beside ||
            std::memcmp(key->span().data(), beside->span().data(), key->span().size()) != 0) {
            state.SkipWithError("derive_master_key failed or the two derived other bytes");
            return;
        }
        ours_sys.push_back((system_seconds(RUSAGE_SELF) - sys_before) / 2);
        state.SetIterationTime(s);
        ours.push_back(s);

        const double tool_sys_before = system_seconds(RUSAGE_CHILDREN);
        const double t = run_tool(kv::kDefaultKdfParams, true);
        if (t < 0) {
            state.SkipWithError("the argon2 tool failed");
            return;
        }
        tool_sys.push_back((system_seconds(RUSAGE_CHILDREN) - tool_sys_before) / 2);
        tool.push_back(t);
    }
    state.counters["cpus"] = usable_cpus();
    state.counters["ours_min_s"] = min_of(ours);
    state.counters["ours_med_s"] = median_of(ours);
    state.counters["tool_min_s"] = min_of(tool);
    state.counters["tool_med_s"] = median_of(tool);
    state.counters["ratio_tool_min"] = min_of(ours) / min_of(tool);
    state.counters["ratio_tool_med"] = median_of(ours) / median_of(tool);
    state.counters["ours_sys_med_s"] = median_of(ours_sys);
    state.counters["tool_sys_med_s"] = median_of(tool_sys);
}

}  // namespace

BENCHMARK(BM_DeriveMasterKeyPeakRss)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeriveMasterKeyDefaultVsToolAndLibargon2)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoDerivationsAtOnceVsTool)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
