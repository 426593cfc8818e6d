// Decoding the raster pictures the libraries meet (PNG and JPEG, told apart by their first
// bytes) into straight-alpha RGBA, with a bound on the pixel count so that a small file cannot
// ask for a huge canvas. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kestrava/pixels/rgba_image.hpp"

namespace kestrava::pixels {

// Pictures with more pixels than this are refused before any is decoded.
inline constexpr std::uint64_t kMaxDecodedPixels = 40'000'000;

// The picture, or none for another format, a damaged file or one above kMaxDecodedPixels.
[[nodiscard]] std::optional<RgbaImage> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace kestrava::pixels
