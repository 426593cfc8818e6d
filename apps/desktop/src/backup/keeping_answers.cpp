// Answers to keeping requests.
#include "backup/keeping_answers.hpp"

namespace kestrava::backup {

void record_keeping_answers(State& state, std::span<const sync::IdBytes> ids, bool declined) {
    for (const auto& id : ids) state.keeping_answers[id] = declined;
    // Every answer held in the map is applied, not just the ones for these ids; while there is no
    // list, the answers simply stay in the map.
    if (state.backup)
        state.backup = sync::apply_keeping_answers(std::move(*state.backup), state.keeping_answers);
}

std::vector<sync::IdBytes> keeping_ids_of(const State& state, const sync::IdBytes& person,
                                          bool only_unagreed) {
    std::vector<sync::IdBytes> ids;
    if (!state.backup) return ids;
    // If a person has requests A (agreed) and B (not yet), `only_unagreed` yields just B,
    // otherwise A and B.
    for (const auto& request : state.backup->keeping)
        if (request.from.id == person && !(only_unagreed && request.agreed)) ids.push_back(request.id);
    return ids;
}

}  // namespace kestrava::backup
