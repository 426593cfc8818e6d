// Fills the command window's hooks for the trash, deleting for good, archiving, favourites and
// the bulk edit of a selection, on the application's session, account and toasts. Main thread.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "command/trash/selection_actions.hpp"
#include "command_view/window_hooks.hpp"

namespace kestrava::globals {
class Globals;
}

namespace kestrava::command_view {

// The panes a selection's actions open; set by the modules that own the item form and the
// move view. Unset members leave the action without effect.
struct SelectionPanes {
    static constexpr std::string_view kGlobalName = "kestrava::command::trash::SelectionPanes";
    std::function<void(const vault::ItemId&, QWidget* window)> open_item_form;
    std::function<void(command::trash::BulkEditPlan, QWidget* window)> open_bulk_form;
    std::function<void(std::span<const vault::ItemId>, QWidget* window)> move_items;
};

// The services of the trash operations on the application's globals; `window` carries toasts.
[[nodiscard]] command::trash::TrashServices trash_services(globals::Globals& globals, QWidget* window);

// Runs one entry of the selection actions menu on the window's multi-selection.
void run_window_selection_action(command::WindowState& state, command::actions::SelectionAction action,
                                 globals::Globals& globals, QWidget* window);

// Deletes the confirmed item for good: here at once when the service never had it, else through
// the service on the "kestrava-api" pool, its result shown while `window` exists.
void delete_confirmed_forever(command::WindowState& state, globals::Globals& globals, QWidget* window);

void bind_trash_hooks(CommandHooks& hooks, globals::Globals& globals);

}  // namespace kestrava::command_view
