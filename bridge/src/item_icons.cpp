// The pictures items carry to the extension: a login's site icon as the site-icon cache holds
// it, an identity's avatar reduced to a small JPEG.
#include <algorithm>
#include <cmath>

#include "kestrava/bridge/item_values.hpp"
#include "kestrava/pixels/image_decode.hpp"
#include "kestrava/pixels/jpeg_encode.hpp"
#include "kestrava/pixels/lanczos.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/titles.hpp"

namespace kestrava::bridge {

namespace {

constexpr int kAvatarSide = 128;
constexpr int kAvatarQuality = 75;

// The bytes 01 02 03 as image/png give "data:image/png;base64,AQID".
std::string data_url(std::string_view media_type, std::span<const std::uint8_t> bytes) {
    return "data:" + std::string(media_type) + ";base64," + vault::base64_encode(bytes);
}

// Scaled to fill a `side` square (the larger of the two factors), then its middle cut out.
std::optional<pixels::RgbaImage> fill_and_crop(const pixels::RgbaImage& image, int side) {
    if (image.empty()) return std::nullopt;
    // With side 128, an image of 400 by 200 has the factors 0.32 and 0.64; the larger gives 256 by
    // 128, and the crop drops 64 columns on each side. The smaller would give 128 by 64, too low
    // to cut the square from.
    const double scale = std::max(double(side) / image.width, double(side) / image.height);
    const int width = std::max(1, int(std::lround(image.width * scale)));
    const int height = std::max(1, int(std::lround(image.height * scale)));
    const pixels::RgbaImage scaled = pixels::resize_lanczos3(image, width, height);
    // A result smaller than the square would put the crop's corner at a negative offset.
    if (scaled.width < side || scaled.height < side) return std::nullopt;
    return pixels::crop(scaled, (scaled.width - side) / 2, (scaled.height - side) / 2, side, side);
}

}  // namespace

std::optional<std::string> site_icon_data_url(const vault::Item& item, const SiteIcons& icons) {
    const auto* login = std::get_if<vault::Login>(&item.content);
    if (login == nullptr) return std::nullopt;
    auto host = vault::first_site_host(login->urls);
    auto url = site_icon_data_url(item, icons, host);
    // The host is a copy drawn from the login's URLs, so it is wiped, but only after the call
    // above has used it.
    if (host) vault::wipe_text(*host);
    return url;
}

std::optional<std::string> site_icon_data_url(const vault::Item& item, const SiteIcons& icons,
                                              const std::optional<std::string>& site) {
    if (!std::holds_alternative<vault::Login>(item.content) || !site) return std::nullopt;
    // The icon stored with the item wins over the cache, but only while its site still equals the
    // login's host; after the URL changes, the cache decides.
    if (item.site_icon && item.site_icon->site == *site)
        return data_url(item.site_icon->media_type, item.site_icon->data);
    const auto cached = icons.find(*site);
    if (cached == icons.end()) return std::nullopt;
    return data_url(cached->second.media_type, cached->second.data);
}

// A step that fails leaves the identity without a picture. The image is re-encoded in any case, so
// the extension gets a 128 by 128 JPEG whatever the stored format was.
std::optional<std::string> avatar_icon_data_url(const vault::Identity& identity) {
    if (!identity.avatar) return std::nullopt;
    const auto decoded = pixels::decode_image(identity.avatar->data);
    if (!decoded) return std::nullopt;
    const auto square = fill_and_crop(*decoded, kAvatarSide);
    if (!square) return std::nullopt;
    const auto jpeg = pixels::encode_jpeg(*square, kAvatarQuality);
    if (!jpeg) return std::nullopt;
    return data_url("image/jpeg", *jpeg);
}

// Kinds other than identity and login end as nullopt inside site_icon_data_url.
std::optional<std::string> item_icon_data_url(const vault::Item& item, const SiteIcons& icons) {
    if (const auto* identity = std::get_if<vault::Boxed<vault::Identity>>(&item.content))
        return avatar_icon_data_url(**identity);
    return site_icon_data_url(item, icons);
}

}  // namespace kestrava::bridge
