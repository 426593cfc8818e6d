// The strength meter's texts and the gauge's arcs.
#include "signin/strength_meter.hpp"

#include <cmath>
#include <numbers>

#include "account/call_error.hpp"
#include "i18n/translations.hpp"

namespace kestrava::signin {

std::size_t count_characters(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        // A UTF-8 continuation byte has the top bits 10 and is passed over, so "aé" (61 C3 A9)
        // counts 2. Malformed text is not detected; a stray continuation byte just adds nothing.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string password_weakness_text(vault::WeakReason reason, std::string_view password) {
    using vault::WeakReason;
    switch (reason) {
        case WeakReason::TooShort: {
            const std::size_t typed = count_characters(password);
            const std::size_t min = account::kMinPasswordLength;
            // The subtraction is unsigned: without the guard a password longer than the minimum
            // would wrap round to a huge number.
            const std::string missing = std::to_string(typed < min ? min - typed : 0);
            const std::string min_text = std::to_string(min);
            return i18n::tr("masterPassword.tooShort", {{"min", min_text}, {"missing", missing}});
        }
        case WeakReason::Common:
            return i18n::tr("masterPassword.common");
        case WeakReason::Repeated:
            return i18n::tr("masterPassword.repeated");
        case WeakReason::Sequence:
            return i18n::tr("masterPassword.sequence");
        // `None` shares the general text; `password_strength_meter` filters it out before calling.
        case WeakReason::Predictable:
        case WeakReason::None:
            break;
    }
    return i18n::tr("masterPassword.predictable");
}

std::string strength_label(int level) {
    // Levels start at 1 and the translation keys at 0, so level 1 reads "generator.levels.0".
    const std::string name = i18n::tr("generator.levels." + std::to_string(level - 1));
    return i18n::tr("masterPassword.strength", {{"level", name}});
}

StrengthMeter password_strength_meter(std::string_view password, bool insist,
                                      const std::optional<std::string>& hint,
                                      const std::optional<std::string>& closing) {
    // An empty password is not rated and is no error, even when `insist` is set.
    if (password.empty()) return StrengthMeter{std::nullopt, hint, false};
    const auto rating = vault::rate_password(password);
    const int level = static_cast<int>(rating.level);
    // A reason outranks the level: the fair and closing texts need a rating without one.
    if (rating.reason != vault::WeakReason::None) {
        return StrengthMeter{level, password_weakness_text(rating.reason, password), insist};
    }
    if (rating.level == vault::PasswordLevel::Fair)
        return StrengthMeter{level, i18n::tr("masterPassword.fair"), false};
    return StrengthMeter{level, closing, false};
}

// For index 1 the arc runs from 1.571 + 0.19 = 1.761 to 3.142 - 0.19 = 2.952 rad.
ArcSpan gauge_arc(int index) {
    const double quarter = std::numbers::pi / 2;
    return ArcSpan{index * quarter + kGaugeGap, (index + 1) * quarter - kGaugeGap};
}

GaugePoint gauge_point(double theta) {
    // Sine for x and minus cosine for y make the angle start at the top and run clockwise: 0 gives
    // (7, 1.75), a quarter turn gives (12.25, 7).
    const double c = kGaugeSize / 2;
    return GaugePoint{c + kGaugeRadius * std::sin(theta), c - kGaugeRadius * std::cos(theta)};
}

}  // namespace kestrava::signin
