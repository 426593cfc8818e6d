// Baseline JPEG encoding of an RGBA image: alpha dropped, three components Y, Cb, Cr without
// chroma subsampling, the standard quantisation tables scaled for `quality` and the standard
// Huffman tables (libjpeg-turbo). Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kestrava/pixels/rgba_image.hpp"

namespace kestrava::pixels {

// The JPEG bytes, or none when the image is empty, `quality` lies outside 1 to 100 or the
// library fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& image, int quality);

}  // namespace kestrava::pixels
