// Ending a keeping arrangement and renewing the recovery code: a keeper taken off one of the
// account's spare keys (with a new recovery code made in the same step when asked), a kept item
// given back, and a new recovery code after the master password was typed. The blocking forms
// run on the "kestrava-api" pool; the starts run on the main thread and end there, recording
// what the service now says in `backup::State` and asking for a sync whether or not the caller's
// context still lives. Every typed password is wiped when its task ends or is dropped.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "account/server.hpp"
#include "globals/globals.hpp"
#include "kestrava/sync/sharing/item_access.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::keepers {

// The master password checked, then a new recovery code made and stored here and on the service.
[[nodiscard]] account::CallResult<void> renew_code_with_password(
    const std::shared_ptr<account::AccountState>& state, vault::db::SharedVault& vault,
    vault::SecretString password, bool english);

// A removal's end: its result, and the item's holders as the service listed them last (none
// when they could not be read, or after a wrong password, which sends nothing).
struct KeeperRemoval {
    account::CallResult<void> result;
    std::optional<sync::ItemAccess> holders;
};
// With a password: checked first (a wrong one sends nothing), the keeper's access removed ("not_found"
// reads the list and goes on), then the new code ("code_unconfirmed" passes through, any other
// failure is logged and becomes "removed_without_code").
[[nodiscard]] KeeperRemoval remove_keeper(const std::shared_ptr<account::AccountState>& state,
                                          vault::db::SharedVault& vault, const vault::ItemId& item,
                                          const sync::IdBytes& keeper,
                                          std::optional<vault::SecretString> password, bool english);

// The account's own grant removed; the item leaves this vault when the service lists nobody.
[[nodiscard]] account::CallResult<void> leave_kept_item(account::AccountState& state,
                                                        vault::db::SharedVault& vault,
                                                        const vault::ItemId& item);

// --- starts on the main thread; `done` runs there while `context` lives

// The one entry for a new recovery code (the keep dialog's and the settings window's): Internal
// at once, the password wiped, without an open vault. A sync is asked for after success.
void make_new_recovery_code(globals::Globals& globals, QObject* context, vault::SecretString password,
                            std::function<void(account::CallResult<void>)> done);
// After success the holders are recorded at the item's access count; after a failure other than
// a wrong password the holders read again are recorded; a sync is asked for in both cases.
void start_keeper_removal(globals::Globals& globals, QObject* context, vault::ItemId item,
                          sync::IdBytes keeper, std::optional<vault::SecretString> password,
                          std::function<void(account::CallResult<void>)> done);
// No spare-key state changes and no sync.
void start_leaving_kept_item(globals::Globals& globals, QObject* context, vault::ItemId item,
                             std::function<void(account::CallResult<void>)> done);

}  // namespace kestrava::keepers
