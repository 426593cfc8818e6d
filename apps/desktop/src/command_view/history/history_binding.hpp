// The command window's side of the item history and of the item form's end: opening, closing
// and answering the history pane, and carrying out what follows a save. The Details pane opens
// the history through `open_item_history`. Main thread.
#pragma once

#include <optional>

#include "command/details/history/history_state.hpp"
#include "command/form/item_form.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::globals {
class Globals;
}

namespace kestrava::command_view {

class CommandWindow;
struct CommandHooks;
class HistoryView;

// The item's history pane over the session's vault, its versions' load started on the
// `HistorySource` global when that and the account state exist (else it opens offline). None
// while the vault is locked or the item is in the trash or cannot be read.
[[nodiscard]] HistoryView* new_history_view(globals::Globals& globals, const vault::ItemId& item,
                                            std::optional<vault::SiteIcon> site_icon, bool can_restore);

// Opens the item's history pane, replacing one already open. Nothing while the vault is locked
// or the item is in the trash or cannot be read.
void open_item_history(globals::Globals& globals, CommandWindow& window, const vault::ItemId& item,
                       std::optional<vault::SiteIcon> site_icon, bool can_restore);
void close_item_history(CommandWindow& window);
void on_history_event(globals::Globals& globals, CommandWindow& window,
                      const command::details::history::HistoryEvent& event);

// Carries out the item form's end: panes, focus, reload, details, toast, the used code link.
void finish_item_form(globals::Globals& globals, CommandWindow& window,
                      const command::form::ItemFormEvent& event);

// Fills `form_finished`, keeping an earlier handler for windows it cannot reach.
void bind_history_hooks(CommandHooks& hooks, globals::Globals& globals);

}  // namespace kestrava::command_view
