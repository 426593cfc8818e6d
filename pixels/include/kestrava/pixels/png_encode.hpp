// PNG encoding of an RGBA image: 8 bits per channel, colour type RGBA, not interlaced,
// adaptive per-row filtering, fast deflate, and no chunk beyond IHDR, IDAT and IEND.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kestrava/pixels/rgba_image.hpp"

namespace kestrava::pixels {

// The PNG bytes, or none when the image is empty or libpng fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

}  // namespace kestrava::pixels
