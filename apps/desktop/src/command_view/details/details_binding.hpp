// The command window's side of the details pane: opening it for a list entry, the events it
// sends back, and the check a website passes before the desktop opens it. Main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "command/details/details_pane.hpp"

namespace kestrava::globals {
class Globals;
}
namespace kestrava::backup {
struct State;
}
namespace kestrava::account {
struct CallError;
}

namespace kestrava::command_view {

struct CommandHooks;
class CommandWindow;
class DetailsView;

// The text handed to the desktop's opener: only http and https, and only when the address
// reads the same (scheme and host) by the vault's parser and by Qt's strict one.
[[nodiscard]] std::optional<std::string> site_to_open(std::string_view href);

// What the spare-key state knows about the item: its keepers when it is one of the user's own
// spare keys, the asker when the user keeps it for someone. Empty without a state.
[[nodiscard]] command::details::DetailsContext details_context_of(const backup::State* state,
                                                                  const vault::ItemId& item);

// The requests of the keep dialogs of the view's pane for `item`: a new recovery code, leaving
// the item and removing a keeper run the account layer on the "kestrava-api" pool and end on
// the main thread, the dialog hearing of it only while the view exists.
void bind_keep_requests(globals::Globals& globals, DetailsView& view, const vault::ItemId& item);

// A failed keep-dialog request as the dialog shows it.
[[nodiscard]] command::details::KeepFailure keep_failure(const account::CallError& error);

// Opens (or replaces) the details pane for entries[entry]; nothing when the vault is locked or
// the entry is gone. A failed read writes "kestrava: could not read the item: " and the error.
void open_entry_details(globals::Globals& globals, CommandWindow& window, std::size_t entry);

// What the window does for each event of its details pane.
void on_details_event(globals::Globals& globals, CommandWindow& window,
                      const command::details::DetailsEvent& event);

// Fills `open_details` and the Details kind of `make_pane`, keeping the earlier functions for
// the rest.
void bind_details_hooks(CommandHooks& hooks, globals::Globals& globals);

}  // namespace kestrava::command_view
