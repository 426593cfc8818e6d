// What a list row shows besides its item's own texts: the trash countdown, a one-time code in
// two halves and how far its period has run. Qt-free.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::command {

// An item stays this long in the trash.
inline constexpr std::int64_t kTrashKeepMs = 2'592'000'000;

struct TrashCountdown {
    enum class Kind : std::uint8_t { Today, Tomorrow, InDays };
    Kind kind = Kind::Today;
    std::int64_t days = 0;
    friend bool operator==(const TrashCountdown&, const TrashCountdown&) = default;
};

// Whole days left (the part of a day dropped) before an item trashed at `trashed_at` goes (both
// in ms since 1970; a clock before 1970 reads 0). The trash list and the details' notice both
// count by it.
[[nodiscard]] TrashCountdown trash_countdown(std::int64_t trashed_at, std::int64_t now_ms) noexcept;
// The label in the current language.
[[nodiscard]] std::string trash_label(const TrashCountdown& countdown);

// Codes of six bytes or more whose middle is a character boundary are shown as two halves.
[[nodiscard]] std::string grouped_code(std::string_view code);

// Where the code's period began on the steady clock, given the wall clock at `now`: a code first
// drawn part-way through its period shows the part already passed.
[[nodiscard]] std::chrono::steady_clock::time_point period_start(std::chrono::steady_clock::time_point now,
                                                                 std::int64_t unix_ms,
                                                                 std::uint32_t period_seconds);
// The part of the period passed since `since`, 0 to 1; a period below 2 s counts as 1 s and a
// clock that went back counts as 0.
[[nodiscard]] double code_progress(std::chrono::steady_clock::time_point since, std::uint32_t period_seconds,
                                   std::chrono::steady_clock::time_point now) noexcept;

}  // namespace kestrava::command
