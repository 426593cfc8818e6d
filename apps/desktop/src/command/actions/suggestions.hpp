// The list's suggestion rows: a new item, the password generator, the security review and a
// new login carrying the waiting verification-code link. The panes they open are hooks of the
// window. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "command/actions/browser_link.hpp"
#include "kestrava/vault/draft/draft.hpp"

namespace kestrava::command::actions {

enum class Suggestion : std::uint8_t { NewItem = 0, Generator = 1, SecurityReview = 2, CodeLinkLogin = 3 };

struct SuggestionHooks {
    std::function<void()> open_new_item_picker;
    std::function<void()> new_generator;
    std::function<void()> open_security_review;
    // Opens the item form on the draft as the form of a code link.
    std::function<void(vault::Draft)> open_code_link_form;
};

// A new login titled with the link's first text, its user name the second, and the link's code
// settings as an otpauth link (labelled with the first text, else the second).
[[nodiscard]] vault::Draft code_link_draft(const CodeLink& link, const vault::DraftContext& context);

// Codes 3 and above make the code-link login; without a waiting link nothing happens.
void run_suggestion(std::uint8_t code, const CodeLinkQueue* links, const vault::DraftContext& context,
                    const SuggestionHooks& hooks);

// The otpauth link of a waiting code in a zeroing buffer, labelled with the first text, else
// the second. The intermediate text is wiped.
[[nodiscard]] vault::SecretString code_link_uri(const CodeLink& link);

}  // namespace kestrava::command::actions
