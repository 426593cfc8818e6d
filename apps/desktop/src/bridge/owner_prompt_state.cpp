/*
 * Holds the prompt's transitions apart from its window: open, start a check, finish it.
 * `start_owner_check` must return true before a check is run, and `finish_owner_check` then ends
 * it.
 */
#include "bridge/owner_prompt_state.hpp"

namespace kestrava::bridge {

OwnerPromptState open_owner_prompt(std::string reason) {
    OwnerPromptState state;
    state.reason = std::move(reason);
    return state;
}

bool start_owner_check(OwnerPromptState& state, bool password_empty) {
    // A second press during a check changes nothing, so two checks never overlap.
    if (password_empty || state.checking) return false;
    state.checking = true;
    state.error.reset();
    state.shake = false;
    return true;
}

std::optional<OwnerOutcome> finish_owner_check(OwnerPromptState& state, OwnerPasswordCheck check,
                                               const std::string& wrong_text) {
    // Reset for every result, since after a wrong password `start_owner_check` must accept the
    // next try.
    state.checking = false;
    switch (check) {
        case OwnerPasswordCheck::Ok:
            return OwnerOutcome::Confirmed;
        case OwnerPasswordCheck::Failed:
            return OwnerOutcome::Failed;
        case OwnerPasswordCheck::Wrong:
            break;
    }
    state.error = wrong_text;
    state.shake = true;
    return std::nullopt;
}

}  // namespace kestrava::bridge
