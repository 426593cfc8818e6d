// The feedback window's phase rules.
#include "feedback/feedback_phase.hpp"

#include "i18n/translations.hpp"

namespace kestrava::feedback {

namespace {

// Decides when feedback text may be sent and how the phase moves from Writing to Sending and on to
// Sent, or back to Writing with an error. Text is trimmed by code point, through decode_at and
// this test, and both can_send and begin_submit use that trimmed form. The functions keep no
// state: the caller owns the phase and passes it in.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point starting at `i` and its length; a malformed byte counts as one non-space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; 0 marks a stray continuation byte or an invalid
    // lead.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
    // Keeps the lead byte's payload, then adds six bits per continuation byte: C2 A0 gives 2, then
    // 2 * 64 + 32 = 0xA0, the no-break space.
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont >> 6) != 0x2) return {0xFFFD, 1};
        c = (c << 6) | (cont & 0x3F);
    }
    return {c, n};
}

}  // namespace

// For " a b " the first loop stops at 1 and the second leaves `end` at 4, giving "a b". Text of
// white space alone ends with both at its size, so the result is empty.
std::string feedback_text(std::string_view typed) {
    std::size_t begin = 0;
    while (begin < typed.size()) {
        const auto [c, n] = decode_at(typed, begin);
        if (!is_white_space(c)) break;
        begin += n;
    }
    // From the front, remember where the last non-space code point ends.
    std::size_t end = begin;
    for (std::size_t i = begin; i < typed.size();) {
        const auto [c, n] = decode_at(typed, i);
        i += n;
        if (!is_white_space(c)) end = i;
    }
    return std::string(typed.substr(begin, end - begin));
}

bool can_send(const FeedbackPhase& phase, std::string_view typed) {
    return phase.kind == FeedbackPhase::Kind::Writing && !feedback_text(typed).empty();
}

bool dismiss_closes(const FeedbackPhase& phase) {
    return phase.kind != FeedbackPhase::Kind::Sending;
}

std::optional<std::string> begin_submit(FeedbackPhase& phase, std::string_view typed) {
    if (!can_send(phase, typed)) return std::nullopt;
    // From here can_send says no, so a second submit before the answer sends nothing.
    phase = FeedbackPhase{FeedbackPhase::Kind::Sending, std::nullopt};
    return feedback_text(typed);
}

std::string_view feedback_error_key(const account::CallError& error) {
    if (error.kind == account::CallError::Offline) return "errors.offline";
    if (error.kind == account::CallError::Code && error.code == "rate_limited") return "errors.rateLimited";
    return "errors.internal";
}

void apply_feedback_result(FeedbackPhase& phase, const std::optional<account::CallError>& failure) {
    if (phase.kind != FeedbackPhase::Kind::Sending) return;
    if (!failure) {
        phase = FeedbackPhase{FeedbackPhase::Kind::Sent, std::nullopt};
        return;
    }
    // The error is stored already translated, so a later change of locale doesn't alter it.
    phase = FeedbackPhase{FeedbackPhase::Kind::Writing, i18n::tr(feedback_error_key(*failure))};
}

bool feedback_text_changed(FeedbackPhase& phase) {
    if (phase.kind != FeedbackPhase::Kind::Writing || !phase.error) return false;
    phase.error.reset();
    return true;
}

}  // namespace kestrava::feedback
