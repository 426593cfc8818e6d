// The keep pane's wiring to the application: its rows from the spare-key state, the holders
// fetched again, invitations sent, resent and withdrawn through the account layer, the view
// following every change of the spare-key state, and opening the details of a spare key with its
// keep pane open. Main thread.
#pragma once

#include "command/details/keep/keep_state.hpp"

namespace kestrava::globals {
class Globals;
}

namespace kestrava::backup {
struct State;
}
namespace kestrava::people {
struct People;
}

namespace kestrava::command_view {

class CommandWindow;
class DetailsView;

// The item's keepers (of its record) and then its waiting invitations, in the state's order; an
// invitation names the invited person only as the known people do.
[[nodiscard]] std::vector<command::details::keep::KeeperRow> keep_rows_of(const backup::State* state,
                                                                          const people::People* known,
                                                                          const vault::ItemId& item);

// Fills the view's keep services and follows, while the view lives, the spare-key state (the
// item's spare-key facts read again, the keep pane's row check, the share sheet's invitations)
// and the known people (the access rows' and the invitations' names).
void bind_keep_pane(globals::Globals& globals, DetailsView& view);

// Opens the details of the spare-key item listed in the window with its keep pane open; false
// when the item is not listed or is no spare key of the account's own.
bool show_item_keep_pane(globals::Globals& globals, CommandWindow& window, const vault::ItemId& item);

}  // namespace kestrava::command_view
