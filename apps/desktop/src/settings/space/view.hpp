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
#include "settings/space/mod.hpp"

namespace kestrava::settings::space {

// A space as the list shows it (from the spaces store).
struct SpaceListEntry {
    IdBytes id{};
    std::string name{};
    Role role = Role::Member;
    std::string owner{};  // shown name of the owner; empty without one
    std::uint32_t members = 0;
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
    AnswerButton decline{};
    AnswerButton join{};
};
enum class ListBody : std::uint8_t { Loading, Failed, Loaded };
struct SpacesListView {
    ListBody body = ListBody::Loading;
    std::vector<InvitationAnswerRow> invitations{};  // only with a loaded list
    std::vector<SpaceListRow> spaces{};
};
// `spaces` none while the store loads; `failed` when its load failed with nothing shown.
[[nodiscard]] SpacesListView spaces_list_view(const SettingsWindow& window, const SpaceSection& section,
                                              const std::optional<std::vector<SpaceListEntry>>& spaces, bool failed,
                                              const std::vector<sync::IncomingInvitation>& invitations,
                                              const LocalZone& zone);

struct TabView {
    SpaceTab tab = SpaceTab::People;
    std::string id{};
    std::string label{};
    bool selected = false;
};
enum class PageBody : std::uint8_t { Loading, Failed, Tab };
struct SpaceHeaderView {
    std::string name{};
    std::string initials{};
    std::string kind_line{};  // "Family · Owner", "Business · Member"
    std::vector<TabView> tabs{};
    PageBody body = PageBody::Loading;
    SpaceTab tab = SpaceTab::People;
    std::optional<std::string> notice{};
    std::vector<std::string> retry{};  // the notice's "Try again" sends these again
};
[[nodiscard]] SpaceHeaderView space_header_view(const SettingsWindow& window, const SelectedSpace& shown);

}  // namespace kestrava::settings::space
