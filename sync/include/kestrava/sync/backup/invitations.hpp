// Spare-key invitations: inviting a keeper by e-mail (or sharing at once with someone who has
// an account), checking what the service sends back against what this account signed, and
// handing the spare-key item to a keeper who agreed. The local rows travel to the account's
// other devices as the "backup-invitations" record.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/sharing/item_access.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/vault/db/contacts.hpp"

namespace kestrava::sync {

struct CheckedInvitation {
    std::optional<CheckedPerson> person;
    std::string email;
    std::string sent_at;
    IdBytes invitation{};
    IdBytes item{};
    bool agreed = false;
    bool share = false;
    ShareLevel level = ShareLevel::View;
    friend bool operator==(const CheckedInvitation&, const CheckedInvitation&) = default;
};

// The invitation when a local row has its id, item and e-mail and the signature is this
// account's over them; the answering person kept only when checked, not deleted, not the
// account itself and of the invited address. None otherwise.
std::optional<CheckedInvitation> verify_invited_person(
    const std::vector<vault::db::BackupInvitationRow>& rows, const IdBytes& account_id,
    const vault::PublicKey& signing_public_key, const BackupInvitationJson& invitation);

// Upserts the rows, then queues the record once; an empty list writes nothing.
[[nodiscard]] vault::db::VaultResult<void> store_backup_invitations(
    vault::db::OpenVault& vault, const std::vector<vault::db::BackupInvitationRow>& rows);
// Deletes the rows of the item and address (byte for byte) but `keep`; queues the record once
// when any went. The rows removed.
[[nodiscard]] vault::db::VaultResult<std::vector<vault::db::BackupInvitationRow>> remove_backup_invitations(
    vault::db::OpenVault& vault, const IdBytes& item, std::string_view email,
    std::optional<IdBytes> keep = std::nullopt);

// One invitation, signed and recorded before it is sent; the checked answer.
[[nodiscard]] SyncResult<CheckedInvitation> post_backup_invitation(
    vault::db::SharedVault& vault, const ServiceClient& client, std::string_view token, const IdBytes& item,
    std::string_view email, ShareLevel level, bool share);

// Withdraws one invitation: this device's rows of its item and exactly its address go first
// (the record queued when any went), then DELETE ".../backup-invitations/{id}". Any 2xx or a 404
// is done; any other failure puts the removed rows back unchanged (queued again) and is the
// result, or the database failure when they could not be put back.
[[nodiscard]] SyncResult<void> delete_backup_invitation(vault::db::SharedVault& vault,
                                                        const ServiceClient& client, std::string_view token,
                                                        const CheckedInvitation& invitation);

using InviteOutcome = std::variant<CheckedInvitation, ItemAccess>;
[[nodiscard]] SyncResult<InviteOutcome> invite_keepers(vault::db::SharedVault& vault,
                                                       const ServiceClient& client, std::string_view token,
                                                       const IdBytes& item, std::string_view typed_email,
                                                       ShareLevel level, bool share_at_once);

// Grants the item to the keeper at the highest invited level and consumes the rows; the rows
// come back when the grant fails.
[[nodiscard]] SyncResult<ItemAccess> share_with_keepers(vault::db::SharedVault& vault,
                                                        const ServiceClient& client, std::string_view token,
                                                        const CheckedInvitation& invitation);

}  // namespace kestrava::sync
