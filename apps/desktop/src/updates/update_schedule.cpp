// The watch loop's choice at one wake-up.
#include "updates/update_schedule.hpp"

namespace kestrava::updates {

// Waits are measured from the last check's start, or from the loop's start when there was none, so
// a failed check waits the long limit too.
WakeStep wake_step(const WakeInput& in) {
    switch (in.phase) {
        case UpdatePhaseKind::Idle:
        case UpdatePhaseKind::UpToDate:
        case UpdatePhaseKind::Failed: {
            const auto reference = in.check_started.value_or(in.loop_started);
            const auto elapsed = in.now > reference ? in.now - reference : UpdateClock::duration::zero();
            const auto limit = in.check_started ? kCheckEvery : kFirstCheckAfter;
            // Strictly more, in whole seconds: with no check yet, 89.9 s floors to 89 and does
            // nothing, while 90 s starts one.
            return std::chrono::floor<std::chrono::seconds>(elapsed) > limit ? WakeStep::CheckIfAutomatic
                                                                             : WakeStep::Nothing;
        }
        case UpdatePhaseKind::Ready:
            return WakeStep::RestartIfIdle;
        case UpdatePhaseKind::Checking:
        case UpdatePhaseKind::Installing:
        case UpdatePhaseKind::Unsupported:
            return WakeStep::Nothing;
    }
    return WakeStep::Nothing;
}

// Refusing Checking and Installing keeps two checks from overlapping; refusing Ready keeps an
// installed update waiting for its restart.
bool check_may_start(UpdatePhaseKind phase, bool has_bundle) {
    const bool idle = phase == UpdatePhaseKind::Idle || phase == UpdatePhaseKind::UpToDate ||
                      phase == UpdatePhaseKind::Failed;
    return idle && has_bundle;
}

}  // namespace kestrava::updates
