// What the move-to-space pane says, looked up in the current language at every drawing: the
// header's subtitle, the "from" row, the sentence on who gains and who loses access, the
// confirmation's title and text, and a row's people count. Qt-free; main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "command/move_to/move_to_space.hpp"

namespace kestrava::command::move_to {

// What moving `count` items from `place` (or from different places when `mixed`) to
// `destination` changes for the people who see them.
[[nodiscard]] std::string move_description(std::size_t count, const std::optional<MoveDestination>& place,
                                           bool mixed, const MoveDestination& destination);
// The description of the chosen row; empty when there is none.
[[nodiscard]] std::string chosen_description(const MoveToSpace& view);

// "Move to %{name}?" for the chosen row; and the dialog's text: the warning that names the
// current space when all the items leave it for My items, else the description.
[[nodiscard]] std::string confirmation_title(const MoveToSpace& view);
[[nodiscard]] std::string confirmation_text(const MoveToSpace& view);

// The item's title for one item, "%{count} items" for several.
[[nodiscard]] std::string header_subtitle(const MoveToSpace& view);
// "In different places", "My items" or the current space's name; and "It's here" or "They're
// here", none when the items are in different places.
[[nodiscard]] std::string from_label(const MoveToSpace& view);
[[nodiscard]] std::optional<std::string> here_marker(const MoveToSpace& view);

// "1 person" or "%{count} people"; none while the count is unknown and for My items.
[[nodiscard]] std::optional<std::string> people_text(const MoveDestination& destination);

}  // namespace kestrava::command::move_to
