// The transfer windows at start-up: the menu bar's Import action opens the import window.
// Main thread.
#pragma once

#include "globals/globals.hpp"

namespace kestrava::startup {

void start_transfer_windows(app::Globals& globals);

}  // namespace kestrava::startup
