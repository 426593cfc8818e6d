// The desktop tests' waits: the shared waits with the main thread's events run between checks.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <source_location>
#include <thread>

#include "kestrava/testing/waits.hpp"

namespace kestrava::testing_support {

// The events waiting on the main thread, then a short pause: without it a wait would spin on a
// core that the work it waits for needs on a two-core machine.
inline void run_events() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Runs the main thread's events until `ready` holds or the scaled `limit` has passed.
template <typename Ready>
bool wait_with_events(Ready&& ready, std::chrono::milliseconds limit, const Waiting& waiting = {},
                      std::source_location where = std::source_location::current()) {
    return wait_until_between(std::forward<Ready>(ready), limit, run_events, waiting, where);
}

}  // namespace kestrava::testing_support
