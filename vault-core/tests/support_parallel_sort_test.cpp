// The parallel stable sort against std::stable_sort: many equal keys, part edges, parts run out
// of order and on several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "kestrava/vault/support/parallel.hpp"

namespace kestrava::vault {
namespace {

// Runs the tasks last first, so a sort that leans on task order shows it.
void backwards(std::size_t count, const std::function<void(std::size_t)>& task) {
    for (std::size_t i = count; i-- > 0;) task(i);
}

// Three threads taking tasks by turns.
void on_threads(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < count; i += 3) task(i);
        });
    }
}

TEST(ParallelStableSort, GivesWhatStableSortGives) {
    struct Case {
        std::size_t items;
        std::size_t part;
        int distinct_keys;
    };
    const Case cases[] = {
        {0, 7, 3},         {1, 7, 3},       {6, 7, 3},        {7, 7, 3},     {8, 7, 3},
        {14, 7, 1},        {15, 7, 2},      {50, 7, 5},       {1000, 7, 40}, {1000, 1, 3},
        {1000, 999, 1000}, {1001, 1000, 2}, {20000, 256, 17},
    };
    const ParallelRunner runners[] = {ParallelRunner(backwards), ParallelRunner(on_threads)};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        std::vector<int> keys(c.items);
        for (auto& k : keys) k = static_cast<int>(rng() % static_cast<unsigned>(c.distinct_keys));
        std::vector<std::size_t> expected(c.items);
        for (std::size_t i = 0; i < c.items; ++i) expected[i] = i;
        const auto less = [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; };
        std::stable_sort(expected.begin(), expected.end(), less);
        for (const auto& runner : runners) {
            std::vector<std::size_t> order(c.items);
            for (std::size_t i = 0; i < c.items; ++i) order[i] = i;
            parallel_stable_sort(order, less, runner, c.part);
            EXPECT_EQ(order, expected) << c.items << " items in parts of " << c.part;
        }
    }
}

}  // namespace
}  // namespace kestrava::vault
