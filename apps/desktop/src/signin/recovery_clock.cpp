// Minutes, bar and dates of the recovery wait.
#include "signin/recovery_clock.hpp"

#include <algorithm>
#include <ctime>

#include "i18n/translations.hpp"

namespace kestrava::signin {

namespace {

// Turns the instants of a recovery wait into counts, texts and a bar fill, and keeps no state
// between calls. The minute count rounds up, so it reaches 0 only when less than a millisecond is
// left. Dates take two moves: local_date_time shifts an instant by a zone offset, then
// recovery_ready_text compares the resulting day with today's. The language follows the flag
// passed in.
constexpr const char* kEnglishMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kPortugueseMonths[] = {"jan.", "fev.", "mar.", "abr.", "mai.", "jun.",
                                             "jul.", "ago.", "set.", "out.", "nov.", "dez."};

std::string two_digits(int n) {
    std::string out = std::to_string(n);
    return n < 10 ? "0" + out : out;
}

}  // namespace

WallClock system_wall_clock() {
    return WallClock{
        [] {
            return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        },
        [](Instant at) {
            const std::time_t t = std::chrono::system_clock::to_time_t(at);
            std::tm local{};
            // When the local time cannot be worked out the offset is zero, so times then read as
            // UTC.
            if (localtime_r(&t, &local) == nullptr) return std::chrono::seconds(0);
            return std::chrono::seconds(local.tm_gmtoff);
        },
    };
}

std::int64_t millis_until(Instant at, Instant now) {
    return (at - now).count();
}

std::int64_t minutes_left(Instant available_at, Instant now) {
    const std::int64_t d = millis_until(available_at, now);
    // Adding 59 999 before the division rounds up: 1 ms gives 60 000 / 60 000 = 1 and 60 001 ms
    // gives 120 000 / 60 000 = 2.
    return d < 1 ? 0 : (d + 59'999) / 60'000;
}

std::string fixed_locale_text(std::string_view key, bool english) {
    const std::string* text = i18n::builtin_store().translate(english ? "en" : "pt-BR", key);
    return text != nullptr ? *text : std::string(key);
}

// Leaves out a part that is zero: 125 becomes 2 hours and 5 minutes, 120 just 2 hours, 45 just 45
// minutes. Zero still gives the minutes text, with 0.
std::string time_left_text(std::int64_t minutes, bool english) {
    const std::int64_t h = minutes / 60;
    const std::int64_t r = minutes % 60;
    const std::string hours = std::to_string(h);
    const std::string mins = std::to_string(r);
    if (h == 0) {
        const i18n::Placeholder values[] = {{"minutes", mins}};
        return i18n::fill_placeholders(fixed_locale_text("recovery.minutes", english), values);
    }
    if (r != 0) {
        const i18n::Placeholder values[] = {{"hours", hours}, {"minutes", mins}};
        return i18n::fill_placeholders(fixed_locale_text("recovery.hoursMinutes", english), values);
    }
    const i18n::Placeholder values[] = {{"hours", hours}};
    return i18n::fill_placeholders(fixed_locale_text("recovery.hours", english), values);
}

float wait_progress(Instant started_at, Instant available_at, Instant now) {
    const std::int64_t t = (available_at - started_at).count();
    // Keeps a zero or negative length out of the division below.
    if (t < 1) return 1.0f;
    const std::int64_t e = (now - started_at).count();
    // A clock set back to before the start makes the share negative, and one past the end takes it
    // above 1; both are clamped.
    return std::clamp(static_cast<float>(e) / static_cast<float>(t), 0.0f, 1.0f);
}

LocalDateTime local_date_time(Instant at, std::chrono::seconds utc_offset) {
    using namespace std::chrono;
    const auto local = time_point_cast<minutes>(at + utc_offset);
    const auto day = floor<days>(local);
    const auto in_day = local - day;
    // Minute 905 of the day gives 905 / 60 = 15 and 905 % 60 = 5, thus 15:05.
    return LocalDateTime{year_month_day(day), static_cast<int>(in_day.count() / 60),
                         static_cast<int>(in_day.count() % 60)};
}

std::string recovery_ready_text(std::chrono::year_month_day today, const LocalDateTime& ready, bool english) {
    using namespace std::chrono;
    const unsigned month = static_cast<unsigned>(ready.date.month());
    const unsigned day = static_cast<unsigned>(ready.date.day());
    std::string d;
    if (english) {
        // Hours 0 and 12 both read as 12: 0:05 is 12:05 AM, 12:05 is 12:05 PM, and 15:05 is 3:05
        // PM.
        const int h12 = ready.hour % 12 == 0 ? 12 : ready.hour % 12;
        d = std::string(kEnglishMonths[month - 1]) + " " + std::to_string(day) + ", " + std::to_string(h12) +
            ":" + two_digits(ready.minute) + (ready.hour < 12 ? " AM" : " PM");
    } else {
        d = std::to_string(day) + " de " + kPortugueseMonths[month - 1] + ", " + two_digits(ready.hour) +
            ":" + two_digits(ready.minute);
    }
    if (ready.date == today) return fixed_locale_text("recovery.today", english) + ", " + d;
    // Adding the day on sys_days carries over month and year ends, so December 31 is followed by
    // January 1.
    const year_month_day tomorrow(sys_days(today) + days(1));
    if (static_cast<int>(tomorrow.year()) > 9999) return d;
    if (ready.date == tomorrow) return fixed_locale_text("recovery.tomorrow", english) + ", " + d;
    return d;
}

std::string recovery_ready_text(Instant available_at, const WallClock& clock, bool english) {
    const Instant now = clock.now();
    const auto today = local_date_time(now, clock.utc_offset(now)).date;
    // Each instant gets its own offset, as daylight saving may begin or end during the wait.
    return recovery_ready_text(today, local_date_time(available_at, clock.utc_offset(available_at)), english);
}

}  // namespace kestrava::signin
