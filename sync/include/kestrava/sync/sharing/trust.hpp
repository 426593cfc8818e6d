// How far the account trusts what the service says about people and circles, beyond their keys:
// who may write the account's own items (a right that traces back to the account's own grants),
// the circles' public keys pinned per epoch with the people known to hold them, and the people
// the account met itself, the only ones anything automatic wraps a key for. The steps that read
// an answer under the vault's lock are synchronous; learn_item_writers asks the service.
#pragma once

#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "kestrava/sync/client/access_list.hpp"
#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/trust_rows.hpp"

namespace kestrava::sync {

// What one access list of an item the account owns says, checked: the people who may write it
// and the people the account itself granted it to.
struct TracedAccess {
    std::set<IdBytes> writers;        // without the account
    std::set<IdBytes> granted_by_us;  // grantees of grants the account signed
};
// Grants are followed from the account's own signature: a grant of edit or manage counts when
// it verifies and was signed by the account or by a person holding manage that way; a signer,
// or a grantee of someone else's grant, first seen in the answer that carried the list
// (`first_seen`) counts for nothing.
// Pure; any thread.
TracedAccess trace_item_access(const AccessListJson& list, const SignerKeys& signers,
                               const std::set<IdBytes>& first_seen);

// The item's writers after its access list was read: the people traced, plus earlier writers
// still listed with edit or manage, without anyone whose access this account took away; the
// account's own grantees are marked met. Nothing for an item the account does not own. Vault
// failures as they come. The caller holds the vault's lock.
[[nodiscard]] SyncResult<void> note_item_access(vault::db::OpenVault& vault, const AccessListJson& list,
                                                const std::set<IdBytes>& first_seen = {});

// The items of `entries` the account owns whose author or granter `signers` (the vault's
// contacts and notes, read under the lock) holds as no writer of it, each once, in ascending
// order: those learn_item_writers asks the service about.
[[nodiscard]] std::vector<IdBytes> items_with_unknown_writers(const SignerKeys& signers,
                                                              std::span<const ItemJson> entries);

// For every entry of an item the account owns whose author or granter is no known writer of it:
// the item's access list fetched (six at a time, off the lock) and noted. An item the service
// no longer shows (403, 404) is skipped: its entry then fails its check. Network and other
// failures as they come; Closed when the vault was locked meanwhile.
[[nodiscard]] SyncResult<void> learn_item_writers(vault::db::SharedVault& vault, const ServiceClient& client,
                                                  std::string_view token, std::span<const ItemJson> entries,
                                                  const std::set<IdBytes>& first_seen = {});

// Pins the key of every circle of the lists that checks for the first time at its epoch, and
// notes as its keepers the signer of its key and the wrapper of the account's own grant of it
// when that grant verifies. The caller holds the vault's lock.
[[nodiscard]] SyncResult<void> remember_circle_keys(vault::db::OpenVault& vault,
                                                    const std::vector<SpaceJson>& spaces,
                                                    const std::vector<GroupJson>& groups);

// Notes a person known to hold a circle's key ("space" or "group"). The caller holds the lock.
[[nodiscard]] SyncResult<void> note_circle_keeper(vault::db::OpenVault& vault, std::string_view kind,
                                                  const IdBytes& circle, const IdBytes& person);

// Marks a person the account met itself; nothing for the account or a person who is no contact.
[[nodiscard]] SyncResult<void> note_met(vault::db::OpenVault& vault, const IdBytes& person);

// Notes that the account took a person out of a circle (a space or a group), or (`removed`
// false) that it added them to it again; the mark travels in the contacts record. False, with
// nothing written, for the account itself or a person who is no contact.
[[nodiscard]] SyncResult<bool> note_removed(vault::db::OpenVault& vault, const IdBytes& person,
                                            const IdBytes& circle, bool removed);
// Notes that the account itself gave the person the space's key as an admin (an invitation or a
// promotion it signed, a hand-over, a rotation it made), or (`given` false) that it took the
// role back; the mark travels in the contacts record. False, with nothing written, for the
// account itself or a person who is no contact. The caller holds the lock.
[[nodiscard]] SyncResult<bool> note_space_key_given(vault::db::OpenVault& vault, const IdBytes& person,
                                                    const IdBytes& space, bool given);
// Whether the account gave the person the space's key (always for the account itself). The
// caller holds the lock.
[[nodiscard]] SyncResult<bool> space_key_given(vault::db::OpenVault& vault, const IdBytes& person,
                                               const IdBytes& space);
// Whether the account took the person out of any of `circles`. The caller holds the lock.
[[nodiscard]] SyncResult<bool> removed_from_any(vault::db::OpenVault& vault, const IdBytes& person,
                                                std::initializer_list<IdBytes> circles);

}  // namespace kestrava::sync
