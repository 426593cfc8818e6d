// Loading the spaces for the settings window, with their pictures: a picture whose identity
// did not change is reused, every other one is downloaded once, all at the same time.
#pragma once

#include <QImage>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrava/sync/client/account_lists.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "settings/stores.hpp"

namespace kestrava::settings::model {

// A picture's identity on the service: whose picture it is and its version.
struct PictureId {
    vault::IdBytes person{};
    std::uint64_t version = 0;
    auto operator<=>(const PictureId&) const = default;
};

struct Space {
    vault::IdBytes id{};
    std::string name;
    sync::SpaceRole role = sync::SpaceRole::Member;  // the signed-in person's
    std::optional<sync::SpaceOwnerJson> owner;
    std::uint32_t members = 0;
    std::optional<PictureId> picture;  // the owner's, when the owner has one
    QImage image;                      // null until downloaded
    // A family space (else a business space). The service's list does not say: the open vault's
    // circles, else a loaded page of the space, tell it (`carry_space_kinds`).
    bool family = false;
};

}  // namespace kestrava::settings::model

namespace kestrava::settings::stores {

using SpacesStore = Store<std::vector<model::Space>>;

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

// The service's spaces as the store keeps them, in the service's order; a space's picture is
// its owner's avatar, and an owner without an avatar version gives none.
std::vector<model::Space> spaces_from_service(const std::vector<sync::SpaceSummary>& spaces);

// The kind of each space as far as the open vault's circles know it (true: family).
using SpaceKinds = std::map<vault::IdBytes, bool>;
// Each space takes its kind from `known`, else keeps the one its entry in `previous` had (a
// loaded page may have told it), else counts as a business space.
void carry_space_kinds(std::vector<model::Space>& spaces, const SpaceKinds& known,
                       const std::optional<std::vector<model::Space>>& previous);

}  // namespace kestrava::settings::stores
