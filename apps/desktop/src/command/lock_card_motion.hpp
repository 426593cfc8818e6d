// The two animations of the lock card: the pop (fading in while growing from 98 % to full
// size, overshooting in time but never in size) and the wave (the border colour moving between
// two colours while a ring along the edge widens and fades). Pure functions of the progress.
#pragma once

#include "design/hsl.hpp"

namespace kestrava::command {

// A cubic Bézier easing from (0, 0) to (1, 1); p is clamped to [0, 1], 0 and 1 map to
// themselves, otherwise the curve parameter is found by bisection (24 halvings at most).
[[nodiscard]] double cubic_bezier_ease(double p, double x1, double y1, double x2, double y2);

struct PopFrame {
    double opacity = 0;
    double inset_x = 0;  // on the left and on the right
    double inset_y = 0;  // at the top and at the bottom
};
// `height` is 239 while the lock screen's help shows, 72 otherwise; the width is 560.
[[nodiscard]] PopFrame pop_step(double progress, double width, double height);

struct WaveFrame {
    design::Hsla border;
    double ring_width = 0;
    design::Hsla ring;  // its alpha already faded
};
[[nodiscard]] WaveFrame wave_step(double progress, const design::Hsla& from, const design::Hsla& to,
                                  const design::Hsla& ring);

inline constexpr int kPopMs = 240;
inline constexpr int kWaveMs = 750;

}  // namespace kestrava::command
