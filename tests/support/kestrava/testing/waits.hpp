// Waiting in tests: for a condition, up to a deadline that KESTRAVA_TEST_TIME_SCALE stretches on
// a slow or loaded machine. A wait that runs out says on standard error what it waited for,
// where, for how long and the last state it saw, so that a failure under load can be read from
// the log alone. Free of Qt: the desktop tests pass their event loop as the step between checks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

#include "kestrava/testing/time_scale.hpp"

namespace kestrava::testing_support {

// What a wait that runs out reports: the condition in words and, when given, the state it saw
// at its last check.
struct Waiting {
    std::string what;
    std::function<std::string()> seen = {};
};

namespace detail {

inline void report_timeout(std::chrono::milliseconds limit, const Waiting& waiting,
                           const std::source_location& where) {
    std::string test;
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        test = std::string(info->test_suite_name()) + "." + info->name() + ": ";
    const std::string what = waiting.what.empty() ? "the condition there" : waiting.what;
    const std::string seen = waiting.seen ? waiting.seen() : std::string();
    std::fprintf(stderr, "%swaited %.1f s (time scale %g) at %s:%u for %s%s%s\n", test.c_str(),
                 double(limit.count()) / 1000.0, time_scale(), where.file_name(), unsigned(where.line()),
                 what.c_str(), seen.empty() ? "" : "; last seen: ", seen.c_str());
    std::fflush(stderr);
}

}  // namespace detail

// Checks `ready` until it holds or the scaled `limit` has passed, running `between` after each
// failed check (the event loop of a Qt test, or a short sleep); whether it held at the end.
template <typename Ready, typename Between>
bool wait_until_between(Ready&& ready, std::chrono::milliseconds limit, Between&& between,
                        const Waiting& waiting = {},
                        std::source_location where = std::source_location::current()) {
    const auto stretched = scaled(limit);
    const auto end = std::chrono::steady_clock::now() + stretched;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        between();
    }
    if (ready()) return true;
    detail::report_timeout(stretched, waiting, where);
    return false;
}

// The same with a 10 ms pause between checks, for tests without an event loop.
template <typename Ready>
bool wait_until_polled(Ready&& ready, std::chrono::milliseconds limit, const Waiting& waiting = {},
                       std::source_location where = std::source_location::current()) {
    return wait_until_between(
        std::forward<Ready>(ready), limit, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); },
        waiting, where);
}

}  // namespace kestrava::testing_support
