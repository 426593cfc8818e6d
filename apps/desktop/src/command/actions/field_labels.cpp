// Short dates are civil UTC dates: no time zone is applied so a date reads the same everywhere.
#include "command/actions/field_labels.hpp"

#include "i18n/translations.hpp"

namespace kestrava::command::actions {
namespace {

constexpr std::string_view kEnglishMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kPortugueseMonths[] = {"jan.", "fev.", "mar.", "abr.", "mai.", "jun.",
                                                  "jul.", "ago.", "set.", "out.", "nov.", "dez."};

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date, counting 400-year eras from 0000-03-01.
CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<std::uint64_t>(z - era * 146097);
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {m <= 2 ? y + 1 : y, m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

std::string short_date_label(std::int64_t millis, bool english) {
    const CivilDate date = civil_from_days(floor_div(millis, 86'400'000));
    const std::string day = std::to_string(date.day);
    const std::string year = std::to_string(date.year);
    if (english) return std::string(kEnglishMonths[date.month - 1]) + " " + day + ", " + year;
    return day + " de " + std::string(kPortugueseMonths[date.month - 1]) + " de " + year;
}

std::string short_date_label(std::int64_t millis) {
    return short_date_label(millis, i18n::ui_in_english());
}

std::string wifi_security_label(std::uint8_t code) {
    switch (code) {
        case 0:
            return "WPA2";
        case 1:
            return "WPA3";
        case 2:
            return "WEP";
        default:
            return i18n::tr("fields.wifiOpen");
    }
}

vault::SecretString join_non_empty(std::string_view first, std::string_view second) {
    vault::SecretString out;
    if (!first.empty()) out.append(first);
    if (!second.empty()) {
        if (!out.empty()) out.append(", ");
        out.append(second);
    }
    return out;
}

}  // namespace kestrava::command::actions
