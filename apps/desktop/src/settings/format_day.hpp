// Dates as the settings pages write them: the local calendar day of an instant, its "HH:MM",
// and the day text ("January 5", "5 de janeiro de 2025"). The time zone is injected so that
// tests can fix it; the system's one honours TZ. Pure; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kestrava::settings {

// A time zone as its offset from UTC at each instant.
struct LocalZone {
    std::function<std::chrono::seconds(std::chrono::sys_seconds)> utc_offset;
};
// The system's zone (localtime_r; TZ honoured). An instant the system cannot convert counts
// as UTC.
[[nodiscard]] LocalZone system_zone();

[[nodiscard]] std::chrono::year_month_day local_date(std::chrono::sys_seconds at, const LocalZone& zone);
// Hours and minutes of the local time, 24-hour clock, both two digits: "09:05".
[[nodiscard]] std::string local_hours_minutes(std::chrono::sys_seconds at, const LocalZone& zone);

// The local day of `at` with the month's name, with the year only when it differs from the
// year of `now`: "January 5" / "January 5, 2025" in English, "5 de janeiro" / "5 de janeiro de
// 2025" in Portuguese (any "pt" locale); every other locale gets English.
[[nodiscard]] std::string format_day(std::chrono::sys_seconds at, std::chrono::sys_seconds now,
                                     const LocalZone& zone, std::string_view locale);
// The same for a day already in local terms.
[[nodiscard]] std::string format_day(std::chrono::year_month_day day, std::chrono::year today_year,
                                     std::string_view locale);

}  // namespace kestrava::settings
