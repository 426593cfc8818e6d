// Readers and requests of the spaces and devices lists.
#include "kestrava/sync/client/account_lists.hpp"

namespace kestrava::sync {

using namespace wire;

// Name and avatar version are optional, so an owner may be known by id and address alone.
Read read_json(JsonReader& r, SpaceOwnerJson& o) {
    using T = SpaceOwnerJson;
    return read_fields(r, o, required("id", &T::id), required("email", &T::email), optional("name", &T::name),
                       optional("avatarVersion", &T::avatar_version));
}

// The role is read as plain text here and becomes a SpaceRole only in spaces_from_answer.
Read read_json(JsonReader& r, SpaceSummaryJson& o) {
    using T = SpaceSummaryJson;
    return read_fields(r, o, required("id", &T::id), required("name", &T::name), required("role", &T::role),
                       optional("owner", &T::owner), required("members", &T::members));
}

Read read_json(JsonReader& r, SpaceListJson& o) {
    return read_fields(r, o, required("spaces", &SpaceListJson::spaces));
}

// The system version and the details of the last visit may be missing; the rest is required.
Read read_json(JsonReader& r, DeviceInfo& o) {
    using T = DeviceInfo;
    return read_fields(r, o, required("id", &T::id), required("name", &T::name),
                       required("platform", &T::platform), optional("osVersion", &T::os_version),
                       required("createdAt", &T::created_at), optional("lastSeenAt", &T::last_seen_at),
                       optional("lastIp", &T::last_ip), optional("lastLocation", &T::last_location),
                       required("current", &T::current));
}

Read read_json(JsonReader& r, DevicesJson& o) {
    return read_fields(r, o, required("devices", &DevicesJson::devices));
}

// Matches exact lower-case words; "Owner" gives an empty result.
std::optional<SpaceRole> parse_space_role(std::string_view text) {
    if (text == "member") return SpaceRole::Member;
    if (text == "admin") return SpaceRole::Admin;
    if (text == "owner") return SpaceRole::Owner;
    return std::nullopt;
}

// Converts the whole list or nothing: one unknown role makes the entire answer invalid, so no
// space is silently missing from the result.
SyncResult<std::vector<SpaceSummary>> spaces_from_answer(const SpaceListJson& answer) {
    std::vector<SpaceSummary> out;
    out.reserve(answer.spaces.size());
    for (const auto& s : answer.spaces) {
        const auto role = parse_space_role(s.role);
        if (!role) return std::unexpected(SyncError::invalid_response());
        out.push_back({s.id, s.name, *role, s.owner, s.members});
    }
    return out;
}

// Encodes text for a form or query value byte by byte. A space becomes '+', so "a b" gives "a+b",
// and a multi-byte character becomes several escapes: the UTF-8 bytes C3 A9 give "%C3%A9". A '~'
// is escaped too.
std::string form_urlencode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and the
    // shift below would index before kHex.
    for (const unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '*' || c == '-' || c == '.' || c == '_';
        if (keep) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High half first: 0xC3 gives index 12, 'C', then index 3, '3'.
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

SyncResult<std::vector<SpaceSummary>> fetch_spaces(const ServiceClient& client, std::string_view token) {
    auto answer = request_json<SpaceListJson>(client, Method::Get, "v1/spaces", token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return spaces_from_answer(*answer);
}

// The locale is encoded because it goes into the query; "de&x" is sent as "de%26x" and cannot
// start a second parameter.
SyncResult<std::vector<DeviceInfo>> fetch_devices(const ServiceClient& client, std::string_view token,
                                                  std::string_view locale) {
    auto answer =
        request_json<DevicesJson>(client, Method::Get, "v1/devices?locale=" + form_urlencode(locale), token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Moved out of the local answer to avoid copying the list.
    return std::move(answer->devices);
}

}  // namespace kestrava::sync
