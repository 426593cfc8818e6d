// The recovery wait as the person sees it: whole minutes left, the time-left text, the bar's
// fill and the day and time the recovery can be finished. Pure; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "join/stored_recovery.hpp"

namespace kestrava::signin {

using join::Instant;

// Wall clock and time zone, injected so the wait and its dates are testable.
struct WallClock {
    std::function<Instant()> now;
    // The zone's offset from UTC at an instant.
    std::function<std::chrono::seconds(Instant)> utc_offset;
};
// The system's clock and zone (TZ honoured).
[[nodiscard]] WallClock system_wall_clock();

// Milliseconds from `now` until `at`, each truncated to whole milliseconds first.
[[nodiscard]] std::int64_t millis_until(Instant at, Instant now);
// Whole minutes until `available_at`, rounded up; 0 when less than a millisecond is left.
[[nodiscard]] std::int64_t minutes_left(Instant available_at, Instant now);
// "%{minutes}min", "%{hours}h %{minutes}min" or "%{hours}h", in "en" or "pt-BR".
[[nodiscard]] std::string time_left_text(std::int64_t minutes, bool english);
// The bar's fill: full when the wait has no length, else the elapsed share clamped to 0..1.
[[nodiscard]] float wait_progress(Instant started_at, Instant available_at, Instant now);

struct LocalDateTime {
    std::chrono::year_month_day date;
    int hour = 0;
    int minute = 0;
};
[[nodiscard]] LocalDateTime local_date_time(Instant at, std::chrono::seconds utc_offset);

// "Dec 16, 3:05 PM" or "16 de dez., 15:05", led by "today, " or "tomorrow, " (in the same
// language) when the date is today or the day after.
[[nodiscard]] std::string recovery_ready_text(std::chrono::year_month_day today, const LocalDateTime& ready,
                                              bool english);
// The same text for a stored recovery read on `clock`.
[[nodiscard]] std::string recovery_ready_text(Instant available_at, const WallClock& clock, bool english);

// A key looked up in exactly "en" or "pt-BR", the key itself when missing.
[[nodiscard]] std::string fixed_locale_text(std::string_view key, bool english);

}  // namespace kestrava::signin
