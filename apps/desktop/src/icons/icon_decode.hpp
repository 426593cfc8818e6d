// Decoding a site's icon bytes to straight RGBA: bitmaps through Qt's image readers within
// the size and memory limits, SVG through the strict pass and QSvgRenderer at 128 pixels on
// its longer side. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "icons/icon_sniff.hpp"
#include "kestrava/pixels/rgba_image.hpp"

namespace kestrava::icons {

inline constexpr int kMaxDecodedSide = 1024;
inline constexpr int kDecoderMemoryMiB = 32;
inline constexpr int kSvgRenderSide = 128;

// The first GIF frame, the largest ICO entry; none on a decode error, a side above 1,024 or
// of 0, or more than 32 MiB of decoder memory.
[[nodiscard]] std::optional<pixels::RgbaImage> decode_bitmap(std::span<const std::uint8_t> bytes,
                                                             BitmapFormat format);

// The document drawn at 128 pixels on its longer side; none when it does not parse, declares
// entities or has no usable size.
[[nodiscard]] std::optional<pixels::RgbaImage> render_svg(std::span<const std::uint8_t> bytes);

}  // namespace kestrava::icons
