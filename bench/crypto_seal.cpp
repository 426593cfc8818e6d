// Seal and open throughput of XChaCha20-Poly1305 for small and large values (one core).
#include <benchmark/benchmark.h>

#include "kestrava/vault/crypto/seal.hpp"

namespace kv = kestrava::vault;

namespace {

// The key is moved out of the result, and a failed draw gives a value-initialised Key instead of
// stopping the run.
kv::Key bench_key() {
    auto k = kv::random_key();
    return k ? std::move(*k) : kv::Key{};
}

void BM_AeadSeal(benchmark::State& state) {
    const kv::Key key = bench_key();
    const kv::Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x61);
    const kv::Bytes ad(64, 0x01);
    for (auto _ : state) {
        auto sealed = kv::aead_seal(key, ad, plaintext);
        benchmark::DoNotOptimize(sealed);
    }
    // Throughput counts plaintext only, not the 64 bytes of associated data: 1,000 iterations at
    // 1024 report 1,024,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_AeadOpen(benchmark::State& state) {
    const kv::Key key = bench_key();
    const kv::Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x61);
    const kv::Bytes ad(64, 0x01);
    // Sealed once outside the loop so that only opening is timed; each open must pass the same key
    // and associated data, or authentication fails.
    auto sealed = kv::aead_seal(key, ad, plaintext);
    if (!sealed) {
        state.SkipWithError("seal failed");
        return;
    }
    for (auto _ : state) {
        auto opened = kv::aead_open(key, ad, *sealed);
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// The sizes are plaintext bytes, 1 KiB and 1 MiB; fixed per-call costs weigh most on the small
// one.
BENCHMARK(BM_AeadSeal)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_AeadOpen)->Arg(1024)->Arg(1 << 20);
