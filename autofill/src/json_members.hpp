// Shared by the strict readers of the AutoFill link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::autofill::detail {

// Each known member of a kind may be given once; the tree keeps duplicates, so count them.
inline bool has_duplicate(const vault::JsonTree& tree, vault::JsonTree::Index object, std::string_view key) {
    int seen = 0;
    for (std::size_t i = 0; i < tree.size(object); ++i)
        if (tree.key(object, i) == key && ++seen > 1) return true;
    return false;
}

// Appends an array's strings to `out`; false when it is not an array of strings only.
inline bool read_strings(const vault::JsonTree& tree, vault::JsonTree::Index array,
                         std::vector<std::string>& out) {
    using Kind = vault::JsonTree::Kind;
    if (tree.kind(array) != Kind::Array) return false;
    for (std::size_t i = 0; i < tree.size(array); ++i) {
        const auto e = tree.element(array, i);
        if (tree.kind(e) != Kind::String) return false;
        out.emplace_back(tree.text(e));
    }
    return true;
}

}  // namespace kestrava::autofill::detail
