// Site icons of the list: images that keep the icon's bytes and decode them on first draw,
// and the cache that shares an image across reloads while its site, format and bytes stay the
// same. Only PNG, JPEG, WebP and SVG are accepted; decoding is capped and SVG may not refer
// to anything outside itself, so a hostile icon gives no image. Main thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::command {

enum class IconFormat : std::uint8_t { Png, Jpeg, Webp, Svg };

// The format of an accepted media type; none for every other type.
[[nodiscard]] std::optional<IconFormat> icon_format(std::string_view media_type) noexcept;

// Largest decoded raster, in pixels, and the side of a drawn SVG.
inline constexpr qint64 kMaxIconPixels = 1024 * 1024;
inline constexpr int kSvgIconSide = 64;

class IconImage {
  public:
    IconImage(IconFormat format, QByteArray bytes) : format_(format), bytes_(std::move(bytes)) {}
    IconFormat format() const noexcept { return format_; }
    const QByteArray& bytes() const noexcept { return bytes_; }
    // Decodes on the first call; a null image when the bytes do not decode safely.
    const QImage& image() const;
    bool decoded() const noexcept { return decoded_; }

  private:
    IconFormat format_;
    QByteArray bytes_;
    mutable bool decoded_ = false;
    mutable QImage image_;
};

// Decodes icon bytes of a format by the rules above; a null image on any failure.
[[nodiscard]] QImage decode_icon(IconFormat format, const QByteArray& bytes);

// (icon site, fetch time) -> image.
using IconKey = std::pair<std::string, std::optional<std::int64_t>>;
using IconImages = std::map<IconKey, std::shared_ptr<IconImage>>;

// The image of a site icon, shared with `current` or `previous` when either holds one of the
// icon's site with the same format and bytes, whatever its fetch time; else stored in `current`
// under the icon's key. None for another media type.
[[nodiscard]] std::shared_ptr<IconImage> icon_image(IconImages& current, const IconImages& previous,
                                                    const vault::SiteIcon& icon);

}  // namespace kestrava::command
