// Resampling with a Lanczos filter of window 3, in two separable passes over premultiplied
// values, so transparent pixels lend no colour to their neighbours. Reductions widen the
// filter by the scale, so nothing aliases; reductions by four or more first average whole
// blocks down to twice the target. Pure; any thread.
#pragma once

#include "kestrava/pixels/rgba_image.hpp"

namespace kestrava::pixels {

// `image` resampled to `width` × `height` (each at least 1); an empty image for an empty input
// or a size below 1.
[[nodiscard]] RgbaImage resize_lanczos3(const RgbaImage& image, int width, int height);

}  // namespace kestrava::pixels
