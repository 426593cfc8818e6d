// This device's answers to other people's requests to keep their spare keys, written into the
// spare-key state and laid over its list of requests. Qt-free; main thread.
#pragma once

#include <span>

#include "backup/keeper_state.hpp"

namespace kestrava::backup {

// Sets each id's answer (true declined, false agreed), overwriting earlier ones; then, when the
// list of requests is there, declined requests leave it and agreed ones read as agreed.
void record_keeping_answers(State& state, std::span<const sync::IdBytes> ids, bool declined);

// The ids of the person's requests, in list order: those not yet agreed to, or all of them.
[[nodiscard]] std::vector<sync::IdBytes> keeping_ids_of(const State& state, const sync::IdBytes& person,
                                                        bool only_unagreed);

}  // namespace kestrava::backup
