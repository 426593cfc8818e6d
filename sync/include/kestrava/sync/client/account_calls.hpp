// Account calls that need no reauthentication of their own, and the item lists of a space or
// group. Each takes the session token of the current attempt and blocks until answered.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrava/sync/client/service_client.hpp"

namespace kestrava::sync {

// "v1/devices/" and the identifier.
std::string device_path(const IdBytes& device_id);

// DELETE "v1/devices/{id}", answered with nothing (204, or 200 with the literal null). Removing
// another device must follow a reauthentication (remove_other_device does both).
[[nodiscard]] SyncResult<void> remove_device(const ServiceClient& client, std::string_view token,
                                             const IdBytes& device_id);
// PUT "v1/account/profile" {"name"} (null without a name), then PUT "v1/account/avatar"
// {"image"} when a photo is given and the name was accepted; the last Profile answered.
[[nodiscard]] SyncResult<Profile> update_profile(const ServiceClient& client, std::string_view token,
                                                 std::optional<std::string_view> name,
                                                 std::optional<std::span<const std::uint8_t>> photo);
// PUT "v1/account/locale" {"locale"}; the answer is read and dropped.
[[nodiscard]] SyncResult<void> update_locale(const ServiceClient& client, std::string_view token,
                                             std::string_view locale);

// GET "v1/spaces/{id}/items" and "v1/groups/{id}/items".
[[nodiscard]] SyncResult<ListedItemsJson> list_space_items(const ServiceClient& client,
                                                           std::string_view token, const IdBytes& space_id);
[[nodiscard]] SyncResult<ListedItemsJson> list_group_items(const ServiceClient& client,
                                                           std::string_view token, const IdBytes& group_id);

}  // namespace kestrava::sync
