// What the details pane shows of an item's sharing and keeping, built from data handed in:
// the share panel's entries and target ids from an access list and the owning space, and the
// keeper entries of a spare key with the rule that keeps a selection across a refresh.
// Pure functions; the service calls that fetch the lists belong to the sharing area.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kestrava::command::details {

using Id16 = std::array<std::uint8_t, 16>;

struct SpaceTarget {
    std::string space_name{};
    std::uint32_t people = 0;
    friend bool operator==(const SpaceTarget&, const SpaceTarget&) = default;
};
struct GroupTarget {
    std::string group_name{};
    std::string space_name{};
    std::uint32_t people = 0;
    friend bool operator==(const GroupTarget&, const GroupTarget&) = default;
};
struct PersonTarget {
    std::string email{};
    std::optional<std::string> name{};
    bool outside = false;  // the person is not a member of the owning space
    friend bool operator==(const PersonTarget&, const PersonTarget&) = default;
};
using ShareTarget = std::variant<SpaceTarget, GroupTarget, PersonTarget>;

struct ShareEntry {
    ShareTarget target{};
    std::uint8_t level = 0;  // 0 view, 1 edit, 2 manage
    friend bool operator==(const ShareEntry&, const ShareEntry&) = default;
};

struct SpaceGroup {
    std::string name{};
    std::uint32_t people = 0;
    friend bool operator==(const SpaceGroup&, const SpaceGroup&) = default;
};

struct ShareData {
    std::vector<ShareEntry> entries{};
    struct Space {
        std::string name{};
        std::vector<SpaceGroup> groups{};
        friend bool operator==(const Space&, const Space&) = default;
    };
    std::optional<Space> space{};
    std::uint32_t space_people = 0;
    bool everyone_group = false;
    friend bool operator==(const ShareData&, const ShareData&) = default;
};

// The item's access list as the service gives it.
struct AccessPerson {
    std::string email{};
    std::optional<std::string> name{};
    Id16 user_id{};
    bool is_owner = false;
    bool is_self = false;
    std::uint8_t level = 0;
    std::optional<bool> member{};
};
struct AccessGroup {
    std::string name{};
    Id16 group_id{};
    std::uint8_t level = 0;
};
struct AccessList {
    std::vector<AccessPerson> people{};
    std::vector<AccessGroup> groups{};
    std::uint32_t space_people = 0;
    bool owned_by_space = false;
    Id16 space_id{};
    std::uint8_t space_level = 255;  // 255: the space as a whole has no grant
};

struct SpaceShareContext {
    std::string space_name{};
    struct Group {
        Id16 id{};
        std::string name{};
    };
    std::vector<Group> groups{};
    std::optional<Id16> everyone_group{};
};

// What the vault knows of the account's spaces and groups, read by the caller.
struct VisibleSpace {
    Id16 id{};
    std::string name{};
};
struct VisibleGroup {
    Id16 id{};
    Id16 space_id{};
    std::string name{};
    bool system = false;
};
[[nodiscard]] std::optional<SpaceShareContext> space_share_context(bool owned, const Id16& space_id,
                                                                   const std::vector<VisibleSpace>& spaces,
                                                                   const std::vector<VisibleGroup>& groups);

// Target key -> the id to use when the user picks that target.
using ShareTargetIds = std::unordered_map<std::string, Id16>;
// Full Unicode lower case.
[[nodiscard]] std::string lower_text(std::string_view text);

// Replaces `data` and the contents of `ids` from the list and the optional context.
void apply_access_list(std::optional<ShareData>& data, ShareTargetIds& ids, const AccessList& access,
                       const std::optional<SpaceShareContext>& context);

// A keeper of a spare key or an invitation still waiting, by its entry key.
struct KeeperEntry {
    bool invitation = false;
    std::string email{};
    std::optional<std::string> name{};
};
[[nodiscard]] std::string keeper_entry_key(const KeeperEntry& entry);
[[nodiscard]] std::vector<std::string> keeper_entry_keys(const std::vector<KeeperEntry>& entries);

// The keeper list's selection after the keys changed: kept when beyond both lists, or within
// both with the same key at that place; otherwise cleared.
[[nodiscard]] bool keeper_selection_stays(std::size_t selected, const std::vector<std::string>& old_keys,
                                          const std::vector<std::string>& new_keys);

}  // namespace kestrava::command::details
