// Waiting for the application's own timers in the desktop tests.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <source_location>
#include <string>

#include "qt_waits.hpp"

namespace kestrava::testing_support {

// Runs the main thread's events until the timers of `delay` started before this call have fired:
// a timer of the same delay started now fires after them.
inline bool wait_past_timers_of(std::chrono::milliseconds delay,
                                std::source_location where = std::source_location::current()) {
    QObject guard;  // no call once the wait is over
    auto fired = std::make_shared<bool>(false);
    QTimer::singleShot(delay, &guard, [fired] { *fired = true; });
    return wait_with_events([&] { return *fired; }, delay + std::chrono::seconds(5),
                            {"a timer of " + std::to_string(delay.count()) + " ms to fire"}, where);
}

}  // namespace kestrava::testing_support
