// From decoded pixels to the stored icon: opaque artwork fills the square, artwork with
// transparency is trimmed to its visible pixels and drawn at 62.5 % of the side, and the
// largest side of 128, 96, 64, 48, 32 whose PNG fits in 8,192 bytes is kept. Qt-free; pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/pixels/rgba_image.hpp"

namespace kestrava::icons {

inline constexpr std::array<int, 5> kTileSides = {128, 96, 64, 48, 32};
inline constexpr std::size_t kMaxIconBytes = 8192;
inline constexpr double kArtworkShare = 0.625;

struct NormalizedIcon {
    std::string media_type = "image/png";
    std::vector<std::uint8_t> data;
};

// The image as it goes on a tile: whole when opaque, else cropped to the box of its pixels with
// alpha above 0; none when every pixel is transparent.
struct TileSource {
    pixels::RgbaImage image;
    bool opaque = false;
};
[[nodiscard]] std::optional<TileSource> trim_for_tile(pixels::RgbaImage image);

// The `side` × `side` tile of `source`.
[[nodiscard]] pixels::RgbaImage make_tile(const TileSource& source, int side);

// The first tile, from 128 down, whose PNG has at most 8,192 bytes; none when none does.
[[nodiscard]] std::optional<NormalizedIcon> tile_icon(pixels::RgbaImage image);

}  // namespace kestrava::icons
