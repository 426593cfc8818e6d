/*
 * Builds one local CommandHooks, lets each area's binder add to it in turn, and publishes it only
 * when all have run, so no reader of the global meets a half-filled set.
 */
#include "command_view/window_binding.hpp"

#include "command_view/bind_hooks.hpp"
#include "command_view/details/details_binding.hpp"
#include "command_view/history/history_binding.hpp"
#include "command_view/move_binding.hpp"
#include "command_view/trash_binding.hpp"
#include "command_view/window_hooks.hpp"
#include "globals/globals.hpp"

namespace kestrava::command_view {

void bind_command_hooks(globals::Globals& globals) {
    CommandHooks hooks;
    // One line per area, each `bind_<area>_hooks(hooks, globals)`.
    bind_panes_hooks(hooks, globals);
    bind_form_hooks(hooks, globals);
    bind_actions_hooks(hooks, globals);
    bind_trash_hooks(hooks, globals);
    bind_details_hooks(hooks, globals);
    bind_history_hooks(hooks, globals);
    bind_move_hooks(hooks, globals);
    // Must stay last: the hooks are moved out here.
    globals.set(std::move(hooks));
}

}  // namespace kestrava::command_view
