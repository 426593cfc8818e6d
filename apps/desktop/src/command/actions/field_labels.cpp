// Short dates are civil UTC dates: no time zone is applied so a date reads the same everywhere.
#include "command/actions/field_labels.hpp"

#include "i18n/translations.hpp"
#include "kestrava/vault/phone/dates.hpp"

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

// The UTC date as the vault's date formatter computes it ("YYYY-MM-DD", the year signed and
// at least four digits), read back into its numbers.
CivilDate civil_date(std::int64_t millis) {
    const std::string text = vault::format_date(millis, true);
    const std::size_t day_dash = text.rfind('-');
    const std::size_t month_dash = text.rfind('-', day_dash - 1);
    return {std::stoll(text.substr(0, month_dash)),
            static_cast<unsigned>(std::stoul(text.substr(month_dash + 1, day_dash - month_dash - 1))),
            static_cast<unsigned>(std::stoul(text.substr(day_dash + 1)))};
}

}  // namespace

std::string short_date_label(std::int64_t millis, bool english) {
    const CivilDate date = civil_date(millis);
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
