// The account's spaces and devices as the service lists them: their answer records, readers
// and the two requests. Each request takes the token of the current attempt and blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/sync/client/service_client.hpp"

namespace kestrava::sync {

struct SpaceOwnerJson {
    IdBytes id{};
    std::string email;
    std::optional<std::string> name;
    std::optional<std::uint64_t> avatar_version;
    friend bool operator==(const SpaceOwnerJson&, const SpaceOwnerJson&) = default;
};

struct SpaceSummaryJson {
    IdBytes id{};
    std::string name;
    std::string role;
    std::optional<SpaceOwnerJson> owner;
    std::uint32_t members = 0;
    friend bool operator==(const SpaceSummaryJson&, const SpaceSummaryJson&) = default;
};

struct SpaceListJson {
    std::vector<SpaceSummaryJson> spaces;
    friend bool operator==(const SpaceListJson&, const SpaceListJson&) = default;
};

struct DeviceInfo {
    IdBytes id{};
    std::string name;
    std::string platform;
    std::optional<std::string> os_version;
    std::string created_at;
    std::optional<std::string> last_seen_at;
    std::optional<std::string> last_ip;
    std::optional<std::string> last_location;
    bool current = false;
    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct DevicesJson {
    std::vector<DeviceInfo> devices;
    friend bool operator==(const DevicesJson&, const DevicesJson&) = default;
};

[[nodiscard]] wire::Read read_json(wire::JsonReader& r, SpaceOwnerJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, SpaceSummaryJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, SpaceListJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, DeviceInfo& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, DevicesJson& out);

// In the service's order; the settings page's own order is PageSpaceRole (spaces/circles.hpp).
enum class SpaceRole : std::uint8_t { Member, Admin, Owner };
// "member", "admin", "owner" exactly; none for any other text.
std::optional<SpaceRole> parse_space_role(std::string_view text);

struct SpaceSummary {
    IdBytes id{};
    std::string name;
    SpaceRole role = SpaceRole::Member;
    std::optional<SpaceOwnerJson> owner;
    std::uint32_t members = 0;
    friend bool operator==(const SpaceSummary&, const SpaceSummary&) = default;
};

// The spaces in the service's order; a role other than "member", "admin" or "owner" (exact
// case) fails the whole answer as InvalidResponse.
[[nodiscard]] SyncResult<std::vector<SpaceSummary>> spaces_from_answer(const SpaceListJson& answer);

// The WHATWG application/x-www-form-urlencoded form of a text: letters, digits and * - . _
// stay, a space becomes "+", every other byte %XX (upper-case hex). Query values only.
std::string form_urlencode(std::string_view text);

// GET "v1/spaces".
[[nodiscard]] SyncResult<std::vector<SpaceSummary>> fetch_spaces(const ServiceClient& client,
                                                                 std::string_view token);
// GET "v1/devices?locale=" and the locale.
[[nodiscard]] SyncResult<std::vector<DeviceInfo>> fetch_devices(const ServiceClient& client,
                                                                std::string_view token,
                                                                std::string_view locale);

}  // namespace kestrava::sync
