// The areas' bindings of the command window's hooks, called once at start by
// bind_command_hooks, and the pane openers they share. Each binding keeps the hook it finds and
// calls it for what it does not handle. Main thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "command/form/item_form.hpp"
#include "command/window_state.hpp"
#include "command_view/window_hooks.hpp"

namespace kestrava::globals {
class Globals;
}

namespace kestrava::command_view {

class CommandWindow;
namespace form {
class ItemFormView;
}

// Confirming an entry, the suggestion rows, the popup menus, pinning and the actions menu.
void bind_actions_hooks(CommandHooks& hooks, globals::Globals& globals);
// The item form: edit, the form's end, the generator panel inside it.
void bind_form_hooks(CommandHooks& hooks, globals::Globals& globals);
// The views of the new-item picker, the generator and the security review.
void bind_panes_hooks(CommandHooks& hooks, globals::Globals& globals);

// The generator panel under a form's password input; none for a form without a generator.
QWidget* make_generator_panel(command::form::ItemForm& form, QWidget* parent);

// What the form reaches outside itself in the running application.
[[nodiscard]] command::form::FormServices form_services(globals::Globals& globals);
// Puts the form on top of the window's panes. Its end goes to the form_finished hook, or, while
// none is set, closes the form's pane. Null when the form is null.
form::ItemFormView* show_form_pane(CommandWindow& window, globals::Globals& globals,
                                   std::unique_ptr<command::form::ItemForm> form);
// The stored item's form, or a new item of `kind` when no item is given.
form::ItemFormView* open_form_pane(CommandWindow& window, globals::Globals& globals,
                                   const std::optional<vault::ItemId>& item, std::uint8_t kind);
// One form over several items.
form::ItemFormView* open_bulk_edit_pane(CommandWindow& window, globals::Globals& globals,
                                        std::span<const vault::ItemId> items);
// A pane made by the make_pane hook; nothing when no area builds that kind.
void open_pane(CommandWindow& window, globals::Globals& globals, command::PaneKind kind);

}  // namespace kestrava::command_view
