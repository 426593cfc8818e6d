// The master-password strength meter: the rating turned into the four-arc gauge's level and
// the one line under the field. Qt-free; the gauge's drawing lives with the widgets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/vault/strength/strength.hpp"

namespace kestrava::signin {

struct StrengthMeter {
    std::optional<int> bar_level;  // 1..4; none while the password is empty
    std::optional<std::string> note;
    bool note_is_error = false;
    friend bool operator==(const StrengthMeter&, const StrengthMeter&) = default;
};

// `insist` turns a weakness from a hint into an error; `hint` shows for an empty password,
// `closing` under a strong one.
[[nodiscard]] StrengthMeter password_strength_meter(std::string_view password, bool insist,
                                                    const std::optional<std::string>& hint,
                                                    const std::optional<std::string>& closing);
[[nodiscard]] std::string password_weakness_text(vault::WeakReason reason, std::string_view password);
// "Master password strength: Weak" and the like: the gauge's descriptive text.
[[nodiscard]] std::string strength_label(int level);

// Characters as Unicode scalar values (UTF-8 lead bytes).
[[nodiscard]] std::size_t count_characters(std::string_view text);

// The gauge's geometry: a 14 x 14 canvas, four arcs of radius 5.25 stroked 2 wide, each a
// quarter with 0.19 rad cut at both ends, angles clockwise from the top.
inline constexpr double kGaugeSize = 14;
inline constexpr double kGaugeRadius = 5.25;
inline constexpr double kGaugeStroke = 2;
inline constexpr double kGaugeGap = 0.19;
struct ArcSpan {
    double from;  // radians, clockwise from the top
    double to;
};
[[nodiscard]] ArcSpan gauge_arc(int index);
struct GaugePoint {
    double x;
    double y;
};
// A point of the circle at angle `theta` (y grows downwards).
[[nodiscard]] GaugePoint gauge_point(double theta);

}  // namespace kestrava::signin
