// Icon normalisation: any usable icon (PNG, JPEG, GIF, WebP, ICO or SVG) becomes a square PNG
// of 128, 96, 64, 48 or 32 pixels of at most 8,192 bytes. Pure, keeps nothing; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "icons/icon_tiles.hpp"

namespace kestrava::icons {

// None when the bytes are not a usable icon: an unknown or unsupported format, a decode or
// render failure, a size limit, a fully transparent image, or no tile small enough.
[[nodiscard]] std::optional<NormalizedIcon> normalize_icon(std::span<const std::uint8_t> bytes,
                                                           std::optional<std::string_view> content_type);

}  // namespace kestrava::icons
