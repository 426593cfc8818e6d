// Conversions between the design system's colours and red, green and blue in [0, 1].
#pragma once

#include <array>

#include "design/theme.hpp"

namespace kestrava::design {

// Standard rule: saturation 0 when the lightness is 0 or 1 (grey), hue 0 when all are equal.
[[nodiscard]] Hsla rgba_to_hsla(float r, float g, float b, float a);
[[nodiscard]] std::array<float, 3> hsl_to_rgb(const Hsla& c);

}  // namespace kestrava::design
