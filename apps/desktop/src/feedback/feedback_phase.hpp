// The feedback window's record: its phase (writing, with or without the last failure's text,
// sending, sent) and the rules that move it. Qt-free; main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/call_error.hpp"

namespace kestrava::feedback {

struct FeedbackPhase {
    enum class Kind : std::uint8_t { Writing, Sending, Sent };
    Kind kind = Kind::Writing;
    std::optional<std::string> error;  // Writing only: the translated text of the last failure
    friend bool operator==(const FeedbackPhase&, const FeedbackPhase&) = default;
};

// The text without white space (Unicode's White_Space) at either end.
[[nodiscard]] std::string feedback_text(std::string_view typed);

// Whether "send" acts: writing, with something left after trimming.
[[nodiscard]] bool can_send(const FeedbackPhase& phase, std::string_view typed);
// Whether Escape and "cancel" close the window: every phase but Sending.
[[nodiscard]] bool dismiss_closes(const FeedbackPhase& phase);

// Starts sending: the trimmed text to send, with the phase now Sending and the error gone; none
// (and nothing changed) when `can_send` says no.
[[nodiscard]] std::optional<std::string> begin_submit(FeedbackPhase& phase, std::string_view typed);

// The translation key of a failure: Offline "errors.offline", the code "rate_limited"
// "errors.rateLimited", anything else "errors.internal".
[[nodiscard]] std::string_view feedback_error_key(const account::CallError& error);
// The request's answer: Sent, or Writing with the failure's text in the current locale. An
// answer outside Sending changes nothing.
void apply_feedback_result(FeedbackPhase& phase, const std::optional<account::CallError>& failure);

// The text area changed: a shown error goes; nothing else moves. True when the phase changed.
bool feedback_text_changed(FeedbackPhase& phase);

}  // namespace kestrava::feedback
