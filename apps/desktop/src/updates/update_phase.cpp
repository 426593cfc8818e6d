// The accepted pairs of the phase machine; every other pair is refused.
#include "updates/update_phase.hpp"

#include <optional>

namespace kestrava::updates {

// Holds the rules for which event may follow which update phase, with the names used when a pair
// is refused. advance_update_phase() asks successor() for the next phase and either replaces the
// caller's phase or returns both names as an error.
std::string_view phase_name(UpdatePhaseKind kind) {
    switch (kind) {
        case UpdatePhaseKind::Idle:
            return "Idle";
        case UpdatePhaseKind::Checking:
            return "Checking";
        case UpdatePhaseKind::Installing:
            return "Installing";
        case UpdatePhaseKind::UpToDate:
            return "UpToDate";
        case UpdatePhaseKind::Ready:
            return "Ready";
        case UpdatePhaseKind::Failed:
            return "Failed";
        case UpdatePhaseKind::Unsupported:
            return "Unsupported";
    }
    return "Unknown";
}

std::string_view event_name(UpdateEvent event) {
    switch (event) {
        case UpdateEvent::Check:
            return "check";
        case UpdateEvent::FindNothing:
            return "find_nothing";
        case UpdateEvent::Find:
            return "find";
        case UpdateEvent::Install:
            return "install";
        case UpdateEvent::Fail:
            return "fail";
    }
    return "unknown";
}

namespace {

// An empty result means the event is not allowed in this phase. A full run goes Idle, Checking,
// Installing, Ready; a failure on the way leads to Failed, from which a new check may start.
std::optional<UpdatePhaseKind> successor(UpdatePhaseKind from, UpdateEvent event) {
    using K = UpdatePhaseKind;
    switch (from) {
        case K::Idle:
        case K::UpToDate:
        case K::Failed:
            if (event == UpdateEvent::Check) return K::Checking;
            return std::nullopt;
        case K::Checking:
            if (event == UpdateEvent::FindNothing) return K::UpToDate;
            if (event == UpdateEvent::Find) return K::Installing;
            if (event == UpdateEvent::Fail) return K::Failed;
            return std::nullopt;
        case K::Installing:
            if (event == UpdateEvent::Install) return K::Ready;
            if (event == UpdateEvent::Fail) return K::Failed;
            return std::nullopt;
        // Final phases: no event leads out of them.
        case K::Ready:
        case K::Unsupported:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, PhaseError> advance_update_phase(UpdatePhase& phase, UpdateEvent event) {
    const auto next = successor(phase.kind, event);
    // A refused event leaves the caller's phase as it was.
    if (!next) return std::unexpected(PhaseError{phase_name(phase.kind), event_name(event)});
    // The whole record is replaced, so details of the phase just left do not carry over.
    phase = UpdatePhase{*next, {}};
    return {};
}

}  // namespace kestrava::updates
