/*
 * Computes single frames of the lock card's pop and wave from a progress between 0 and 1. Both
 * step functions first ease the progress with cubic_bezier_ease and then derive sizes and colours
 * from it. The eased value may pass 1, so each use that must not overshoot is clamped.
 */
#include "command/lock_card_motion.hpp"

#include <algorithm>
#include <cmath>

namespace kestrava::command {
namespace {

// One coordinate of the curve. The end points are 0 and 1, so the term of the first drops out.
double bezier(double t, double a, double b) {
    const double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

}  // namespace

double cubic_bezier_ease(double p, double x1, double y1, double x2, double y2) {
    p = std::clamp(p, 0.0, 1.0);
    if (p == 0 || p == 1) return p;
    // Bisection needs x to grow with t, which holds while x1 and x2 lie in [0, 1]; y1 and y2 may
    // lie outside.
    double lo = 0, hi = 1, t = p;
    for (int i = 0; i < 24; ++i) {
        const double x = bezier(t, x1, x2);
        if (std::abs(x - p) < 0.00001) break;
        if (x < p)
            lo = t;
        else
            hi = t;
        t = (lo + hi) / 2;
    }
    return bezier(t, y1, y2);
}

PopFrame pop_step(double progress, double width, double height) {
    const double e = cubic_bezier_ease(progress, 0.34, 1.3, 0.64, 1.0);
    // At progress 0 a width of 560 gives 0.02 * 0.5 * 560 = 5.6 on each side. Once e passes 1, the
    // inset stays at 0.
    const double d = std::max(0.02 * (1 - e), 0.0) * 0.5;
    return PopFrame{std::clamp(e, 0.0, 1.0), d * width, d * height};
}

WaveFrame wave_step(double progress, const design::Hsla& from, const design::Hsla& to,
                    const design::Hsla& ring) {
    const double e = cubic_bezier_ease(progress, 0.2, 0.8, 0.2, 1.0);
    const float c = float(std::clamp(e, 0.0, 1.0));
    auto a = design::hsl_to_rgb(from);
    auto b = design::hsl_to_rgb(to);
    std::array<float, 3> mixed{};
    for (int i = 0; i < 3; ++i) {
        const float x = std::clamp(a[i], 0.0f, 1.0f);
        const float y = std::clamp(b[i], 0.0f, 1.0f);
        mixed[i] = x * (1 - c) + y * c;  // exact at both ends
    }
    WaveFrame out;
    out.border = design::rgba_to_hsla(mixed[0], mixed[1], mixed[2], from.a + c * (to.a - from.a));
    out.ring_width = 7 * e;
    out.ring = ring;
    // The ring starts at a fifth of its own alpha and reaches 0 at the end.
    out.ring.a = float(std::min(std::max(1 - e, 0.0) * 0.2, 1.0)) * ring.a;
    return out;
}

}  // namespace kestrava::command
