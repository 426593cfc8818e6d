// The keeper invitations the spare-key windows start: checking a typed address, inviting one
// keeper for one spare key, withdrawing a waiting invitation, and the spare-keys notice's resend
// of the waiting invitations of the keys it names. Each request runs on the "kestrava-api" pool;
// its outcome is written into `backup::State` on the caller's thread while the caller's context
// object lives; a context destroyed before that drops only the recording (the service has the
// request and the next sync run brings the state back in line).
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/account_state.hpp"
#include "account/call_error.hpp"
#include "account/server.hpp"
#include "backup/keeper_state.hpp"
#include "globals/globals.hpp"

namespace kestrava::keepers {

// The open vault and the account state, both shared; none while locked or without accounts.
struct VaultAndAccounts {
    std::shared_ptr<vault::db::SharedVault> vault;
    std::shared_ptr<account::AccountState> accounts;
};
[[nodiscard]] std::optional<VaultAndAccounts> vault_and_accounts(const globals::Globals& globals);

// None when the typed address (trimmed) may be asked to keep a key; else the message: an address
// that does not look like one, or the account's own.
[[nodiscard]] std::optional<std::string> check_keeper_email(std::string_view typed,
                                                            std::string_view own_email);

// Invites `email` to keep the spare key `item`. Internal at once, nothing sent, while locked.
// On success: `track_event("backup_invited")` when given, the outcome recorded, one sync
// requested, then `done`. A failure changes nothing and goes to `done`. When `*dropped` is set
// by the time the answer comes, the caller gave the invitation up: the request has run, but
// nothing is tracked, recorded or synced.
void start_keeper_invitation(globals::Globals& globals, QObject* context, vault::ItemId item,
                             std::string email, std::function<void(std::string_view)> track_event,
                             std::function<void(account::CallResult<backup::KeeperOutcome>)> done,
                             std::shared_ptr<const bool> dropped = nullptr);

// Withdraws a waiting invitation (see sync::delete_backup_invitation). Internal at once while
// locked. On success the invitation leaves the state's lists and one sync is requested.
void cancel_keeper_invitation(globals::Globals& globals, QObject* context, sync::CheckedInvitation invitation,
                              std::function<void(account::CallResult<void>)> done);

// The first waiting invitation of each kind's own spare key, in the kinds' order; kinds without
// a key or an invitation add nothing.
[[nodiscard]] std::vector<sync::CheckedInvitation> notice_invitations(const backup::State& state,
                                                                      const std::vector<std::uint8_t>& kinds);

// What the notice's window lends the resend: its busy flag, a redraw and the toast.
struct NoticeHost {
    std::function<bool()> busy;
    std::function<void(bool)> set_busy;
    std::function<void()> refresh;
    std::function<void(const std::string&)> show_toast;
};

// Resends the invitations of notice_invitations, all at once, and takes their outcomes in
// order: the first success gives the confirmation of the first invitation, a failure its text
// and ends the wait (later resends still record what they bring back, but change no text).
// Nothing while busy or with nothing to resend. While `window` lives: busy cleared, the text
// shown, a redraw.
void resend_notice_invitations(globals::Globals& globals, QObject* window,
                               const std::vector<std::uint8_t>& kinds, NoticeHost host);

}  // namespace kestrava::keepers
