// What the home view announces above its list, from the last sync and the spare-key state: a
// removed computer, a started recovery, items shared with the user, the first space invitation,
// other people's requests to keep their spare keys, and the card about the account's own spare
// keys. Qt-free; main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/keeper_state.hpp"
#include "command/command_state.hpp"
#include "command/outside_state.hpp"
#include "kestrava/sync/engine/report.hpp"

namespace kestrava::command {

inline constexpr std::uint8_t kNoticeRecovery = 0;
inline constexpr std::uint8_t kNoticeReceived = 1;
inline constexpr std::uint8_t kNoticeKeepAsked = 2;
inline constexpr std::uint8_t kNoticeKeepAgreed = 3;
inline constexpr std::uint8_t kNoticeSpaceInvite = 4;
// This computer was removed from the account: its changes no longer leave it.
inline constexpr std::uint8_t kNoticeRevoked = 5;
// Changes of this computer the service has not taken for many runs: they wait here.
inline constexpr std::uint8_t kNoticeUnsent = 6;
// Items of the service this computer has not been able to take for many runs.
inline constexpr std::uint8_t kNoticeUntaken = 7;
// This computer's device file no longer opens: nothing syncs until it signs in again.
inline constexpr std::uint8_t kNoticeDeviceFile = 8;
// settings.json could not be read whole at this start: some choices are back at their defaults.
inline constexpr std::uint8_t kNoticeSettingsReset = 9;
// The service, asked again after it said this computer was removed, still knows it.
inline constexpr std::uint8_t kNoticeSignedInAgain = 10;
// A change of an item waits on whom the item's new key may go to: the item is named with why.
inline constexpr std::uint8_t kNoticeWaitingOnTrust = 11;

inline constexpr std::uint8_t kSpareNobodyKeeps = 0;
inline constexpr std::uint8_t kSpareInvited = 1;
inline constexpr std::uint8_t kSpareInvitedCounted = 2;

// The first waiting space invitation: who invited, to which space.
struct FirstSpaceInvite {
    std::string inviter_email{};
    std::string space{};
};

// The outside state the notices read, each absent meaning none.
struct NoticeSources {
    bool device_revoked = false;
    bool signed_in_again = false;
    bool device_file_unreadable = false;
    bool settings_reset = false;
    std::uint32_t unsent = 0;   // changes held back run after run (the sync view's count)
    std::uint32_t untaken = 0;  // items of the service held back run after run
    std::vector<sync::TrustWait> waiting_on_trust{};  // the last run's changes waiting on trust
    std::optional<std::string> recovery_available_at{};
    std::optional<FirstSpaceInvite> space_invite{};
    const backup::State* backup = nullptr;
    // False on a computer the service signed out: nothing that would ask the service is offered
    // (the space invitation, keeping answers, the spare-keys card).
    bool service_actions = true;
};

// Revoked computer, a device file that does not open, settings reset, changes not sent, the first change
// waiting on trust whose item the list holds (its title, the people, how many more wait), items not received,
// started recovery, the window's received items in order, the first space invitation, then one keeping row
// per person (agreed only when every request of theirs is). Empty unless `home_notices_shown`.
[[nodiscard]] std::vector<HomeNoticeRow> build_home_notices(const CommandState& state,
                                                            const NoticeSources& sources);

// The card about the account's own spare keys; none unless the home notices show and the
// spare-key state has loaded what the service says of them.
[[nodiscard]] std::optional<SpareKeySummary> build_spare_keys_notice(const CommandState& state,
                                                                     const NoticeSources& sources);

// The name the notices show: the text when it holds more than white space, else none.
[[nodiscard]] std::optional<std::string> shown_name(const std::optional<std::string>& name);
// The first white-space separated word of a name; the e-mail when there is no name.
[[nodiscard]] std::string first_word_or(const std::optional<std::string>& name, const std::string& email);

}  // namespace kestrava::command
