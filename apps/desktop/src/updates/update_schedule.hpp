// What one wake-up of the update watch loop does, from the phase, the times and the clock the
// caller passes in. Pure; main thread.
#pragma once

#include <chrono>
#include <optional>

#include "updates/update_phase.hpp"

namespace kestrava::updates {

using UpdateClock = std::chrono::steady_clock;

// No check yet: the first automatic check needs more than this since the loop started.
inline constexpr std::chrono::seconds kFirstCheckAfter{89};
// After a check of either kind: more than this since it started.
inline constexpr std::chrono::seconds kCheckEvery{21'599};
inline constexpr std::chrono::seconds kWakeEvery{60};

enum class WakeStep {
    Nothing,
    CheckIfAutomatic,  // read the settings; start a check when automatic updates are on
    RestartIfIdle,     // restart hidden when no vault is open and no window shows
};

struct WakeInput {
    UpdatePhaseKind phase = UpdatePhaseKind::Idle;
    std::optional<UpdateClock::time_point> check_started;
    UpdateClock::time_point loop_started;
    UpdateClock::time_point now;
};

[[nodiscard]] WakeStep wake_step(const WakeInput& in);
// A check may start from Idle, UpToDate or Failed, and only with a known bundle.
[[nodiscard]] bool check_may_start(UpdatePhaseKind phase, bool has_bundle);

}  // namespace kestrava::updates
