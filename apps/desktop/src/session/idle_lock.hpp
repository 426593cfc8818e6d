// The idle lock: every 15 seconds, while a lock time is set, compare the system's idle time
// (or, when the system cannot say, the time since LastActivity) with it and lock when reached.
#pragma once

#include <QObject>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>

#include "globals/globals.hpp"
#include "kestrava/platform/idle_time.hpp"

namespace kestrava::session {

inline constexpr std::chrono::milliseconds kIdleCheckPeriod{15000};

// A duration as whole seconds and nanoseconds; wide enough for any usable idle time.
struct IdleDuration {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;
    friend auto operator<=>(const IdleDuration&, const IdleDuration&) = default;
};

// The system's answer as a duration: under 2^-31 s is zero, the rest rounds to whole
// nanoseconds. Negative, NaN or 2^64 s and above are unusable: the monotonic time since
// `last_activity` serves instead (zero when that lies ahead of `now`).
[[nodiscard]] IdleDuration idle_duration(double system_seconds, std::chrono::nanoseconds now,
                                         std::chrono::nanoseconds last_activity);

// One check; true when it locked.
bool check_idle_lock(globals::Globals& globals, platform::IdleTime& idle, std::chrono::nanoseconds now);

// The loop's wait; the real one is a Qt timer, tests fire it by hand.
class LoopTimer {
  public:
    virtual ~LoopTimer() = default;
    virtual void start_every(std::chrono::milliseconds period, std::function<void()> tick) = 0;
};

class IdleLockWatch final : public QObject {
  public:
    IdleLockWatch(globals::Globals& globals, std::unique_ptr<platform::IdleTime> idle,
                  std::unique_ptr<LoopTimer> timer, std::function<std::chrono::nanoseconds()> monotonic_now);
    // The first check runs one period after this.
    void start();

  private:
    globals::Globals& globals_;
    std::unique_ptr<platform::IdleTime> idle_;
    std::unique_ptr<LoopTimer> timer_;
    std::function<std::chrono::nanoseconds()> now_;
};

// Start-up: the loop on the X11 idle time and a Qt timer.
void start_idle_lock(globals::Globals& globals);

}  // namespace kestrava::session
