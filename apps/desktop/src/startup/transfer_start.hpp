// The task windows at start-up: the menus' Import and Export, Send feedback and the new-space
// entries open their windows. Main thread.
#pragma once

#include "globals/globals.hpp"

namespace kestrava::startup {

void start_transfer_windows(globals::Globals& globals);

}  // namespace kestrava::startup
