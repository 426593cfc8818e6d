// The keeper entries of a spare key as the details pane lists them, with the rule that keeps a
// selection across a refresh. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrava::command::details {

// A keeper of a spare key or an invitation still waiting, by its entry key.
struct KeeperEntry {
    bool invitation = false;
    std::string email{};
    std::optional<std::string> name{};
};
[[nodiscard]] std::string keeper_entry_key(const KeeperEntry& entry);
[[nodiscard]] std::vector<std::string> keeper_entry_keys(const std::vector<KeeperEntry>& entries);

// The keeper list's selection after the keys changed: kept when beyond both lists, or within
// both with the same key at that place; otherwise cleared.
[[nodiscard]] bool keeper_selection_stays(std::size_t selected, const std::vector<std::string>& old_keys,
                                          const std::vector<std::string>& new_keys);

}  // namespace kestrava::command::details
