// Building the key ring: 40 cached spaces and 160 groups (four per space, each with a direct
// grant and a grant to its space), every signature and grant valid. Target under 60 ms; about
// 39 ms on the 15-core machine at load 8. Nearly all of it is libsodium: per circle two Ed25519
// checks (its published key, its grant), one X25519 agreement and one public key derived to
// prove the opened key (about 55, 35 and 32 us each there): some 35 ms for the 200.
#include <benchmark/benchmark.h>

#include "bench_circles.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"

namespace {

using namespace kestrava;

void BM_LoadSpaceKeys(benchmark::State& state) {
    auto made = bench::make_bench_vault({});
    bench::fill_circles(made, 40, 4);
    for (auto _ : state) {
        auto ring = sync::load_space_keys(made.vault);
        if (!ring || ring->space_keys().size() != 40 || ring->group_keys().size() != 160) std::abort();
        benchmark::DoNotOptimize(ring->group_keys().size());
    }
    std::filesystem::remove_all(made.dir);
}
BENCHMARK(BM_LoadSpaceKeys)->Unit(benchmark::kMillisecond);

}  // namespace
