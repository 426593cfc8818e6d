// Local dates and the day text.
#include "settings/format_day.hpp"

#include <ctime>

namespace kestrava::settings {

namespace {

// Turns instants into local calendar text. Both instant-based paths go through local_time_of,
// which adds the zone's offset and leaves a local time to be floored to a day or split into hours
// and minutes. The instant form of format_day reduces both of its instants to local dates, then
// hands over to the calendar-day form, which picks the language and decides on the year. Nothing
// is kept between calls.
constexpr std::string_view kMonthsEn[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
constexpr std::string_view kMonthsPt[] = {"janeiro",  "fevereiro", "março",    "abril",
                                          "maio",     "junho",     "julho",    "agosto",
                                          "setembro", "outubro",   "novembro", "dezembro"};

// A separator must follow "pt", so a longer language code that merely begins with these letters
// gets English. Case counts: "PT" is English too.
bool portuguese_locale(std::string_view locale) {
    return locale == "pt" || locale.starts_with("pt-") || locale.starts_with("pt_");
}

// The offset is asked for at this very instant, so a daylight-saving change applies from the
// moment it happens.
std::chrono::local_seconds local_time_of(std::chrono::sys_seconds at, const LocalZone& zone) {
    return std::chrono::local_seconds{at.time_since_epoch() + zone.utc_offset(at)};
}

}  // namespace

LocalZone system_zone() {
    return LocalZone{[](std::chrono::sys_seconds at) {
        const std::time_t t = static_cast<std::time_t>(at.time_since_epoch().count());
        std::tm local{};
        if (localtime_r(&t, &local) == nullptr) return std::chrono::seconds{0};
        return std::chrono::seconds{local.tm_gmtoff};
    }};
}

std::chrono::year_month_day local_date(std::chrono::sys_seconds at, const LocalZone& zone) {
    // Floor, not truncation: one second before the 1970 epoch belongs to 31 December 1969, while
    // rounding towards zero would give 1 January.
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(local_time_of(at, zone))};
}

std::string local_hours_minutes(std::chrono::sys_seconds at, const LocalZone& zone) {
    using namespace std::chrono;
    const auto local = local_time_of(at, zone);
    // Flooring keeps this within 0 to 1439 even before 1970, so two digits always suffice.
    // 09:05:59 gives 545, hence 9 and 5; seconds are dropped.
    const auto in_day = duration_cast<minutes>(local - floor<days>(local)).count();
    const auto h = in_day / 60;
    const auto m = in_day % 60;
    // Starts as five colons; the one at index 2 stays.
    std::string out(5, ':');
    out[0] = static_cast<char>('0' + h / 10);
    out[1] = static_cast<char>('0' + h % 10);
    out[3] = static_cast<char>('0' + m / 10);
    out[4] = static_cast<char>('0' + m % 10);
    return out;
}

std::string format_day(std::chrono::year_month_day day, std::chrono::year today_year,
                       std::string_view locale) {
    const unsigned month = static_cast<unsigned>(day.month());
    const std::string d = std::to_string(static_cast<unsigned>(day.day()));
    const bool with_year = day.year() != today_year;
    const std::string y = std::to_string(static_cast<int>(day.year()));
    // A year_month_day can hold an invalid month, which must not reach the tables below.
    if (month < 1 || month > 12) return {};
    if (portuguese_locale(locale)) {
        std::string out = d + " de " + std::string(kMonthsPt[month - 1]);
        if (with_year) out += " de " + y;
        return out;
    }
    std::string out = std::string(kMonthsEn[month - 1]) + " " + d;
    if (with_year) out += ", " + y;
    return out;
}

std::string format_day(std::chrono::sys_seconds at, std::chrono::sys_seconds now, const LocalZone& zone,
                       std::string_view locale) {
    return format_day(local_date(at, zone), local_date(now, zone).year(), locale);
}

}  // namespace kestrava::settings
