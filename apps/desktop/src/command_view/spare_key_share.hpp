// The command window's side of the Account page's Share buttons: a waiting spare-key share
// request is taken and the sharing of that item opens. Main thread.
#pragma once

namespace kestrava::globals {
class Globals;
}

namespace kestrava::command_view {

class CommandWindow;

// Takes the request out of the spare-key state (an unlocked window only) and opens the sharing
// of its item: the item chosen in the list, its details opened, the details' Share run (for a
// spare key, its keep pane). A request for an item the list does not hold is dropped.
void take_spare_key_share(globals::Globals& globals, CommandWindow& window);

}  // namespace kestrava::command_view
