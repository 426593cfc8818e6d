/*
 * Turns keeper entries into prefixed text keys, then compares the keys at the selected index
 * before and after a refresh to decide whether the selection stays.
 */
#include "command/details/details_sharing.hpp"

namespace kestrava::command::details {

std::string keeper_entry_key(const KeeperEntry& entry) {
    // The prefix keeps an invitation and a keeper with the same email apart.
    return (entry.invitation ? "invited " : "keeper ") + entry.email;
}

std::vector<std::string> keeper_entry_keys(const std::vector<KeeperEntry>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) keys.push_back(keeper_entry_key(e));
    return keys;
}

bool keeper_selection_stays(std::size_t selected, const std::vector<std::string>& old_keys,
                            const std::vector<std::string>& new_keys) {
    if (selected >= old_keys.size() && selected >= new_keys.size()) return true;
    return selected < old_keys.size() && selected < new_keys.size() &&
           old_keys[selected] == new_keys[selected];
}

}  // namespace kestrava::command::details
