// Where the application opens the sign-in window: the first window without an account, and
// the lock screen's "recover" hook. Main thread.
#pragma once

#include <filesystem>

namespace kestrava::globals {
class Globals;
}

namespace kestrava::signin_view {

// Opens the sign-in window for a computer without an account: on the recovery when a stored
// recovery reads, otherwise on the sign-up; a sign-up or recovery kept from an earlier run is
// finished there first.
void open_first_auth_window(globals::Globals& globals, const std::filesystem::path& data_dir);

// The lock screen's recover hook: opens the window on the recovery and closes the lock window.
// Keeps the lock screen's other hooks.
void bind_signin_hooks(globals::Globals& globals);

}  // namespace kestrava::signin_view
