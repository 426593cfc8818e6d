// What the move-to-space pane reads of the open vault: the first item's header, the space an
// item is in (from its server copy and the account's visible spaces, in one hold of the vault's
// lock) and the spaces it may be moved to. Every failure reads as nothing, without a message:
// an item whose place cannot be told counts as personal. Qt-free; main thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "command/move_to/move_to_space.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::command::move_to {

// The live item's display title, kind and card issuer; none while locked or unreadable.
[[nodiscard]] std::optional<FirstItem> read_first_item(vault::db::SharedVault& vault,
                                                       const vault::ItemId& id);
// The space the item's server copy names, with the space's name (empty when the account cannot
// open that space here); none without a server copy, for a copy that names a person, while
// locked and on a failed read.
[[nodiscard]] std::optional<MoveDestination> read_item_space(vault::db::SharedVault& vault,
                                                             const vault::ItemId& id);
// The visible spaces in the cached order, with whether the account holds the current key.
[[nodiscard]] std::vector<VisibleSpace> read_visible_spaces(vault::db::SharedVault& vault);

// The three readings over `vault`, which they keep alive.
[[nodiscard]] MoveReading vault_reading(std::shared_ptr<vault::db::SharedVault> vault);

}  // namespace kestrava::command::move_to
