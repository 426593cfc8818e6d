// Our Argon2id fill against the published vector and against libargon2 over seeded random
// parameters, on both of our paths; segments filled in pieces; the working area kept between
// derivations; derivations at once, beside each other on two areas or in turns; the lane workers.
#include <argon2.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "account/argon2.hpp"
#include "account/lane_pool.hpp"
#include "crypto_test_util.hpp"

namespace kestrava::vault::detail {
namespace {
using test::to_hex;

struct EngineCase {
    const char* name;
    Argon2Engine engine;
};

// Our two paths; the vector one only where the processor has AVX2.
std::vector<EngineCase> our_engines() {
    std::vector<EngineCase> engines{{"portable", Argon2Engine::Portable}};
    if (cpu_has_avx2()) engines.push_back({"avx2", Argon2Engine::Avx2});
    return engines;
}

Bytes derive(Argon2Engine engine, const Argon2Input& in, std::size_t tag_len) {
    Bytes tag(tag_len);
    const int rc = argon2id_with(engine, in, tag);
    EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
    return tag;
}

TEST(Argon2Fill, Rfc9106Vector) {
    const Bytes password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
    const Argon2Input in{password, salt, secret, ad, 3, 32, 4};
    std::vector<EngineCase> engines = our_engines();
    engines.push_back({"libargon2", Argon2Engine::Libargon2});
    for (const auto& e : engines) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(to_hex(derive(e.engine, in, 32)),
                  "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
    }
}

TEST(Argon2Fill, TheProductionPathIsTheVectorOneWherePossible) {
    EXPECT_EQ(default_argon2_engine(), cpu_has_avx2() ? Argon2Engine::Avx2 : Argon2Engine::Libargon2);
}

Bytes random_bytes(std::mt19937_64& rng, std::size_t min, std::size_t max) {
    std::uniform_int_distribution<std::size_t> len(min, max);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(len(rng));
    for (auto& b : out) b = static_cast<std::uint8_t>(byte(rng));
    return out;
}

struct Params {
    std::uint32_t memory_kib;
    std::uint32_t iterations;
    std::uint32_t parallelism;
    std::size_t tag_len;
};

// Equal to libargon2 byte for byte on every path, over many shapes: memory that is and is not a
// multiple of four lanes, the smallest memory per lane, passes 1 to 4, lanes 1 to 8, and
// inputs of many lengths. Most cases are small; a few fill tens of MiB.
TEST(Argon2Fill, MatchesLibargon2OverRandomParameters) {
    std::mt19937_64 rng(0x6b657374726176);  // fixed seed: every run checks the same cases
    std::vector<Params> cases;
    std::uniform_int_distribution<std::uint32_t> lanes(1, 8), passes(1, 4), tag(16, 160);
    for (int i = 0; i < 48; ++i) {
        const std::uint32_t p = lanes(rng);
        std::uniform_int_distribution<std::uint32_t> mem(8 * p, i % 4 == 0 ? 4096 : 512);
        cases.push_back({mem(rng), passes(rng), p, tag(rng)});
    }
    cases.push_back({8, 1, 1, 32});       // the least memory there is
    cases.push_back({64, 4, 8, 32});      // eight blocks per lane
    cases.push_back({1031, 2, 3, 1024});  // rounded down to a multiple of 12 blocks; long tag
    cases.push_back({4096, 3, 5, 48});    // 4 MiB, five lanes
    cases.push_back({65536, 1, 4, 32});   // 64 MiB
    cases.push_back({16384, 4, 2, 64});   // 16 MiB, four passes
    cases.push_back({32768, 2, 8, 32});   // 32 MiB, eight lanes

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Params& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + std::to_string(c.memory_kib) + " KiB, " +
                     std::to_string(c.iterations) + " passes, " + std::to_string(c.parallelism) +
                     " lanes, tag " + std::to_string(c.tag_len));
        const Bytes password = random_bytes(rng, 0, 130);
        const Bytes salt = random_bytes(rng, 8, 70);
        const Bytes secret = random_bytes(rng, 0, i % 3 == 0 ? 0 : 64);
        const Bytes ad = random_bytes(rng, 0, i % 5 == 0 ? 0 : 100);
        const Argon2Input in{password, salt, secret, ad, c.iterations, c.memory_kib, c.parallelism};
        const Bytes want = derive(Argon2Engine::Libargon2, in, c.tag_len);
        for (const auto& e : our_engines()) {
            SCOPED_TRACE(e.name);
            // The portable path is slow under the sanitizers: it runs the cases up to 4 MiB.
            if (e.engine == Argon2Engine::Portable && c.memory_kib > 4096) continue;
            EXPECT_EQ(to_hex(derive(e.engine, in, c.tag_len)), to_hex(want));
        }
    }
}

TEST(Argon2Fill, RefusesWhatItCannotDerive) {
    const Bytes password(4, 1), salt(16, 2), short_salt(7, 2);
    struct Case {
        const char* name;
        Argon2Input in;
        std::size_t tag_len;
        int rc;
    };
    const Case cases[] = {
        {"tag under 16 bytes", {password, salt, {}, {}, 1, 8, 1}, 15, ARGON2_OUTPUT_TOO_SHORT},
        {"no passes", {password, salt, {}, {}, 0, 8, 1}, 32, ARGON2_TIME_TOO_SMALL},
        {"no lanes", {password, salt, {}, {}, 1, 8, 0}, 32, ARGON2_LANES_TOO_FEW},
        {"under 8 KiB per lane", {password, salt, {}, {}, 1, 15, 2}, 32, ARGON2_MEMORY_TOO_LITTLE},
        {"salt under 8 bytes", {password, short_salt, {}, {}, 1, 8, 1}, 32, ARGON2_SALT_TOO_SHORT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes tag(c.tag_len);
        EXPECT_EQ(argon2id_with(Argon2Engine::Portable, c.in, tag), c.rc);
    }
}

TEST(Argon2WorkArea, AlignedZeroedAndEmptyWhenRefused) {
    Argon2WorkArea area(3 * 1024 * 1024 + 1024);
    ASSERT_TRUE(area.ok());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(area.data()) % (2 * 1024 * 1024), 0u);
    EXPECT_EQ(area.size(), 3u * 1024 * 1024 + 1024);
    bool zero = true;
    for (std::size_t i = 0; i < area.size(); i += 4093) zero = zero && area.data()[i] == 0;
    EXPECT_TRUE(zero);
    area.data()[area.size() - 1] = 0xaa;  // the whole size is writable

    // More address space than any system maps: refused, and no crash.
    Argon2WorkArea huge(std::size_t{1} << 62);
    EXPECT_FALSE(huge.ok());
    Argon2WorkArea none(0);
    EXPECT_FALSE(none.ok());
}

// Derivations on several threads at once share the workers and still give the same bytes.
TEST(Argon2Fill, ConcurrentDerivationsShareTheWorkers) {
    const Bytes password(9, 7), salt(16, 5);
    const Argon2Input in{password, salt, {}, {}, 2, 256, 4};
    const Bytes want = derive(Argon2Engine::Libargon2, in, 32);
    std::vector<Bytes> got(6, Bytes(32));
    std::vector<int> rc(got.size(), -1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] {
            rc[i] = argon2id_with(
                default_argon2_engine() == Argon2Engine::Avx2 ? Argon2Engine::Avx2 : Argon2Engine::Portable,
                in, got[i]);
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(rc[i], ARGON2_OK);
        EXPECT_EQ(to_hex(got[i]), to_hex(want));
    }
}

// Segments long enough to be filled in pieces, handed between threads: pieces that split an
// address block, a first slice whose first piece starts after the seed blocks, one lane alone,
// and more lanes than the process may use processors, so that pieces of one lane move between
// threads.
TEST(Argon2Fill, SegmentsFilledInPiecesMatchLibargon2) {
    struct Case {
        std::string name;
        std::uint32_t segment_blocks;
        std::uint32_t passes;
        std::uint32_t lanes;
    };
    std::vector<Case> cases = {
        {"two whole pieces, four lanes", 2 * kArgon2PieceBlocks, 1, 4},
        {"three pieces not on address-block edges, three lanes", 3 * kArgon2PieceBlocks + 77, 2, 3},
        {"two pieces, one lane", 2 * kArgon2PieceBlocks + 5, 2, 1},
        {"two pieces, nine lanes", 2 * kArgon2PieceBlocks, 1, 9},
    };
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    if (usable > 0 && usable < 64) {
        const auto lanes = static_cast<std::uint32_t>(usable + 1);
        cases.push_back({"one piece, more lanes than processors", 300, 2, lanes});
        cases.push_back(
            {"pieces of two lengths, more lanes than processors", 2 * kArgon2PieceBlocks + 77, 1, lanes});
    }
    const Bytes password(11, 0x5a), salt(16, 0xa5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Argon2Input in{password, salt, {}, {}, c.passes, 4 * c.segment_blocks * c.lanes, c.lanes};
        const Bytes want = derive(Argon2Engine::Libargon2, in, 32);
        for (const auto& e : our_engines()) {
            SCOPED_TRACE(e.name);
            // The portable path is slow under the sanitizers: the one-lane case covers it.
            if (e.engine == Argon2Engine::Portable && c.lanes > 1) continue;
            EXPECT_EQ(to_hex(derive(e.engine, in, 32)), to_hex(want));
        }
    }
}

// The kept working area: a derivation on it gives the bytes of one on fresh memory, whether it
// is the same size or larger (kept from a larger derivation before), and it holds nothing but
// zeros once a derivation ends.
TEST(Argon2WorkArea, AKeptAreaDerivesWhatAFreshOneDoes) {
    struct Case {
        const char* name;
        Bytes password, salt, secret, ad;
        std::uint32_t iterations, memory_kib, parallelism;
        const char* want_hex;  // published; empty where libargon2 gives the answer
    };
    const Case cases[] = {
        {"published vector", Bytes(32, 0x01), Bytes(16, 0x02), Bytes(8, 0x03), Bytes(12, 0x04), 3, 32, 4,
         "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"},
        {"one lane", Bytes(5, 0x61), Bytes(16, 0x73), {}, {}, 2, 64, 1, ""},
        {"4 MiB, four lanes", Bytes(20, 0x70), Bytes(24, 0x11), {}, Bytes(3, 0x22), 2, 4096, 4, ""},
        {"in pieces, 36 MiB",
         Bytes(9, 0x09),
         Bytes(16, 0x10),
         Bytes(4, 0x33),
         {},
         1,
         4 * 2 * kArgon2PieceBlocks + 4 * 256,
         1,
         ""},
    };
    const Argon2Engine engine = cpu_has_avx2() ? Argon2Engine::Avx2 : Argon2Engine::Portable;
    std::vector<std::string> wants;
    for (const auto& c : cases) {
        const Argon2Input in{c.password, c.salt, c.secret, c.ad, c.iterations, c.memory_kib, c.parallelism};
        wants.push_back(*c.want_hex ? c.want_hex : to_hex(derive(Argon2Engine::Libargon2, in, 32)));
    }
    const auto all_zero = [] {
        const Argon2AreaLease lease(1);
        if (lease.area() == nullptr) return false;
        const std::uint8_t* p = lease.area()->data();
        for (std::size_t i = 0; i < lease.area()->size(); ++i)
            if (p[i] != 0) return false;
        return true;
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const Argon2Input in{c.password, c.salt, c.secret, c.ad, c.iterations, c.memory_kib, c.parallelism};
        release_kept_work_area();
        EXPECT_EQ(to_hex(derive(engine, in, 32)), wants[i]) << "fresh";
        const std::size_t kept = kept_work_area_bytes();
        EXPECT_GE(kept, std::size_t{c.memory_kib} / (4 * c.parallelism) * 4 * c.parallelism * 1024);
        EXPECT_TRUE(all_zero());
        EXPECT_EQ(to_hex(derive(engine, in, 32)), wants[i]) << "kept, the same size";
        EXPECT_EQ(kept_work_area_bytes(), kept) << "the kept area was not the one lent";
        EXPECT_TRUE(all_zero());
    }
    // The largest is kept now; every smaller derivation borrows it.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.name) + ", on a larger kept area");
        const Argon2Input in{c.password, c.salt, c.secret, c.ad, c.iterations, c.memory_kib, c.parallelism};
        EXPECT_EQ(to_hex(derive(engine, in, 32)), wants[i]);
        EXPECT_TRUE(all_zero());
    }
    release_kept_work_area();
    EXPECT_EQ(kept_work_area_bytes(), 0u);
}

// Derivations of different shapes on several threads at once share the kept areas (one grows
// for the larger while the others wait) and each gives its own bytes.
TEST(Argon2Fill, DerivationsOfDifferentShapesAtOnceEachGiveTheirOwnBytes) {
    struct Shape {
        std::uint32_t iterations, memory_kib, parallelism;
    };
    const Shape shapes[] = {{3, 32, 4}, {2, 1024, 2}, {1, 8192, 4}, {2, 256, 1}, {1, 16384, 3}};
    const Bytes password(13, 0x42);
    std::vector<Bytes> salts;
    std::vector<std::string> wants;
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
        salts.emplace_back(16, static_cast<std::uint8_t>(i + 1));
        const Argon2Input in{
            password, salts[i], {}, {}, shapes[i].iterations, shapes[i].memory_kib, shapes[i].parallelism};
        wants.push_back(to_hex(derive(Argon2Engine::Libargon2, in, 32)));
    }
    release_kept_work_area();  // the first turns map, grow and reuse the area
    const Argon2Engine engine = cpu_has_avx2() ? Argon2Engine::Avx2 : Argon2Engine::Portable;
    constexpr int kRounds = 3;
    std::vector<std::string> got(std::size(shapes) * kRounds);
    std::vector<int> rc(got.size(), -1);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            const std::size_t i = t % std::size(shapes);
            const Argon2Input in{password,
                                 salts[i],
                                 {},
                                 {},
                                 shapes[i].iterations,
                                 shapes[i].memory_kib,
                                 shapes[i].parallelism};
            Bytes tag(32);
            rc[t] = argon2id_with(engine, in, tag);
            got[t] = to_hex(tag);
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t t = 0; t < got.size(); ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(rc[t], ARGON2_OK);
        EXPECT_EQ(got[t], wants[t % std::size(shapes)]);
    }
}

// A derivation that finds the kept area lent gets the second one and runs beside the holder
// when the process may use processors for both; else it waits for the holder to end. Either
// way it gives libargon2's bytes, and afterwards both kept areas hold nothing but zeros, the
// holder's scribbles included.
TEST(Argon2WorkArea, ASecondDerivationRunsBesideTheFirstWhenTheProcessorsSuffice) {
    const unsigned cpus = usable_cpus();
    if (cpus < 2) GTEST_SKIP() << "one processor: derivations always take turns";
    struct Case {
        const char* name;
        std::uint32_t held_lanes;  // of the derivation holding the kept area
        std::uint32_t iterations, memory_kib, parallelism;
        bool beside;
    };
    const std::uint32_t pieces_kib = 4 * 2 * kArgon2PieceBlocks * 4;  // 32 MiB, four lanes
    const Case cases[] = {
        {"one lane beside one lane", 1, 2, 64, 1, true},
        {"four lanes in pieces beside one lane", 1, 1, pieces_kib, 4, cpus >= 5},
        {"published shape beside a holder of all but one processor", cpus - 1, 3, 32, 4, false},
        {"one lane beside a holder of every processor", cpus, 2, 256, 1, false},
    };
    const auto all_zero = [](const Argon2AreaLease& lease) {
        if (lease.area() == nullptr) return false;
        const std::uint8_t* p = lease.area()->data();
        for (std::size_t i = 0; i < lease.area()->size(); ++i)
            if (p[i] != 0) return false;
        return true;
    };
    const Bytes password(10, 0x3c), salt(16, 0xc3);
    const Argon2Engine engine = cpu_has_avx2() ? Argon2Engine::Avx2 : Argon2Engine::Portable;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Argon2Input in{password, salt, {}, {}, c.iterations, c.memory_kib, c.parallelism};
        const std::string want = to_hex(derive(Argon2Engine::Libargon2, in, 32));
        release_kept_work_area();
        auto held = std::make_unique<Argon2AreaLease>(std::size_t{1} << 20, c.held_lanes);
        ASSERT_NE(held->area(), nullptr);
        held->area()->data()[held->area()->size() - 1] = 0x77;  // its own work, wiped when it ends
        auto second = std::async(std::launch::async, [&] { return to_hex(derive(engine, in, 32)); });
        if (c.beside) {
            ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready)
                << "it waited for the holder";
            held.reset();
        } else {
            EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
                << "it ran beside a holder that fills the processors";
            held.reset();
        }
        EXPECT_EQ(second.get(), want);
        const std::size_t area_bytes =
            std::size_t{c.memory_kib} / (4 * c.parallelism) * 4 * c.parallelism * 1024;
        if (c.beside) {
            EXPECT_EQ(kept_work_area_bytes(), (std::size_t{1} << 20) + area_bytes) << "two areas are kept";
        } else {
            EXPECT_EQ(kept_work_area_bytes(), std::max(std::size_t{1} << 20, area_bytes))
                << "one area is kept";
        }
        const Argon2AreaLease first(1, 1);
        const Argon2AreaLease other(1, 1);  // the first is lent: the second area
        EXPECT_TRUE(all_zero(first));
        EXPECT_TRUE(all_zero(other));
    }
    release_kept_work_area();
    EXPECT_EQ(kept_work_area_bytes(), 0u);
}

TEST(LaneWorkers, RunEveryIndexOnceAndReturnWhenAllAreDone) {
    for (std::uint32_t count : {0u, 1u, 3u, 17u, 64u}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(count);
        run_on_lane_workers(count, [&](std::uint32_t i) { runs[i].fetch_add(1); });
        for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    }
}

// Several callers at once each get every one of their own indices run once.
TEST(LaneWorkers, SeveralCallersAtOnceEachGetTheirOwnIndicesRun) {
    constexpr std::uint32_t kCallers = 5, kCount = 23;
    std::vector<std::vector<std::atomic<int>>> runs(kCallers);
    for (auto& r : runs) r = std::vector<std::atomic<int>>(kCount);
    std::vector<std::thread> callers;
    for (std::uint32_t c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round)
                run_on_lane_workers(kCount, [&](std::uint32_t i) { runs[c][i].fetch_add(1); });
        });
    }
    for (auto& t : callers) t.join();
    for (std::uint32_t c = 0; c < kCallers; ++c) {
        for (std::uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(runs[c][i].load(), 20) << c << "/" << i;
    }
}

// A task posted for later runs once on a worker; one posted before it and replaced never runs.
TEST(LaneWorkers, ALaterTaskRunsOnceAndTheLatestPostWins) {
    std::atomic<int> replaced{0}, latest{0};
    if (!call_later_on_lane_worker(std::chrono::milliseconds(30), [&] { replaced.fetch_add(1); }))
        GTEST_SKIP() << "one processor: the process has no lane workers";
    ASSERT_TRUE(call_later_on_lane_worker(std::chrono::milliseconds(60), [&] { latest.fetch_add(1); }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (latest.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong second call
    EXPECT_EQ(latest.load(), 1);
    EXPECT_EQ(replaced.load(), 0);
}

}  // namespace
}  // namespace kestrava::vault::detail
