// The spare-keys card's two operations and the panel they open: leaving one spare key with
// someone from its keep pane, opening the panel for both keys, resending the waiting
// invitations, and the panel's submission (the address checked, the chosen keys' invitations
// started at once and their outcomes taken in order, the first one's text shown). The panel's
// fields live in the window's `CommandState`; what the operations reach outside comes in as
// `SpareKeysPanelServices`. Qt-free; main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/call_error.hpp"
#include "backup/keeper_state.hpp"
#include "command/spare_keys_menu.hpp"

namespace kestrava::command::spare_keys {

using InvitationResult = std::expected<backup::KeeperOutcome, account::CallError>;

struct SpareKeysPanelServices {
    // The item of the account's own spare key of that kind; none when it has none.
    std::function<std::optional<vault::ItemId>(std::uint8_t kind)> own_spare_key;
    // The account's e-mail as the open vault holds it; none without an open vault.
    std::function<std::optional<std::string>()> own_email;
    // None when the address may keep a key, else the message to show.
    std::function<std::optional<std::string>(std::string_view typed, std::string_view own)> check_email;
    // Starts one invitation at once; `done` runs later, once, on the main thread. Setting
    // `*dropped` before the answer arrives keeps it from being recorded.
    std::function<void(const vault::ItemId& item, std::string email, std::shared_ptr<bool> dropped,
                       std::function<void(InvitationResult)> done)>
        start_invitation;
    // The spare key's item in the details with its keep pane.
    std::function<void(const vault::ItemId& item)> open_keep_pane;
    // Any open popup closed, then the settings window on its "account" page.
    std::function<void()> open_account_settings;
    // The notice resend of the waiting invitations of these kinds.
    std::function<void(const std::vector<std::uint8_t>& kinds)> resend;
    std::function<void(const std::string& text)> show_toast;
    std::function<void()> refresh;
    std::function<void()> focus_search;
};

// What the operations and their pending outcomes share; outcomes hold it weakly.
struct SpareKeysPanelHost {
    CommandState* state = nullptr;
    SpareKeysPanelServices services;
};

// The window's operations for its card and panel. Outcomes that arrive after the window (and
// with it this object) is gone are dropped.
class SpareKeysPanel : public SpareKeyOperations {
  public:
    SpareKeysPanel(CommandState& state, SpareKeysPanelServices services);
    // By the card: one key nobody keeps opens its keep pane (or the account page when the
    // account lacks that key); both keys open or close the panel; a waiting invitation is
    // resent.
    void notice_action(CommandState& state) override;
    // The checks in order (blank: nothing; the address; at least one chosen key the account
    // has), then every chosen key's invitation, recovery code first.
    void submit_invite(CommandState& state) override;

  private:
    std::shared_ptr<SpareKeysPanelHost> host_;
};

}  // namespace kestrava::command::spare_keys
