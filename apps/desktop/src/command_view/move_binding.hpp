// The command window's side of moving items into, out of and between spaces: opening the move
// pane for one item or a selection, answering its events, running the moves through the account
// layer (one item's move at a time in a bulk move) and the toast of the outcome. Each window
// keeps the items whose move runs; closing the window drops what the moves would show. Main
// thread.
#pragma once

#include <QObject>
#include <memory>
#include <span>

#include "command/move_to/move_runs.hpp"

namespace kestrava::globals {
class Globals;
}

namespace kestrava::command_view {

class CommandWindow;
struct CommandHooks;

// The moves of one command window: a child of the window, made on first use.
class MoveRuns : public QObject {
    Q_OBJECT
  public:
    [[nodiscard]] static MoveRuns& of(CommandWindow& window);
    [[nodiscard]] command::move_to::MovesInFlight& moving() { return moving_; }

  private:
    explicit MoveRuns(CommandWindow& window);
    command::move_to::MovesInFlight moving_;
};

// Opens the move pane for one item, replacing a move pane already open; nothing while its move
// runs, while the vault is locked or when the item cannot be read.
void move_item_to_space(globals::Globals& globals, CommandWindow& window, const vault::ItemId& item);
// The same for a selection, without the items whose move runs; one left goes as one item.
void move_items_to_space(globals::Globals& globals, CommandWindow& window,
                         std::span<const vault::ItemId> items);
// The window's answer to an event of its move pane.
void handle_move_event(globals::Globals& globals, CommandWindow& window,
                       const command::move_to::MoveToSpaceEvent& event);

// The selection's move action; the item menu's and the details' Move reach move_item_to_space.
void bind_move_hooks(CommandHooks& hooks, globals::Globals& globals);

}  // namespace kestrava::command_view
