// Loading the spaces for the settings window, with their pictures: a picture whose identity
// did not change is reused, every other one is downloaded once, all at the same time.
#pragma once

#include <QImage>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrava::settings::model {

// A picture's identity: its reference and version on the service.
struct PictureId {
    std::string reference;
    std::uint64_t version = 0;
    auto operator<=>(const PictureId&) const = default;
};

struct Space {
    std::string id;
    std::string name;
    std::optional<PictureId> picture;
    QImage image;  // null until downloaded
};

}  // namespace kestrava::settings::model

namespace kestrava::settings::stores {

// An image when the bytes start like PNG or JPEG and decode; otherwise none.
std::optional<QImage> avatar_image(std::span<const std::uint8_t> bytes);

using FetchSpaces = std::function<std::expected<std::vector<model::Space>, std::string>()>;
// The picture's bytes, or none; never fails the load.
using DownloadPicture = std::function<std::optional<std::vector<std::uint8_t>>(const model::PictureId&)>;

// The spaces loader (a pool thread). On a fetch failure writes
// "kestrava: could not read the spaces: " and the message, and fails with it.
std::expected<std::vector<model::Space>, std::string> load_spaces(
    const FetchSpaces& fetch, const DownloadPicture& download,
    const std::optional<std::vector<model::Space>>& previous);

}  // namespace kestrava::settings::stores
