// Sizes are rounded half away from zero and kept at least 1, as the tile rules ask.
#include "icons/icon_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrava/pixels/lanczos.hpp"
#include "kestrava/pixels/png_encode.hpp"

namespace kestrava::icons {

namespace {

int rounded(double v) {
    // The floor of 1 matters for very thin artwork: a 1000 × 1 image scaled by 0.08 would
    // otherwise get a height of 0.
    return std::max(1, static_cast<int>(std::lround(v)));
}

}  // namespace

std::optional<TileSource> trim_for_tile(pixels::RgbaImage image) {
    if (image.empty()) return std::nullopt;
    // The box starts inside out; max_x still at -1 after the scan means that no visible pixel was
    // found.
    int min_x = image.width, min_y = image.height, max_x = -1, max_y = -1;
    bool opaque = true;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.pixel(0, y);
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t a = row[x * 4 + 3];
            // Must precede the skip below, or fully transparent pixels would not clear the flag.
            if (a != 255) opaque = false;
            if (a == 0) continue;
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
        }
    }
    if (opaque) return TileSource{std::move(image), true};
    if (max_x < 0) return std::nullopt;
    if (min_x == 0 && min_y == 0 && max_x == image.width - 1 && max_y == image.height - 1)
        return TileSource{std::move(image), false};
    // Both box edges are inclusive, hence the + 1: columns 3 to 10 are 8 wide.
    return TileSource{pixels::crop(image, min_x, min_y, max_x - min_x + 1, max_y - min_y + 1), false};
}

pixels::RgbaImage make_tile(const TileSource& source, int side) {
    const pixels::RgbaImage& img = source.image;
    const double w = img.width, h = img.height;
    if (source.opaque) {
        // The larger factor covers the square and the overhang is cropped evenly. For 200 × 100 at
        // side 128 it is 1.28, giving 256 × 128 with the crop starting at x = 64.
        const double factor = std::max(side / w, side / h);
        // Neither side may round to less than the tile, or the crop would reach outside the scaled
        // image.
        const int nw = std::max(side, rounded(w * factor));
        const int nh = std::max(side, rounded(h * factor));
        const pixels::RgbaImage scaled = pixels::resize_lanczos3(img, nw, nh);
        if (nw >= nh) return pixels::crop(scaled, (nw - side) / 2, 0, side, side);
        return pixels::crop(scaled, 0, (nh - side) / 2, side, side);
    }
    const int art = rounded(side * kArtworkShare);
    pixels::RgbaImage scaled;
    // Artwork already at the target size is used as it is, without resampling.
    if (img.width == art && img.height == art) {
        scaled = img;
    } else {
        // The smaller factor keeps all of the artwork inside: 160 × 40 at side 128 has art 80 and
        // factor 0.5, so it becomes 80 × 20, placed at (24, 54).
        const double factor = std::min(art / w, art / h);
        scaled = pixels::resize_lanczos3(img, rounded(w * factor), rounded(h * factor));
    }
    pixels::RgbaImage tile(side, side);
    const int x0 = (side - scaled.width) / 2;
    const int y0 = (side - scaled.height) / 2;
    for (int y = 0; y < scaled.height; ++y) {
        std::memcpy(tile.pixel(x0, y0 + y), scaled.pixel(0, y), static_cast<std::size_t>(scaled.width) * 4);
    }
    return tile;
}

std::optional<NormalizedIcon> tile_icon(pixels::RgbaImage image) {
    auto source = trim_for_tile(std::move(image));
    if (!source) return std::nullopt;
    for (int side : kTileSides) {
        // Each size is scaled from the trimmed source, not from the previous tile, so resampling
        // losses do not add up.
        auto png = pixels::encode_png(make_tile(*source, side));
        if (png && png->size() <= kMaxIconBytes) return NormalizedIcon{"image/png", std::move(*png)};
    }
    return std::nullopt;
}

}  // namespace kestrava::icons
