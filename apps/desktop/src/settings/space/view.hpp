// The spaces section without widgets: the list of spaces with their row menus, the invitations
// waiting for an answer with their Join and Decline buttons, and the selected space's header,
// tab bar and body state. Pure; main thread (texts in the current language).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/sync/spaces/invitations.hpp"
#include "settings/format_day.hpp"
#include "settings/space/groups.hpp"
#include "settings/space/mod.hpp"

namespace kestrava::settings::space {

// A space as the list shows it (from the spaces store; its kind from the vault's record of it).
struct SpaceListEntry {
    IdBytes id{};
    std::string name{};
    Role role = Role::Member;
    std::string owner{};  // shown name of the owner; empty without one
    std::uint32_t members = 0;
    bool family = false;
};

struct SpaceMenuEntry {
    SpaceTab tab = SpaceTab::People;
    std::string label{};
};
struct SpaceListRow {
    IdBytes id{};
    std::string name{};
    std::string initials{};
    std::string members_line{};
    std::string owner{};
    std::string access{};
    bool menu_open = false;
    std::vector<SpaceMenuEntry> menu{};  // the tabs the user may open, in order
};
struct AnswerButton {
    std::string label{};
    bool enabled = true;
    bool busy = false;
};
struct InvitationAnswerRow {
    IdBytes id{};
    std::string space_name{};
    std::string initials{};
    std::string line{};
    // Under the line while the account has not met the inviter; empty otherwise.
    std::string unconfirmed{};
    AnswerButton decline{};
    AnswerButton join{};
};
// Loaded: the invitations section when there are any, then the spaces table when there are
// spaces. Empty: neither, so the page invites to create a first space. SignedOut: the service
// signed this computer out, so nothing of it can be created, joined, opened or left here.
enum class ListBody : std::uint8_t { Loading, Failed, Loaded, Empty, SignedOut };
struct SpacesListView {
    ListBody body = ListBody::Loading;
    std::vector<InvitationAnswerRow> invitations{};  // only with a loaded list
    std::vector<SpaceListRow> spaces{};
};
// The window's heading carries "Create a space" once the loaded list holds a space.
[[nodiscard]] bool create_space_in_heading(const SpacesListView& view);
// `spaces` none while the store loads; `failed` when its load failed with nothing shown;
// `signed_out` when the service signed this computer out, whatever the store holds.
[[nodiscard]] SpacesListView spaces_list_view(const SettingsWindow& window, const SpaceSection& section,
                                              const std::optional<std::vector<SpaceListEntry>>& spaces,
                                              bool failed,
                                              const std::vector<sync::IncomingInvitation>& invitations,
                                              const LocalZone& zone, bool signed_out = false);

struct TabView {
    SpaceTab tab = SpaceTab::People;
    std::string id{};
    std::string label{};
    bool selected = false;
    std::string badge{};  // the People tab's count of people waiting for an admin; empty for 0
};
enum class PageBody : std::uint8_t { Loading, Failed, Tab };
// The placeholder card of a tab while its space loads: its rows' kind and their number.
struct TabSkeleton {
    std::uint8_t kind = 3;
    std::size_t rows = 4;
    friend bool operator==(const TabSkeleton&, const TabSkeleton&) = default;
};
[[nodiscard]] TabSkeleton tab_skeleton(SpaceTab tab);
struct NameMenuEntry {
    SpaceNameAction action = SpaceNameAction::Leave;
    std::string label{};
    bool destructive = false;
};
struct SpaceHeaderView {
    std::string name{};
    std::string initials{};
    std::string kind_line{};  // "Family · Owner", "Business · Member"
    bool name_menu_open = false;
    std::vector<NameMenuEntry> name_menu{};  // rename, leave, delete as the role allows
    std::vector<TabView> tabs{};
    PageBody body = PageBody::Loading;
    SpaceTab tab = SpaceTab::People;
    TabSkeleton skeleton{};
    int gap = 16;  // between the notices and the tab's content: 24 on People
};
// Name, role and kind from the loaded page, else from the list's entry.
[[nodiscard]] SpaceHeaderView space_header_view(const SettingsWindow& window, const SelectedSpace& shown);
// The people of a loaded page who wait for an admin (the key, a confirmation, a group), the user
// excepted; 0 for a member or while the page loads.
[[nodiscard]] std::uint32_t people_badge_count(const SpacePageState& state);

}  // namespace kestrava::settings::space
