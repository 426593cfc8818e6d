/*
 * Turns the pane's events into a plan for the window and the end of a move into a toast.
 * MovesInFlight links the two: plan_move_event marks the items it hands out to run, and the
 * matching finish function must be called afterwards to release them, whatever the outcome.
 */
#include "command/move_to/move_runs.hpp"

#include "i18n/translations.hpp"

namespace kestrava::command::move_to {

std::vector<vault::ItemId> not_moving(const MovesInFlight& moves, std::span<const vault::ItemId> items) {
    std::vector<vault::ItemId> out;
    for (const auto& id : items)
        if (!moves.items.contains(id)) out.push_back(id);
    return out;
}

MovePlan plan_move_event(MovesInFlight& moves, const MoveToSpaceEvent& event, bool mover) {
    MovePlan plan;
    if (std::holds_alternative<Back>(event)) {
        plan.close_pane = true;
        return plan;
    }
    if (std::holds_alternative<OpenSpaces>(event)) {
        plan.open_spaces = true;
        return plan;
    }
    plan.close_pane = true;
    std::vector<MoveRequest> requests;
    if (const auto* one = std::get_if<MoveOne>(&event)) {
        requests.push_back(one->request);
    } else {
        plan.end_selection = true;
        plan.bulk = true;
        // Items whose move already runs are left out, so that a bulk move does not start them
        // twice.
        for (const auto& r : std::get<MoveMany>(event).requests)
            if (!moves.items.contains(r.item)) requests.push_back(r);
        // With nothing left to move, the pane still closes and the selection ends, but there is no
        // toast.
        if (requests.empty()) return plan;
    }
    if (!mover) {
        plan.toast = i18n::tr("spaces.moveFailed");
        return plan;
    }
    // Marked only once it is certain that the move will run; an item marked before the check above
    // would have no finish call to release it.
    for (const auto& r : requests) moves.items.insert(r.item);
    plan.run = std::move(requests);
    return plan;
}

// Personal to space A gives {true, A}; A to B gives {false, B}; A back to the account gives
// {false, none}.
ItemMoveCall item_move_call(const MoveRequest& request) {
    if (request.destination && !request.from_space) return {true, request.destination};
    return {false, request.destination};
}

MoveEnd finish_single_move(MovesInFlight& moves, const MoveRequest& request, bool moved) {
    // Released before the outcome is looked at, so that a failed item can be moved again.
    moves.items.erase(request.item);
    if (!moved) return {i18n::tr("spaces.moveFailed"), false};
    return {i18n::tr("spaces.moved", {{"name", request.name}}), true};
}

MoveEnd finish_bulk_move(MovesInFlight& moves, std::span<const MoveRequest> requests, std::size_t moved,
                         std::size_t failed) {
    for (const auto& r : requests) moves.items.erase(r.item);
    const std::string name = requests.empty() ? std::string() : requests.front().name;
    // One success is enough for a reload. With 3 moved and 1 failed the toast names both counts;
    // with 1 moved and 1 failed it does so too, since the single-item text is kept for a run
    // without failures.
    if (moved == 0) return {i18n::tr("spaces.moveFailed"), false};
    if (moved == 1 && failed == 0) return {i18n::tr("spaces.moved", {{"name", name}}), true};
    const std::string count = std::to_string(moved);
    if (failed == 0) return {i18n::tr("bulk.moved", {{"count", count}, {"name", name}}), true};
    return {
        i18n::tr("bulk.movedSome", {{"count", count}, {"name", name}, {"failed", std::to_string(failed)}}),
        true};
}

}  // namespace kestrava::command::move_to
