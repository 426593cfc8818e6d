// Device removal, profile, locale and the listed items of a space or group.
#include "kestrava/sync/client/account_calls.hpp"

namespace kestrava::sync {

std::string device_path(const IdBytes& device_id) {
    return "v1/devices/" + uuid_text(device_id);
}

// Success carries no value; a request that cannot be built returns its error before anything is
// sent.
SyncResult<void> remove_device(const ServiceClient& client, std::string_view token,
                               const IdBytes& device_id) {
    auto request = authorized_request(client, Method::Delete, device_path(device_id), token);
    if (!request) return std::unexpected(std::move(request.error()));
    return read_empty_response(*request);
}

// Sends up to two requests, the name first and then the photo. The photo is sent only if the name
// was accepted, and the profile returned comes from the last request made. If the photo fails, its
// error is returned although the name has already been changed.
SyncResult<Profile> update_profile(const ServiceClient& client, std::string_view token,
                                   std::optional<std::string_view> name,
                                   std::optional<std::span<const std::uint8_t>> photo) {
    JsonObject body;
    // No name is sent as an explicit null, not left out of the body.
    body.insert("name", name ? JsonValue::text(std::string(*name)) : JsonValue::null());
    auto profile = request_json<Profile>(client, Method::Put, "v1/account/profile", token, &body);
    // Ends here both on an error and when there is no photo to send.
    if (!profile || !photo) return profile;
    JsonObject image;
    image.insert("image", base64url_encode(*photo));
    return request_json<Profile>(client, Method::Put, "v1/account/avatar", token, &image);
}

// Only success or failure matters here, so the content of the answer is dropped.
SyncResult<void> update_locale(const ServiceClient& client, std::string_view token, std::string_view locale) {
    JsonObject body;
    body.insert("locale", JsonValue::text(std::string(locale)));
    auto answer = send_request(client, Method::Put, "v1/account/locale", token, &body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

// The answer is returned as parsed; the listed items are not checked here.
SyncResult<ListedItemsJson> list_space_items(const ServiceClient& client, std::string_view token,
                                             const IdBytes& space_id) {
    return request_json<ListedItemsJson>(client, Method::Get, "v1/spaces/" + uuid_text(space_id) + "/items",
                                         token);
}

// Same answer type as list_space_items, so callers can treat both lists alike.
SyncResult<ListedItemsJson> list_group_items(const ServiceClient& client, std::string_view token,
                                             const IdBytes& group_id) {
    return request_json<ListedItemsJson>(client, Method::Get, "v1/groups/" + uuid_text(group_id) + "/items",
                                         token);
}

}  // namespace kestrava::sync
