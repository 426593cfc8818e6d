// Whom an item is shared with, as the share sheet works on it: targets and their keys, the rows
// of the access view, the suggestions under the share field with their matched bytes, and the
// first letter of a person's avatar. Plain data and pure functions; no translations, so the
// matcher builds alone for its fuzz target. Main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kestrava::command::details::share {

using Id16 = std::array<std::uint8_t, 16>;

// Share levels as one byte: 0 "view", 1 "edit", 2 "manage".
inline constexpr std::uint8_t kCanView = 0;
inline constexpr std::uint8_t kCanEdit = 1;
inline constexpr std::uint8_t kManages = 2;

// Everyone in the item's space.
struct SpaceTarget {
    std::string space_name{};
    std::uint32_t people = 0;
    friend bool operator==(const SpaceTarget&, const SpaceTarget&) = default;
};
struct GroupTarget {
    std::string group_name{};
    std::string space_name{};  // may be empty
    std::uint32_t people = 0;
    friend bool operator==(const GroupTarget&, const GroupTarget&) = default;
};
struct PersonTarget {
    std::string email{};
    std::optional<std::string> name{};
    bool outside = false;      // not a member of the item's space
    bool unconfirmed = false;  // known only from the service's answers: the account never met them
    friend bool operator==(const PersonTarget&, const PersonTarget&) = default;
};
using ShareTarget = std::variant<SpaceTarget, GroupTarget, PersonTarget>;

struct AccessRow {
    ShareTarget target{};
    std::uint8_t level = kCanView;
    friend bool operator==(const AccessRow&, const AccessRow&) = default;
};

struct SpaceGroup {
    std::string name{};
    std::uint32_t people = 0;
    friend bool operator==(const SpaceGroup&, const SpaceGroup&) = default;
};

// Who reaches the item: the space row first, then groups, then people.
struct AccessView {
    std::vector<AccessRow> rows{};
    std::optional<std::string> space{};  // none: the item is in no shared space
    std::vector<SpaceGroup> groups{};    // the space's groups, the source of the suggestions
    std::uint32_t space_people = 0;
    bool everyone_offered = false;
    friend bool operator==(const AccessView&, const AccessView&) = default;
};

// Target key -> the id the service knows the target by.
using ShareTargets = std::unordered_map<std::string, Id16>;

struct ShareSuggestion {
    std::string label{};
    ShareTarget target{};
    std::size_t match_start = 0;  // bytes into the label
    std::size_t match_end = 0;
    friend bool operator==(const ShareSuggestion&, const ShareSuggestion&) = default;
};

// The full Unicode lower case of the whole text.
[[nodiscard]] std::string lower_text(std::string_view text);

// "space", "group:" + lower-case name, "person:" + lower-case e-mail.
[[nodiscard]] std::string share_target_key(const ShareTarget& target);

// The candidate with its match range, or none when a row already has its key or the query's
// lower-case characters do not run through the label at any start. The query is taken as it is.
[[nodiscard]] std::optional<ShareSuggestion> match_share_candidate(std::string label, ShareTarget target,
                                                                   const std::vector<AccessRow>& rows,
                                                                   std::string_view query);

// Everyone in the space (when offered), then the space's groups, that the trimmed query matches;
// none for a blank query or an item outside any space.
[[nodiscard]] std::vector<ShareSuggestion> match_share_suggestions(const AccessView& view,
                                                                   std::string_view query,
                                                                   std::string_view everyone_label);

// Adds the target, or only changes the level of the row with its key; a person outside the space
// gets at most "edit". The row's index.
std::size_t add_share_target(std::vector<AccessRow>& rows, const ShareTarget& target, std::uint8_t level);

// Takes out the row at `index`; an index past the end does nothing.
void remove_access_row(std::vector<AccessRow>& rows, std::size_t index);

// The first character of the trimmed text in upper case (one to three characters); empty for a
// blank text.
[[nodiscard]] std::string avatar_initial(std::string_view text);

}  // namespace kestrava::command::details::share
