// Cropping by rows.
#include "kestrava/pixels/rgba_image.hpp"

#include <cstring>

namespace kestrava::pixels {

RgbaImage crop(const RgbaImage& image, int x, int y, int w, int h) {
    RgbaImage out(w, h);
    for (int row = 0; row < h; ++row) {
        // A crop narrower than the image is not contiguous in it, so each row is copied on its
        // own.
        std::memcpy(out.pixel(0, row), image.pixel(x, y + row), static_cast<std::size_t>(w) * 4);
    }
    return out;
}

}  // namespace kestrava::pixels
