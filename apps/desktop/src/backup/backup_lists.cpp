// Taking a run's spare-key lists.
#include "backup/backup_lists.hpp"

#include <algorithm>

namespace kestrava::backup {

namespace {

// Whether the service's own list (before this device's answers) still needs the answer.
bool answer_still_needed(const std::vector<sync::KeepingRequest>& listed, const sync::IdBytes& id,
                         bool declined) {
    const auto request =
        std::ranges::find_if(listed, [&](const sync::KeepingRequest& r) { return r.id == id; });
    if (request == listed.end()) return false;
    return declined || !request->agreed;
}

}  // namespace

bool take_backup_lists(State& state, const std::optional<sync::Backup>& lists) {
    std::optional<sync::Backup> answered;
    if (lists) answered = sync::apply_keeping_answers(*lists, state.keeping_answers);
    const bool fresh = answered && (!state.backup || *state.backup != *answered);
    // Answers the service caught up with go even when the lists look the same with them applied:
    // that is exactly the case once the service lists an agreement this device sent.
    if (lists)
        std::erase_if(state.keeping_answers, [&](const auto& answer) {
            return !answer_still_needed(lists->keeping, answer.first, answer.second);
        });
    if (!fresh && state.backup_known) return false;
    if (answered) state.backup = std::move(answered);
    state.backup_known = true;
    return true;
}

bool settle_backup_known(State& state) {
    if (state.backup_known) return false;
    if (std::ranges::none_of(state.spare_keys, [](const SpareKey& k) { return k.mine; })) return false;
    state.backup_known = true;
    return true;
}

}  // namespace kestrava::backup
