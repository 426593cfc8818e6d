// The owner's prompt before a passkey is used or created, as a plain record: what it asks,
// whether the typed master password is being checked, and the error under the field. The
// window draws it; the answers it gives are the prompt's outcomes. Qt-free.
#pragma once

#include <optional>
#include <string>

#include "kestrava/bridge/owner_check.hpp"

namespace kestrava::bridge {

enum class OwnerPasswordCheck : std::uint8_t { Ok, Wrong, Failed };

struct OwnerPromptState {
    std::string reason;
    bool checking = false;
    // Under the field after a wrong password; the field is then emptied and the window shakes.
    std::optional<std::string> error;
    bool shake = false;
};

// A new prompt for `reason`.
[[nodiscard]] OwnerPromptState open_owner_prompt(std::string reason);

// Confirm pressed: false (nothing to do) with an empty password or while a check runs.
[[nodiscard]] bool start_owner_check(OwnerPromptState& state, bool password_empty);

// The check's result: the outcome to answer, or none while the prompt stays up for another try.
[[nodiscard]] std::optional<OwnerOutcome> finish_owner_check(OwnerPromptState& state,
                                                             OwnerPasswordCheck check,
                                                             const std::string& wrong_text);

}  // namespace kestrava::bridge
