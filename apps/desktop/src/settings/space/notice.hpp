// The shown space's notice without widgets: which one is drawn (the held outcome, else the
// viewer's reminder of what they still lack), with its text, icon and link, and the one text an
// action of a row or a group card shows when it fails. Pure; main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/space/mod.hpp"

namespace kestrava::settings::space {

enum class NoticeLink : std::uint8_t { None, TryAgain, SeeCode };
struct SpaceNoticeView {
    std::string text{};
    std::string icon{};
    bool alert = false;  // an error text: the icon takes the palette's error tint
    NoticeLink link = NoticeLink::None;
    std::string link_label{};
    std::vector<std::string> addresses{};  // TryAgain: the addresses that did not go out
    IdBytes person{};                      // SeeCode: the owner or admin to compare with
    std::string person_name{};
};

// None when nothing is to be shown. `window_notice` is the window's own text for the page (a
// just-created space's), drawn when the section holds none; with `window_retry` (the addresses
// whose invitations did not go out) it is a failure with "Try again".
[[nodiscard]] std::optional<SpaceNoticeView> space_notice_view(
    const SelectedSpace& shown, const std::optional<std::string>& window_notice,
    const std::vector<std::string>& window_retry = {});

// The text of a failed row or group action: "last_owner" exactly has its own; the rest as
// `describe_error` says.
[[nodiscard]] std::string space_error_text(const account::CallError& error);

// Replaces the notice of `space` while it is shown; otherwise nothing changes.
void set_space_notice(const SettingsWindow& window, SpaceSection& section, const IdBytes& space,
                      SpaceNotice notice);
// "Try again" of a notice: the notice goes; the addresses come back for the invite dialog.
[[nodiscard]] std::vector<std::string> retry_failed_invitations(const SettingsWindow& window,
                                                                SpaceSection& section);

}  // namespace kestrava::settings::space
