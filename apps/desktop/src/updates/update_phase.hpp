// The updater's phase machine: which event may follow which phase. Plain functions over the
// phase record; main thread (the only writer of the phase).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "globals/app_globals.hpp"

namespace kestrava::updates {

using startup::UpdatePhase;
using startup::UpdatePhaseKind;

enum class UpdateEvent : std::uint8_t { Check, FindNothing, Find, Install, Fail };

// A refused pair: the names of the phase and of the event.
struct PhaseError {
    std::string_view phase;
    std::string_view event;
    friend bool operator==(const PhaseError&, const PhaseError&) = default;
};

[[nodiscard]] std::string_view phase_name(UpdatePhaseKind kind);
[[nodiscard]] std::string_view event_name(UpdateEvent event);

// Moves `phase` to its successor (an empty version text for Installing and Ready), or leaves it
// as it was and names the refused pair.
[[nodiscard]] std::expected<void, PhaseError> advance_update_phase(UpdatePhase& phase, UpdateEvent event);

}  // namespace kestrava::updates
