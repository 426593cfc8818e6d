// The link channel at start-up: the empty `Waiting` global, the channel of opened-link batches
// and the handler that takes each batch on the main thread. Main thread, once.
#pragma once

#include "globals/globals.hpp"

namespace kestrava::startup {

void start_code_links(globals::Globals& globals);

}  // namespace kestrava::startup
