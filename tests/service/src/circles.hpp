// What the spaces and groups endpoints share: reading circle key grants from request bodies,
// storing them on the caller's behalf, and the caller's standing in a space.
#pragma once

#include "state.hpp"

namespace kestrava::standin {

// The columns of a space row, in this order.
inline constexpr std::string_view kSpaceColumns =
    "id, name, plan, key_epoch, public_key, public_key_signature, signed_by, rotation_pending, "
    "everyone_pending, "
    "confirm_members, member_export, default_to_space";
inline constexpr std::string_view kGroupColumns =
    "id, space_id, name, key_epoch, public_key, public_key_signature, signed_by, rotation_pending, system";

// One circle key wrapped for one grantee, as a request carries it.
struct CircleGrant {
    IdBytes user{};
    Bytes wrapped_key;
    Bytes signature;
    std::optional<std::uint64_t> grantee_key_epoch;
};
// {userId?, wrappedKey, signature, granteeKeyEpoch?}; 400 for a missing or mistyped key.
Checked<CircleGrant> read_circle_grant(const Json& obj, bool with_user);

// A space key grant; without a grantee epoch the grantee's current identity epoch.
Checked<void> put_space_key(Ctx& c, const IdBytes& space, const CircleGrant& g, std::uint64_t key_epoch);
// A group key grant to a user (its identity epoch filled as above) or to the space.
Checked<void> put_group_user_key(Ctx& c, const IdBytes& group, const CircleGrant& g, std::uint64_t key_epoch);
Checked<void> put_group_space_key(Ctx& c, const IdBytes& group, const IdBytes& space,
                                  std::uint64_t space_epoch, std::uint64_t group_epoch, const CircleGrant& g);

struct InSpace {
    Session session;
    IdBytes space{};
    std::string role;
    Row row;  // kSpaceColumns
};
// The space of path segment `at` with the caller's role: 404 when unknown, 403 when the caller
// is no member, or when `admin` is asked and the caller is a plain member.
Checked<InSpace> in_space(Ctx& c, std::size_t at, bool admin);
bool is_admin(std::string_view role);
// The hostile mode "relisted_member" names this person: taken out of a group or a space, they
// stay listed.
bool relisted_member(const Ctx& c, const IdBytes& user);
// The role a space's member has as the stand-in tells it: the stored one, or the one the hostile
// mode "relabelled_role" gives that person in that space.
std::string told_role(const Ctx& c, const IdBytes& space, const IdBytes& user, std::string stored);

// The items a circle's key opens: the item and its grant's permission and item key epoch.
struct CircleItem {
    IdBytes item{};
    std::string permission;
    std::uint64_t key_epoch = 0;
};
Checked<std::vector<CircleItem>> circle_items(Ctx& c, std::string_view type, const IdBytes& circle);
// Re-wraps the item grants a rotation carries: exactly the circle's items at their current
// epochs, else "stale_key".
Checked<void> rewrap_circle_items(Ctx& c, std::string_view type, const IdBytes& circle, const Json& body,
                                  std::uint64_t new_epoch);
OJson listed_items_json(const std::vector<CircleItem>& items);

}  // namespace kestrava::standin
