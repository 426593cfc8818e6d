// Where the item form's new items may go: the spaces this account may add items to, the one a
// space's rule makes the default, and recording the chosen space for the next sync. Qt-free;
// the callers hold the open vault's lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command/form/item_form.hpp"

namespace kestrava::command::form {

// The opened spaces whose owner or admin this account is and whose current key it holds, in
// the order the circles give them; empty when they cannot be read (nothing is reported).
[[nodiscard]] std::vector<SpaceChoice> form_space_choices(vault::db::OpenVault& vault);
// The space a new item goes to unless the user picks another: the first choice whose rule sends
// new items into it; none (the personal vault) when no choice has that rule.
[[nodiscard]] std::optional<SpaceId> default_destination(const std::vector<SpaceChoice>& choices);
// Records `space` as the new item's destination; the sync failure's message when the space
// refuses it (an item the service already holds can only move).
[[nodiscard]] std::optional<std::string> record_item_destination(vault::db::OpenVault& vault,
                                                                 const vault::ItemId& item,
                                                                 const SpaceId& space);

}  // namespace kestrava::command::form
