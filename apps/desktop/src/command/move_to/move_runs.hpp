// The command window's side of moving: the items whose move runs, what the window does with
// the pane's events, which service call moves one item, and the toast at the end of a single or
// bulk move. The service calls themselves are the account layer's; the window wires them. An
// item counts as moved only when its call succeeded. Qt-free; main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "command/move_to/move_to_space.hpp"

namespace kestrava::command::move_to {

// The items of the window whose move runs; none of them opens the pane or moves again.
struct MovesInFlight {
    std::set<vault::ItemId> items;
};

// The items of `items` whose move does not run, in order.
[[nodiscard]] std::vector<vault::ItemId> not_moving(const MovesInFlight& moves,
                                                    std::span<const vault::ItemId> items);

// What the window does with an event of the pane.
struct MovePlan {
    bool close_pane = false;
    bool end_selection = false;  // the multi-selection and its anchor are cleared
    bool open_spaces = false;    // the settings window on its spaces page; the pane stays
    std::optional<std::string> toast;
    std::vector<MoveRequest> run;  // to start, already marked as moving
    bool bulk = false;             // `run` goes one item after another, with one toast at the end
};
// `mover`: the open vault and the account state are there to run a move.
[[nodiscard]] MovePlan plan_move_event(MovesInFlight& moves, const MoveToSpaceEvent& event, bool mover);

// The call that moves one item: into a space for a personal item going to a space, else out of
// its space towards the destination (none: back to the account).
struct ItemMoveCall {
    bool into = false;
    std::optional<SpaceId> destination;
    friend bool operator==(const ItemMoveCall&, const ItemMoveCall&) = default;
};
[[nodiscard]] ItemMoveCall item_move_call(const MoveRequest& request);

// The end of a move: its items are no longer moving; the toast, and whether the window reads
// the vault again and asks for a sync.
struct MoveEnd {
    std::string toast;
    bool reload = false;
    friend bool operator==(const MoveEnd&, const MoveEnd&) = default;
};
MoveEnd finish_single_move(MovesInFlight& moves, const MoveRequest& request, bool moved);
// `moved` and `failed` count the requests' outcomes; the name is the first request's.
MoveEnd finish_bulk_move(MovesInFlight& moves, std::span<const MoveRequest> requests, std::size_t moved,
                         std::size_t failed);

}  // namespace kestrava::command::move_to
