/*
 * Builds the review's sentences from translation keys, numbers and dates. Several keys are
 * assembled from vault::alert_kind_text, so a kind's text must match the key names under
 * security.groups, security.titles and, for the expiry kinds, security.short. The english flag
 * picks the number separator and date form; the words themselves come from i18n::tr.
 */
#include "command/security_list/security_texts.hpp"

#include "i18n/translations.hpp"
#include "kestrava/vault/phone/dates.hpp"

namespace kestrava::command::security_list {

using vault::AlertKind;

std::string grouped_number(std::uint64_t n, bool english) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where the digits left are a multiple of three: 1234567 gets one with
        // six left and one with three left, giving 1,234,567. Testing i keeps 123 from starting
        // with one.
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(english ? ',' : '.');
        out.push_back(digits[i]);
    }
    return out;
}

std::string review_count_line(std::size_t items) {
    if (items == 0) return {};
    if (items == 1) return i18n::tr("security.toReviewOne");
    const std::string count = std::to_string(items);
    return i18n::tr("security.toReviewMany", {{"count", count}});
}

std::string group_title(AlertKind kind) {
    return i18n::tr("security.groups." + std::string(vault::alert_kind_text(kind)));
}

std::string finding_line(const SecurityFinding& finding, bool english) {
    const std::string name(vault::alert_kind_text(finding.kind));
    std::string short_text;
    // There is no default case: a kind added without a case here would get its title followed by
    // an empty short text.
    switch (finding.kind) {
        case AlertKind::Breached: {
            const std::string count = grouped_number(finding.breach_count, english);
            short_text = i18n::tr("security.short.breached", {{"count", count}});
            break;
        }
        case AlertKind::Reused: {
            const std::string count = std::to_string(finding.reuse_count);
            // A count of 1 has its own sentence without a number.
            short_text = finding.reuse_count == 1 ? i18n::tr("security.sameAsOne")
                                                  : i18n::tr("security.sameAsMany", {{"count", count}});
            break;
        }
        case AlertKind::Weak:
            short_text = i18n::tr("security.short.weak");
            break;
        case AlertKind::Expired:
        case AlertKind::ExpiringSoon: {
            const std::string date = vault::format_date(finding.expires_at.value_or(0), english);
            // Both expiry kinds share this case because the kind's text selects the sentence.
            short_text = i18n::tr("security.short." + name, {{"date", date}});
            break;
        }
    }
    return i18n::tr("security.titles." + name) + " \u00b7 " + short_text;
}

std::string ignored_header_text(std::size_t count) {
    const std::string n = std::to_string(count);
    return i18n::tr("security.ignoredSection", {{"count", n}});
}

std::string primary_label(AlertKind kind) {
    const bool expiry = kind == AlertKind::Expired || kind == AlertKind::ExpiringSoon;
    return i18n::tr(expiry ? "security.update" : "security.changePassword");
}

std::string ignore_label(bool ignored) {
    return i18n::tr(ignored ? "security.showAgain" : "security.ignore");
}

}  // namespace kestrava::command::security_list
