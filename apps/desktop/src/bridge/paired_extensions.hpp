// The paired browser extensions as the settings window reads them: a copy of each pairing's id,
// client name and creation time in milliseconds, in the bridge's order; empty without a bridge.
// Main thread.
#pragma once

#include <vector>

#include "globals/globals.hpp"
#include "settings/settings_window.hpp"

namespace kestrava::bridge {

[[nodiscard]] std::vector<settings::PairingCopy> paired_extensions(const globals::Globals& globals);

}  // namespace kestrava::bridge
