// The settings window at start-up: the three settings stores and the spaces counter as
// globals, what the window reaches in the running application, and the shell's hooks that
// open it. Main thread.
#pragma once

#include "globals/globals.hpp"

namespace kestrava::startup {

// The store globals (not wanted, nothing loaded) tell their observers after every load.
void create_settings_stores(globals::Globals& globals);
void start_settings_window(globals::Globals& globals);

}  // namespace kestrava::startup
