// The keep pane's state inside the details pane of one of the account's own spare keys: who keeps
// the key and which keeper invitations wait, addressed by position, and what the pane needs of
// the application. Plain records; the operations are in keep_pane.hpp. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account/call_error.hpp"
#include "backup/keeper_state.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::command::details::keep {

template <typename T>
using CallResult = std::expected<T, account::CallError>;

// A person who keeps the key, or a waiting invitation (with the invited person's name when the
// vault knows them).
struct KeeperRow {
    bool invitation = false;
    std::string email{};
    std::optional<std::string> name{};
    vault::db::Id16 person{};                         // a keeper's user id
    std::optional<sync::CheckedInvitation> record{};  // an invitation's
    friend bool operator==(const KeeperRow&, const KeeperRow&) = default;
};

// "keeper " or "invited " and the e-mail: what a row at a position stands for.
[[nodiscard]] std::string keeper_row_identity(const KeeperRow& row);

struct KeepPane {
    std::optional<std::size_t> active_row{};
    bool menu_open = false;
    std::size_t highlighted = 0;  // 0 or 1
    std::vector<std::string> seen_rows{};
    std::optional<std::string> message{};
    std::uint64_t opening = 0;
    bool request_running = false;
    bool sending = false;
    // The list's row the view should scroll into sight, set by a step.
    std::optional<std::size_t> scroll_to{};
};

// What the pane reaches outside the details. Each `done` runs once on the main thread, and only
// while the pane exists; each function does nothing when unbound.
struct KeepServices {
    // Keepers of the item's current record, then its waiting invitations.
    std::function<std::vector<KeeperRow>(const vault::ItemId& item)> rows;
    // Asks the service again who holds the item; the spare-key state follows.
    std::function<void(const vault::ItemId& item)> fetch_holders;
    std::function<void(const vault::ItemId& item, const std::string& email,
                       std::function<void(CallResult<backup::KeeperOutcome>)> done)>
        invite;
    std::function<void(const sync::CheckedInvitation& invitation,
                       std::function<void(CallResult<backup::KeeperOutcome>)> done)>
        resend;
    std::function<void(const sync::CheckedInvitation& invitation, std::function<void(CallResult<void>)> done)>
        cancel;
};

}  // namespace kestrava::command::details::keep
