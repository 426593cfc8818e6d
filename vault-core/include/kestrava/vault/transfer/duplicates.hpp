// Whether an imported item is already present, so that importing the same export twice (or a
// backup into the vault it came from) does not double the vault. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::vault::transfer {

// True when some item of `items` has byte for byte the same title, the same kind with every
// member of its content equal, the same notes and the same custom fields in the same order.
// Identifiers, tags, the favourite mark, times and site icons are not compared. A linear search
// from the start that stops at the first equal item; false for an empty list.
[[nodiscard]] bool is_duplicate_item(const Item& item, std::span<const Item> items);

// A digest of everything is_duplicate_item compares: two items it finds equal always have the
// same digest, so an index by digest narrows the search to the items worth comparing. Not a
// secure hash: it stays in memory and only picks candidates.
[[nodiscard]] std::uint64_t duplicate_digest(const Item& item) noexcept;

}  // namespace kestrava::vault::transfer
