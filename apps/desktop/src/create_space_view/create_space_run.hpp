// The wizard's creating task on the application: the account layer's creation and invitations
// on the "kestrava-api" pool (answers taken on the application, so the task outlives a closed
// wizard), and the new space handed to the command window or to the settings window. Main thread.
#pragma once

#include <QPointer>

#include "create_space/create_space.hpp"
#include "globals/globals.hpp"

namespace kestrava::create_space_view {

class CreateSpaceWindow;

// Starts the creation for `window` (its phase is Creating). Without an account or an open vault
// the creation fails at once, as a refused one does.
void start_create_space(globals::Globals& globals, QPointer<CreateSpaceWindow> window,
                        create_space::CreationInput input);

}  // namespace kestrava::create_space_view
