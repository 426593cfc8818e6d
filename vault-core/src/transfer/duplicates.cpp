// The duplicate test of an import: what the user typed is compared, not what the vault keeps
// about the item (identifier, times, tags, favourite mark, icon).
#include "kestrava/vault/transfer/duplicates.hpp"

#include <algorithm>

namespace kestrava::vault::transfer {

bool is_duplicate_item(const Item& item, std::span<const Item> items) {
    return std::ranges::any_of(items, [&](const Item& other) {
        // Titles first: most items differ there, and the content compares the most members.
        return other.title == item.title && other.notes == item.notes && other.fields == item.fields &&
               other.content == item.content;
    });
}

}  // namespace kestrava::vault::transfer
