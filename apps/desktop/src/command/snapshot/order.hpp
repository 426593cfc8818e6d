// The order of the entries and the spaces: by the lower-case form of their titles and names
// (sort_key, declared with the window's calls), stable; the rows' keys, the shortcut through the
// previous snapshot's order, and where a title falls among the entries. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "command/snapshot/rows.hpp"

namespace kestrava::command::snapshot {

// The order of the rows (stable by `keys`) when the kept rows still stand in their entries'
// order: those rows in that order merged with the others. False when the kept rows are out of
// order, or too few are kept for the shortcut to pay.
bool previous_order(const std::vector<std::uint32_t>& kept, std::size_t places,
                    const std::vector<std::string>& keys, std::vector<std::uint32_t>& order);

// Each row's sort key: the lower-case form of its title as shown.
std::vector<std::string> row_sort_keys(const FirstSection& rows, const vault::ParallelRunner& runner);

// Moves every element to its place: afterwards v[k] holds what v[from[k]] held (`from` is a
// permutation of the positions). Moving within one vector spares a second vector of entries
// in fresh memory, whose construction alone costs more than the moves.
void permute_in_place(std::vector<VaultEntry>& v, const std::vector<std::uint32_t>& from);

// Stable by the lower-case name.
std::vector<SpaceLabel> sorted_spaces(std::vector<SpaceLabel> spaces);

// Where `key` falls among the entries, which are in sort_key order of their titles: the first
// place whose key is not below it, and the first whose key is above it. Every entry before
// `from` must sort below the key; the search starts there.
std::pair<std::size_t, std::size_t> equal_range_of(const std::vector<VaultEntry>& entries,
                                                   const std::string& key, std::size_t from = 0);

}  // namespace kestrava::command::snapshot
