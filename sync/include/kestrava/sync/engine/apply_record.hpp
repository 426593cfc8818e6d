// Making the local tables agree with one opened synced record: the favourite and archive marks
// of every local item, the pinned keys of people, the sent spare-key invitations. Writes only
// the local cache tables and never queues a change for the service. Runs under the caller's hold
// of the open vault's lock; nothing of an entry is logged.
#pragma once

#include <optional>
#include <string_view>

#include "kestrava/sync/engine/marks.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::sync {

// Applies the entries of the record `name`; any other name changes nothing. The vault core's
// error of the first database step that failed; marks stored before it stay stored, while the
// invitations table is replaced all or nothing. An unchanged table or row is not written.
[[nodiscard]] vault::db::VaultResult<void> apply_record(vault::db::OpenVault& vault, std::string_view name,
                                                        const Marks& items);

// A "contacts" entry as a row without a key change: the value read as a Pin (object of the five
// keys, or an array of the five values in their order), both keys of 32 bytes. None when it does
// not read.
std::optional<vault::db::Contact> read_pin(const IdBytes& person, const MarkValue& value);

// A "backup-invitations" entry as a row: the value read as an Open (object, or an array of its
// values in order), its level "view" or "fill" (view), "edit" or "manage", absent or null for
// view. None when it does not read or names another level.
std::optional<vault::db::BackupInvitationRow> decode_backup_invitation(const IdBytes& id,
                                                                       const MarkValue& value);

}  // namespace kestrava::sync
