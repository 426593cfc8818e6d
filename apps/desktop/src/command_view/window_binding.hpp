// Fills the command window's hooks once at start: each feature area binds its own hooks in its
// own file. A binder that takes over a hook already set (item actions, menus) keeps the earlier
// one and passes on what it does not handle, so the areas compose in any order.
#pragma once

namespace kestrava::globals {
class Globals;
}

namespace kestrava::command_view {

struct CommandHooks;

// Sets the CommandHooks global and runs every area's binder over it. Main thread.
void bind_command_hooks(globals::Globals& globals);

}  // namespace kestrava::command_view
