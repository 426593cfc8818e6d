// Who reaches a space's items from where: the people outside the space who hold some of its items
// (their keys checked and recorded as contacts), ending one such person's access, and the items
// one member reaches with the group they come through. Blocking calls for the account layer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/spaces/space_requests.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::sync {

// The answer records of GET v1/spaces/{space}/outside, as read.
struct OutsideItemJson {
    IdBytes item_id{};
    std::string permission;
    friend bool operator==(const OutsideItemJson&, const OutsideItemJson&) = default;
};
struct OutsideJson {
    PersonJson person;
    std::vector<OutsideItemJson> items;
    friend bool operator==(const OutsideJson&, const OutsideJson&) = default;
};
struct OutsideListJson {
    std::vector<OutsideJson> outside;
    friend bool operator==(const OutsideListJson&, const OutsideListJson&) = default;
};
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, OutsideItemJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, OutsideJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, OutsideListJson& out);

// The answer records of GET v1/spaces/{space}/members/{user}/items, as read.
struct ViaJson {
    std::string type;
    std::optional<IdBytes> id;
    friend bool operator==(const ViaJson&, const ViaJson&) = default;
};
struct MemberItemJson {
    IdBytes item_id{};
    ViaJson via;
    std::string permission;
    bool current = false;
    friend bool operator==(const MemberItemJson&, const MemberItemJson&) = default;
};
struct MemberItemsJson {
    std::vector<MemberItemJson> items;
    friend bool operator==(const MemberItemsJson&, const MemberItemsJson&) = default;
};
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, ViaJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, MemberItemJson& out);
[[nodiscard]] wire::Read read_json(wire::JsonReader& r, MemberItemsJson& out);

struct HeldItem {
    IdBytes item_id{};
    vault::ShareLevel level = vault::ShareLevel::View;
    friend bool operator==(const HeldItem&, const HeldItem&) = default;
};
struct OutsidePerson {
    std::string email;
    IdBytes user_id{};
    std::vector<HeldItem> items;  // items with a permission word outside the four are left out
    friend bool operator==(const OutsidePerson&, const OutsidePerson&) = default;
};

// GET v1/spaces/{space}/outside; under the vault's lock each person's key bundle checked (a
// failing person is left out) and recorded by trust on first use (changed keys wait for the user;
// the person is listed all the same). A failure of the contacts ends the call.
[[nodiscard]] SyncResult<std::vector<OutsidePerson>> list_outside_access(const ServiceClient& client,
                                                                         std::string_view token,
                                                                         vault::db::SharedVault& vault,
                                                                         const IdBytes& space);

// DELETE v1/spaces/{space}/outside/{person} without a body, then a pass.
[[nodiscard]] SyncResult<void> revoke_outside_access(const SpaceCall& call, const SyncPass& pass,
                                                     const IdBytes& space, const IdBytes& person);

struct MemberItem {
    IdBytes item_id{};
    vault::ShareLevel level = vault::ShareLevel::View;
    std::optional<IdBytes> via_group;  // only when the way is "group" with an id
    bool current = false;              // the service's flag, passed on
    bool direct = false;               // the way is "user": shared with the member themself
    friend bool operator==(const MemberItem&, const MemberItem&) = default;
};

// The items of an answer, in order, without those whose permission word is outside the four.
std::vector<MemberItem> convert_member_items(const MemberItemsJson& answer);

// GET v1/spaces/{space}/members/{user}/items; nothing local is read or written.
[[nodiscard]] SyncResult<std::vector<MemberItem>> list_member_items(const ServiceClient& client,
                                                                    std::string_view token,
                                                                    const IdBytes& space,
                                                                    const IdBytes& member);

}  // namespace kestrava::sync
