// Keeper and sharing operations of the account layer: inviting a keeper for a spare-key item,
// re-sending an invitation, handing the item to a keeper who agreed, sharing an item by e-mail
// and taking one person's access away. The request functions block and run inside
// run_authorised on the "kestrava-api" pool; the vault's lock is taken only around local reads
// and writes, never across a request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "account/server.hpp"
#include "backup/keeper_state.hpp"
#include "globals/globals.hpp"
#include "kestrava/sync/backup/invitations.hpp"

namespace kestrava::keepers {

using backup::KeeperEntry;
using backup::KeeperOutcome;
using vault::db::SharedVault;

// --- request closures (one attempt each)

// POST ".../backup-invitations/{id}/resend"; 409 "account_exists" becomes invite_keepers with
// the entry's item, e-mail and flags. An answer that no local row signed by this account
// matches is InvalidResponse.
[[nodiscard]] sync::SyncResult<KeeperOutcome> resend_backup_invitation(SharedVault& vault,
                                                                       const sync::ServiceClient& client,
                                                                       std::string_view token,
                                                                       const KeeperEntry& entry);
// The item's server row: an item without one is synced first (a pass with the session's
// `identity_epoch`), and one still without a row after the pass is 409 "not_synced", as the
// service would answer. Then invite_keepers.
[[nodiscard]] sync::SyncResult<KeeperOutcome> invite_keeper_request(
    SharedVault& vault, const sync::ServiceClient& client, std::string_view token,
    std::uint64_t identity_epoch, const vault::ItemId& item, std::string_view email, vault::ShareLevel level,
    bool share_at_once);
// The item's server row as above, the person found, then the grant.
[[nodiscard]] sync::SyncResult<sync::ItemAccess> share_item_by_email(
    SharedVault& vault, const sync::ServiceClient& client, std::string_view token,
    std::uint64_t identity_epoch, const vault::ItemId& item, std::string_view email, vault::ShareLevel level);
// The user's grant on the item taken away (revoke_item_access, unchanged).
[[nodiscard]] sync::SyncResult<sync::ItemAccess> remove_item_access(SharedVault& vault,
                                                                    const sync::ServiceClient& client,
                                                                    std::string_view token,
                                                                    const vault::ItemId& item,
                                                                    const sync::IdBytes& user);
[[nodiscard]] sync::SyncResult<sync::ItemAccess> remove_keeper_access(SharedVault& vault,
                                                                      const sync::ServiceClient& client,
                                                                      std::string_view token,
                                                                      const vault::ItemId& item,
                                                                      const sync::IdBytes& keeper);
// The account's own grant: it leaves the item.
[[nodiscard]] sync::SyncResult<sync::ItemAccess> leave_item(SharedVault& vault,
                                                            const sync::ServiceClient& client,
                                                            std::string_view token,
                                                            const vault::ItemId& item);

// --- authorised calls (blocking; each attempt starts from the same copied inputs)

[[nodiscard]] account::CallResult<KeeperOutcome> invite_keeper(account::AccountState& state,
                                                               SharedVault& vault, const vault::ItemId& item,
                                                               std::string email, vault::ShareLevel level,
                                                               bool share_at_once);
[[nodiscard]] account::CallResult<sync::ItemAccess> share_with_keeper(
    account::AccountState& state, SharedVault& vault, const sync::CheckedInvitation& invitation);
[[nodiscard]] account::CallResult<KeeperOutcome> resend_invitation(account::AccountState& state,
                                                                   SharedVault& vault,
                                                                   const KeeperEntry& entry);
[[nodiscard]] account::CallResult<sync::ItemAccess> share_by_email(account::AccountState& state,
                                                                   SharedVault& vault,
                                                                   const vault::ItemId& item,
                                                                   std::string email,
                                                                   vault::ShareLevel level);
[[nodiscard]] account::CallResult<sync::ItemAccess> take_access(account::AccountState& state,
                                                                SharedVault& vault, const vault::ItemId& item,
                                                                const sync::IdBytes& user);
[[nodiscard]] account::CallResult<sync::ItemAccess> leave_shared_item(account::AccountState& state,
                                                                      SharedVault& vault,
                                                                      const vault::ItemId& item);
// The item's access list, each grant checked (GET v1/items/{id}/access).
[[nodiscard]] account::CallResult<sync::ItemAccess> read_item_access(account::AccountState& state,
                                                                     SharedVault& vault,
                                                                     const vault::ItemId& item);

// The resend task of the spare-key screens: Internal at once, nothing sent, while no vault is
// open; otherwise the resend on the "kestrava-api" pool, then on `context`'s thread the
// outcome recorded in `backup::State` (with a sync requested for Shared) and handed to `done`.
// With `dropped` set by the time the answer arrives, the resend counts as cancelled: its answer is
// neither recorded nor followed by a sync (its request may already have reached the service).
void resend_keeper_invitation(globals::Globals& globals, QObject* context, KeeperEntry entry,
                              std::function<void(account::CallResult<KeeperOutcome>)> done,
                              std::shared_ptr<const bool> dropped = nullptr);

}  // namespace kestrava::keepers
