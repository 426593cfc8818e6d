// The share sheet's state inside the details pane, the requests its controls make and their
// outcomes, and what the sheet needs of the application to load lists and send requests. Plain
// records; the operations are in share_operations.hpp. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "account/call_error.hpp"
#include "backup/keeper_state.hpp"
#include "command/details/share/access_view.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::command::details::share {

// The account layer's result type, without the layer's Qt side.
template <typename T>
using CallResult = std::expected<T, account::CallError>;

// Kinds of level menus: the level new recipients get, an access row's, an invitation row's.
inline constexpr std::uint8_t kMenuNewLevel = 0;
inline constexpr std::uint8_t kMenuAccessRow = 1;
inline constexpr std::uint8_t kMenuInvitation = 2;

// The options of the menus: the three levels, then these.
inline constexpr std::uint8_t kOptionRemove = 3;
inline constexpr std::uint8_t kOptionResend = 4;
inline constexpr std::uint8_t kOptionCancelInvitation = 5;

struct LevelMenu {
    std::uint8_t kind = kMenuNewLevel;
    std::size_t row = 0;          // the access row or the invitation; unused for the new level
    std::size_t highlighted = 0;  // a position in the kind's option list
    friend bool operator==(const LevelMenu&, const LevelMenu&) = default;
};

struct ShareSheet {
    // Open, or open with one row selected; rows count the access rows, then the invitations.
    bool row_selected = false;
    std::size_t selected_row = 0;
    std::optional<LevelMenu> menu{};
    // The item's waiting e-mail invitations, taken when the sheet opens.
    std::vector<sync::CheckedInvitation> invitations{};
    std::optional<ShareSuggestion> picked{};
    std::optional<std::string> message{};
    std::uint64_t opening = 0;
    std::size_t highlighted = 0;  // the highlighted suggestion
    // The field's text cannot become a recipient, or the message belongs to the field.
    bool field_error = false;
    bool request_running = false;
    bool from_field = false;
    std::uint8_t level = kCanView;  // for new recipients
    // The sheet list's row the view should scroll into sight, set by a step.
    std::optional<std::size_t> scroll_to{};
};

struct GrantPerson {
    std::uint8_t level = kCanView;
    std::string email{};
    friend bool operator==(const GrantPerson&, const GrantPerson&) = default;
};
struct InviteEmail {
    std::uint8_t level = kCanView;
    std::string email{};
    friend bool operator==(const InviteEmail&, const InviteEmail&) = default;
};
struct RemovePerson {
    Id16 user{};
    friend bool operator==(const RemovePerson&, const RemovePerson&) = default;
};
struct GrantGroup {
    Id16 group{};
    std::uint8_t level = kCanView;
    friend bool operator==(const GrantGroup&, const GrantGroup&) = default;
};
struct RemoveGroup {
    Id16 group{};
    friend bool operator==(const RemoveGroup&, const RemoveGroup&) = default;
};
// The tag is the variant's index.
using ShareAction = std::variant<GrantPerson, InviteEmail, RemovePerson, GrantGroup, RemoveGroup>;

// The item's access list after the change, the invitation an e-mail became (already recorded in
// the spare-key state), or the failure.
using ShareOutcome = std::variant<LoadedAccess, sync::CheckedInvitation, account::CallError>;

// What the sheet reaches outside the pane. Each `done` runs once on the main thread, and only
// while the pane exists; each function does nothing when unbound.
struct ShareServices {
    // An open vault and the accounts global.
    std::function<bool()> accounts_ready;
    // The item's access list with its space's circles.
    std::function<void(const vault::ItemId& item, std::function<void(CallResult<LoadedAccess>)> done)>
        load_access;
    // The item's invitations in the spare-key state; empty before its lists arrived.
    std::function<std::vector<sync::CheckedInvitation>(const vault::ItemId& item)> pending_invitations;
    // The action's account operation. An invitation records its outcome in the spare-key state
    // and asks for a sync on success, even when the pane is gone.
    std::function<void(const vault::ItemId& item, const ShareAction& action,
                       std::function<void(ShareOutcome)> done)>
        run_action;
    std::function<void(const sync::CheckedInvitation& invitation,
                       std::function<void(CallResult<backup::KeeperOutcome>)> done)>
        resend_invitation;
    std::function<void(const sync::CheckedInvitation& invitation, std::function<void(CallResult<void>)> done)>
        cancel_invitation;
};

}  // namespace kestrava::command::details::share
