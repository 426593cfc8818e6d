/*
 * Chooses the translation for each text of the move pane from the number of items, where they are
 * and where they go. The functions only read the view and keep nothing, so a change in the view
 * shows at the next call. Those that need the chosen row return an empty text when the index is
 * outside the destinations.
 */
#include "command/move_to/move_texts.hpp"

#include "i18n/translations.hpp"

namespace kestrava::command::move_to {

// For one item the place alone decides and mixed is ignored. For several, two items from space A
// to space B use the "between" text with count 2, and from A to My items the "out" text, which
// names A because people there lose access.
std::string move_description(std::size_t count, const std::optional<MoveDestination>& place, bool mixed,
                             const MoveDestination& destination) {
    const bool to_space = destination.space.has_value();
    const std::string from = place ? place->name : std::string();
    if (count == 1) {
        if (!place) return i18n::tr("spaces.moveDescription", {{"space", destination.name}});
        if (to_space)
            return i18n::tr("spaces.moveBetweenDescription", {{"from", from}, {"space", destination.name}});
        return i18n::tr("spaces.moveOutDescription", {{"space", from}});
    }
    const std::string n = std::to_string(count);
    // Mixed has to be tested before place: a mixed view has no place either and would otherwise
    // read as all personal.
    if (mixed && !to_space) return i18n::tr("bulk.moveMixedOutDescription", {{"count", n}});
    if (mixed) return i18n::tr("bulk.moveMixedDescription", {{"count", n}, {"space", destination.name}});
    if (!place) return i18n::tr("bulk.moveDescription", {{"count", n}, {"space", destination.name}});
    if (to_space)
        return i18n::tr("bulk.moveBetweenDescription",
                        {{"count", n}, {"from", from}, {"space", destination.name}});
    return i18n::tr("bulk.moveOutDescription", {{"count", n}, {"space", from}});
}

std::string chosen_description(const MoveToSpace& view) {
    if (view.chosen >= view.destinations.size()) return {};
    return move_description(view.items.size(), view.place, view.mixed, view.destinations[view.chosen]);
}

std::string confirmation_title(const MoveToSpace& view) {
    if (view.chosen >= view.destinations.size()) return {};
    return i18n::tr("spaces.moveTitle", {{"name", view.destinations[view.chosen].name}});
}

std::string confirmation_text(const MoveToSpace& view) {
    if (view.chosen >= view.destinations.size()) return {};
    // Items from different places have no common space to name, so they get the description even
    // when they go to My items.
    if (view.place && !view.destinations[view.chosen].space)
        return i18n::tr(view.items.size() == 1 ? "spaces.moveOutConfirm" : "bulk.moveOutConfirm",
                        {{"space", view.place->name}});
    return chosen_description(view);
}

std::string header_subtitle(const MoveToSpace& view) {
    // The subtitle is filled in only for a single item, so any other number needs the count.
    if (view.items.size() == 1) return view.subtitle;
    return i18n::tr("bulk.itemCount", {{"count", std::to_string(view.items.size())}});
}

std::string from_label(const MoveToSpace& view) {
    // As in move_description, mixed comes first, because a missing place alone means personal.
    if (view.mixed) return i18n::tr("bulk.moveFromMany");
    if (!view.place) return i18n::tr("spaces.personal");
    return view.place->name;
}

std::optional<std::string> here_marker(const MoveToSpace& view) {
    if (view.mixed) return std::nullopt;
    return i18n::tr(view.items.size() == 1 ? "spaces.moveHere" : "bulk.moveHere");
}

std::optional<std::string> people_text(const MoveDestination& destination) {
    // An unknown count is not the same as zero: the former shows nothing, while 0 uses the plural
    // text.
    if (!destination.space || !destination.people) return std::nullopt;
    if (*destination.people == 1) return i18n::tr("spaces.peopleOne");
    return i18n::tr("spaces.peopleMany", {{"count", std::to_string(*destination.people)}});
}

}  // namespace kestrava::command::move_to
