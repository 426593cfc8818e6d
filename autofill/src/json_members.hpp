// Shared by the strict readers of the AutoFill link.
#pragma once

#include <string_view>

#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::autofill::detail {

// Each known member of a kind may be given once; the tree keeps duplicates, so count them.
inline bool has_duplicate(const vault::JsonTree& tree, vault::JsonTree::Index object, std::string_view key) {
    int seen = 0;
    for (std::size_t i = 0; i < tree.size(object); ++i)
        if (tree.key(object, i) == key && ++seen > 1) return true;
    return false;
}

}  // namespace kestrava::autofill::detail
