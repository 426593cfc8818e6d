/*
 * Holds the logic of the move pane: which destinations it offers, which row is chosen and whether
 * the confirmation shows. open_move_to_space builds the view from the readings, and the key and
 * mouse functions change it and return a MoveStep that asks for a redraw or carries an event. A
 * move takes two steps: the first confirm shows the question, the second builds the requests
 * through confirm_move.
 */
#include "command/move_to/move_to_space.hpp"

#include <algorithm>

#include "i18n/translations.hpp"

namespace kestrava::command::move_to {

namespace {

std::optional<MoveDestination> read_place_of(const MoveReading& reading, const vault::ItemId& id) {
    if (!reading.place) return std::nullopt;
    auto place = reading.place(id);
    if (place && !place->space) return std::nullopt;  // a place names its space, or there is none
    return place;
}

MoveStep redraw_step() {
    return MoveStep{true, std::nullopt};
}

}  // namespace

// Opens only if the first item can be read, since the header is drawn from it. The other items are
// not checked here; one whose place cannot be read counts as personal.
std::optional<MoveToSpace> open_move_to_space(std::span<const vault::ItemId> items,
                                              std::shared_ptr<IconImage> item_image,
                                              const MoveReading& reading) {
    if (items.empty() || !reading.first_item) return std::nullopt;
    const auto first = reading.first_item(items.front());
    if (!first) return std::nullopt;

    MoveToSpace view;
    view.items.assign(items.begin(), items.end());
    view.item_kind = first->kind;
    view.card_issuer = first->card_issuer;
    if (items.size() == 1) {
        view.item_image = std::move(item_image);
        // An untitled item shows the name of its kind. A kind outside the table has no name to
        // look up, so the title stays empty then.
        view.subtitle = !first->title.empty() || first->kind >= std::size(i18n::kKindNames)
                            ? first->title
                            : i18n::kind_label(i18n::kKindNames[first->kind]);
    }

    std::vector<std::optional<MoveDestination>> places;
    places.reserve(items.size());
    for (const auto& id : items) places.push_back(read_place_of(reading, id));
    const bool any_in_space = std::ranges::any_of(places, [](const auto& p) { return p.has_value(); });
    // places[0] is safe to follow: all_of starts with that element and stops there if it is empty.
    const bool one_space =
        std::ranges::all_of(places, [&](const auto& p) { return p && p->space == places[0]->space; });
    if (one_space) {
        view.place = places[0];
        view.place->people.reset();
    } else {
        // Items in A and B, or one in A and one personal, are mixed. If all are personal, there is
        // neither a place nor a mix.
        view.mixed = any_in_space;
    }

    // My items is offered only when at least one item would leave a space for it, and then it is
    // the first row.
    if (any_in_space) view.destinations.push_back({std::nullopt, i18n::tr("spaces.personal"), std::nullopt});
    if (reading.spaces) {
        for (const auto& space : reading.spaces()) {
            // Spaces whose key the account was not granted are left out, as is the space that
            // holds all the items. In a mixed view every granted space stays, since some item can
            // still move there.
            if (!space.key_granted) continue;
            if (view.place && view.place->space == space.id) continue;
            view.destinations.push_back({std::nullopt, space.name, space.id});
        }
    }
    return view;
}

void apply_people_counts(MoveToSpace& view, std::span<const sync::SpaceSummary> spaces) {
    for (auto& d : view.destinations) {
        // Cleared first, so that a space no longer in the summaries loses its old count.
        d.people.reset();
        if (!d.space) continue;
        const auto found =
            std::ranges::find_if(spaces, [&](const sync::SpaceSummary& s) { return s.id == *d.space; });
        if (found != spaces.end()) d.people = found->members;
    }
}

MoveStep select_previous(MoveToSpace& view) {
    if (view.confirming || view.destinations.empty()) return {};
    // Wraps from the first row to the last: with 3 rows, 0 goes to 2. An index past the end also
    // lands on the last row.
    view.chosen = view.chosen == 0 || view.chosen > view.destinations.size() ? view.destinations.size() - 1
                                                                             : view.chosen - 1;
    return redraw_step();
}

MoveStep select_next(MoveToSpace& view) {
    if (view.confirming || view.destinations.empty()) return {};
    view.chosen = view.chosen + 1 >= view.destinations.size() ? 0 : view.chosen + 1;
    return redraw_step();
}

MoveStep go_back(MoveToSpace& view) {
    if (!view.confirming) return MoveStep{false, Back{}};
    view.confirming = false;
    return redraw_step();
}

// Without destinations the key leads to the spaces settings instead. Otherwise the first call only
// raises the question and the next one sends the move.
MoveStep confirm(MoveToSpace& view, const MoveReading& reading) {
    if (view.destinations.empty()) return MoveStep{false, OpenSpaces{}};
    if (view.confirming) return MoveStep{false, confirm_move(view, reading)};
    view.confirming = true;
    return redraw_step();
}

MoveStep choose(MoveToSpace& view, std::size_t n) {
    // n counts from 1, as on the digit keys, so 0 must be refused before n - 1 is taken. Digits do
    // nothing while the question shows.
    if (n == 0 || n > kDigitRows || view.confirming || n > view.destinations.size()) return {};
    view.chosen = n - 1;
    view.confirming = true;
    return redraw_step();
}

MoveStep hover_row(MoveToSpace& view, std::size_t row) {
    // The row already chosen asks for no redraw, so moving the pointer within it costs nothing.
    if (view.confirming || row == view.chosen || row >= view.destinations.size()) return {};
    view.chosen = row;
    return redraw_step();
}

MoveStep click_row(MoveToSpace& view, std::size_t row, const MoveReading& reading) {
    if (row >= view.destinations.size()) return {};
    view.chosen = row;
    MoveStep step = confirm(view, reading);
    if (!step.event) step.refresh = true;
    return step;
}

MoveStep back_clicked(const MoveToSpace&) {
    return MoveStep{false, Back{}};
}

// For several items the places are read again at this moment, since they may have changed while
// the pane was open; a single item uses the place found at opening.
std::optional<MoveToSpaceEvent> confirm_move(const MoveToSpace& view, const MoveReading& reading) {
    if (view.chosen >= view.destinations.size() || view.items.empty()) return std::nullopt;
    const MoveDestination& to = view.destinations[view.chosen];
    if (view.items.size() == 1)
        return MoveOne{{view.items.front(), to.name, to.space, view.place.has_value()}};
    MoveMany many;
    for (const auto& id : view.items) {
        const auto place = read_place_of(reading, id);
        // Items already at the destination get no request. With items in A, in B and personal,
        // moving to A yields two requests: B with from_space true and the personal one with false.
        // The list may end up empty, which plan_move_event accepts.
        const bool already_there = place ? to.space == place->space : !to.space;
        if (already_there) continue;
        many.requests.push_back({id, to.name, to.space, place.has_value()});
    }
    return many;
}

}  // namespace kestrava::command::move_to
