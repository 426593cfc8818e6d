// The People tab without widgets: the person rows in display order with their captions,
// hand-over steps and role labels, the invitation and outsider rows, the menus each viewer gets
// and their widths, the short date of an invitation and the initials of a name. Pure; main
// thread (the texts come from the current language).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/format_day.hpp"
#include "settings/space/mod.hpp"

namespace kestrava::settings::space {

// The window's menu numbers of the space pages (the targets are 16-byte row ids).
inline constexpr std::uint8_t kSpaceRowMenu = 0;
inline constexpr std::uint8_t kSpaceNameMenu = 1;
inline constexpr std::uint8_t kMemberRoleMenu = 2;
inline constexpr std::uint8_t kInvitationMenu = 3;
inline constexpr std::uint8_t kOutsiderMenu = 4;
inline constexpr std::uint8_t kPutInGroupMenu = 5;

enum class HandOverStep : std::uint8_t { GiveKey, Confirm, PutInGroup };

enum class MenuAction : std::uint8_t {
    None,
    RoleOwner,
    RoleAdmin,
    RoleMember,
    MakeMember,
    RemoveFromSpace,
    Resend,
    CancelInvitation,
    RemoveFromAllItems,
    Group,
    NewGroup,
    RenameGroup,
    DeleteGroup,
};
struct PeopleMenuEntry {
    enum class Kind : std::uint8_t { Normal, Destructive, Separator } kind = Kind::Normal;
    std::string label{};
    std::string hint{};
    bool checked = false;
    MenuAction action = MenuAction::None;
    std::size_t group = 0;  // Group entries: the group's position in the page
    friend bool operator==(const PeopleMenuEntry&, const PeopleMenuEntry&) = default;
};
struct PeopleMenu {
    std::string id{};
    int width = 0;
    std::vector<PeopleMenuEntry> entries{};
};

struct StepView {
    HandOverStep step = HandOverStep::GiveKey;
    std::string text{};
    std::string button{};
};
struct PersonRowView {
    std::size_t member = 0;  // position in the page's `members`
    std::string title{};     // the shown name
    bool you = false;
    std::optional<StepView> step{};
    std::string caption{};  // the e-mail when no step applies
    std::string role_label{};
    bool role_pill = false;  // the viewer may change this person
    bool busy = false;
};
struct InvitationRowView {
    std::size_t invitation = 0;
    std::string title{};
    std::string caption{};
    std::string pill{};
};
struct OutsiderRowView {
    std::size_t outsider = 0;
    std::string title{};
    std::string initials{};
    std::string caption{};
    std::string pill{};
};
struct PeopleTabView {
    std::string heading{};
    bool invite_row = false;
    std::vector<PersonRowView> people{};
    std::string invitations_heading{};  // empty: no section
    std::vector<InvitationRowView> invitations{};
    std::string outside_heading{};  // empty: no section
    std::vector<OutsiderRowView> outsiders{};
    bool outside_failed = false;  // the section shows the failure and a way to try again
};

[[nodiscard]] std::string shown_name(const SpaceMemberRow& row);
// Positions into `page.members`, unsettled rows first, then the viewer, then by role, then by
// the lower-cased shown name; a stable sort.
[[nodiscard]] std::vector<std::size_t> person_row_order(const SpacePage& page);
// The first hand-over step that applies to a row, for an owner or admin viewing someone else.
[[nodiscard]] std::optional<HandOverStep> hand_over_step(const SpacePage& page, const SpaceMemberRow& row);
[[nodiscard]] std::string space_role_label(Role role);
[[nodiscard]] PeopleTabView people_tab_view(const SpacePage& page, const std::vector<IdBytes>& busy_ids,
                                            const LocalZone& zone, bool english);

// The role menu the viewer gets on a person; none where the viewer may not change them.
[[nodiscard]] std::optional<PeopleMenu> member_role_menu(Role viewer, Role person);
[[nodiscard]] PeopleMenu invitation_menu();
[[nodiscard]] PeopleMenu outsider_menu();
[[nodiscard]] PeopleMenu put_in_group_menu(const SpacePage& page, const IdBytes& person);

// The day and month of an instant in the zone: "Mar 1", "1º de mar.", "14 de mar.".
[[nodiscard]] std::string short_date(std::chrono::sys_seconds at, const LocalZone& zone, bool english);
// Two letters: the first of the first and of the last word of the text before "@".
[[nodiscard]] std::string initials_of(std::string_view text);
// The number of a repeated element: the last eight bytes of the row's id, big-endian.
[[nodiscard]] std::uint64_t row_key(const IdBytes& id);

}  // namespace kestrava::settings::space
