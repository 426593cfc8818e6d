// Sniff, decode or render, then tile.
#include "icons/normalize_icon.hpp"

#include "icons/icon_decode.hpp"
#include "icons/icon_sniff.hpp"

namespace kestrava::icons {

// Picks one path for the bytes, SVG rendering when they sniff as SVG and bitmap decoding
// otherwise, then moves the image into the tiler; an unrecognised format or a failed decode gives
// no icon.
std::optional<NormalizedIcon> normalize_icon(std::span<const std::uint8_t> bytes,
                                             std::optional<std::string_view> content_type) {
    std::optional<pixels::RgbaImage> image;
    if (sniff_svg(bytes, content_type)) {
        image = render_svg(bytes);
    } else if (auto format = bitmap_format(bytes)) {
        image = decode_bitmap(bytes, *format);
    }
    if (!image) return std::nullopt;
    return tile_icon(std::move(*image));
}

}  // namespace kestrava::icons
