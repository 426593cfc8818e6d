// An image as rows of 8-bit RGBA pixels with straight (not premultiplied) alpha.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrava::pixels {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> data;  // width * height * 4 bytes, row after row

    RgbaImage() = default;
    RgbaImage(int w, int h)
        : width(w), height(h), data(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0) {}

    std::uint8_t* pixel(int x, int y) { return data.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    const std::uint8_t* pixel(int x, int y) const {
        return data.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    bool empty() const { return width <= 0 || height <= 0; }
};

// The part of `image` at (x, y) of size w × h; the rectangle must lie inside the image.
[[nodiscard]] RgbaImage crop(const RgbaImage& image, int x, int y, int w, int h);

}  // namespace kestrava::pixels
