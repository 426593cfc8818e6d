// Telling an icon's kind from its first bytes: SVG by its opening text, bitmaps by their magic
// bytes only, never by the content type alone. Qt-free; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestrava::icons {

inline constexpr std::size_t kSniffBytes = 512;

enum class BitmapFormat { Png, Jpeg, Gif, Webp, Ico };

// True when the bytes are to be read as SVG: their head starts with "<svg", or with "<?xml" and
// holds "<svg"; or the content type (as received) holds "svg" and the head starts with "<".
[[nodiscard]] bool sniff_svg(std::span<const std::uint8_t> bytes,
                             std::optional<std::string_view> content_type);

// The bitmap format named by the first bytes; none for every other start (BMP, TIFF, AVIF …).
[[nodiscard]] std::optional<BitmapFormat> bitmap_format(std::span<const std::uint8_t> bytes);

}  // namespace kestrava::icons
