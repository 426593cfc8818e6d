// What the settings window asks of the bridge: its copy of the submit-after-fill setting and
// forgetting a paired extension. Both do nothing without a `Bridge` global. Main thread.
#pragma once

#include <string>

#include "globals/globals.hpp"

namespace kestrava::bridge {

// Stores a changed flag for the bridge's threads and announces it to the connected extensions;
// an unchanged flag sends nothing.
void set_bridge_submit_after_fill(globals::Globals& globals, bool submit);

// Removes the pairing from extensions.json and ends its live connections. A file that cannot be
// written keeps the pairing and writes "kestrava: could not remove the extension: " and the
// reason to standard error.
void forget_paired_extension(globals::Globals& globals, const std::string& pairing_id);

}  // namespace kestrava::bridge
