/*
 * Computes the small texts and times of a list row from values passed in, keeping no state. A
 * trash time becomes a countdown and then a label; a one-time code is split for reading. For its
 * progress, period_start turns wall time into a steady-clock start, which code_progress then
 * measures against.
 */
#include "command/row_texts.hpp"

#include <algorithm>

#include "i18n/translations.hpp"

namespace kestrava::command {

TrashCountdown trash_countdown(std::int64_t trashed_at, std::int64_t now_ms) noexcept {
    // An item trashed 36 hours ago has 28.5 of its 30 days left and counts as 28. An overdue item
    // gives 0 or less, which reads as today.
    now_ms = std::max<std::int64_t>(now_ms, 0);
    // Whole days, the part of a day dropped: the list and the details count alike.
    const std::int64_t days = (trashed_at - now_ms + kTrashKeepMs) / 86'400'000;
    if (days < 1) return {TrashCountdown::Kind::Today, days};
    if (days == 1) return {TrashCountdown::Kind::Tomorrow, 1};
    return {TrashCountdown::Kind::InDays, days};
}

std::string trash_label(const TrashCountdown& countdown) {
    switch (countdown.kind) {
        case TrashCountdown::Kind::Today:
            return i18n::tr("trash.goesToday");
        case TrashCountdown::Kind::Tomorrow:
            return i18n::tr("trash.goesTomorrow");
        case TrashCountdown::Kind::InDays:
            break;
    }
    const std::string days = std::to_string(countdown.days);
    return i18n::tr("trash.goesInDays", {{"days", days}});
}

std::string grouped_code(std::string_view code) {
    // An odd length puts the extra byte in the second half: 6 bytes split 3 and 3, 7 split 3 and
    // 4.
    const std::size_t half = code.size() / 2;
    // A UTF-8 continuation byte in the middle means the halves would split a character.
    if (code.size() < 6 || (static_cast<unsigned char>(code[half]) & 0xC0) == 0x80) return std::string(code);
    std::string out(code.substr(0, half));
    out += ' ';
    out += code.substr(half);
    return out;
}

std::chrono::steady_clock::time_point period_start(std::chrono::steady_clock::time_point now,
                                                   std::int64_t unix_ms, std::uint32_t period_seconds) {
    // At least one second, so the remainder below never divides by zero. With a period of 30 s and
    // a time of 95,000 ms, 5,000 ms have passed and the start lies 5 s before now.
    const std::int64_t period_ms = std::int64_t(std::max<std::uint32_t>(period_seconds, 1)) * 1000;
    const std::int64_t into = std::max<std::int64_t>(unix_ms, 0) % period_ms;
    return now - std::chrono::milliseconds(into);
}

double code_progress(std::chrono::steady_clock::time_point since, std::uint32_t period_seconds,
                     std::chrono::steady_clock::time_point now) noexcept {
    const double period = period_seconds < 2 ? 1.0 : double(period_seconds);
    const double elapsed = std::chrono::duration<double>(now - since).count();
    if (elapsed <= 0) return 0;
    return std::min(elapsed / period, 1.0);
}

}  // namespace kestrava::command
