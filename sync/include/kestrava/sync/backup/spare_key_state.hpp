// The records the spare-key screens keep between sync runs, and the small queries over them:
// which agreed invitation to hand over next, one spare key's keepers and invitations, this
// device's answers to keeping requests laid over a fresh list, and one text member of a JSON
// object. Plain functions; the caller owns the state and its thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/sync/backup/invitations.hpp"
#include "kestrava/sync/client/body.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::sync {

// Another person asks this account to keep their spare key.
struct KeepingRequest {
    IdBytes id{};
    CheckedPerson from;
    bool agreed = false;
    friend bool operator==(const KeepingRequest&, const KeepingRequest&) = default;
};

// The service's word on spare keys, checked: this account's invitations and the requests it got.
struct Backup {
    std::vector<CheckedInvitation> invitations;
    std::vector<KeepingRequest> keeping;
    friend bool operator==(const Backup&, const Backup&) = default;
};

// A person who holds a spare-key item.
struct Keeper {
    std::string email;
    std::optional<std::string> name;
    IdBytes person{};
    friend bool operator==(const Keeper&, const Keeper&) = default;
};

// Who holds one spare-key item, as its access list last said; current only while its count
// equals the spare key's.
struct KeeperRecord {
    std::optional<Keeper> owner;  // whose key it is, for a key kept for someone else
    std::vector<Keeper> keepers;
    std::uint32_t access_count = 0;
    friend bool operator==(const KeeperRecord&, const KeeperRecord&) = default;
};

inline constexpr std::uint8_t kAccountKeyKind = 0;
inline constexpr std::uint8_t kRecoveryCodeKind = 1;

// One spare-key item of the vault: the account's own account key or recovery code, or a key
// kept for someone else.
struct SpareKey {
    vault::ItemId item;
    std::uint32_t access_count = 1;  // accounts holding it on the service, at least 1
    std::uint8_t kind = kAccountKeyKind;
    bool mine = false;
    friend bool operator==(const SpareKey&, const SpareKey&) = default;
};

// What a window shows of one spare key.
struct SpareKeyEntry {
    std::vector<Keeper> keepers;
    std::vector<CheckedInvitation> invitations;
    vault::ItemId item;
    std::uint32_t other_holders = 0;
    std::uint8_t kind = kAccountKeyKind;
    friend bool operator==(const SpareKeyEntry&, const SpareKeyEntry&) = default;
};

// Walks a list of checked invitations in order; `next` is the index of the next one to look at.
struct InvitationCursor {
    std::span<const CheckedInvitation> invitations;
    std::size_t next = 0;
};

// A copy of the next invitation that names a person, was agreed to or is meant to share at
// once, and is not in `delivered`; none at the end.
[[nodiscard]] std::optional<CheckedInvitation> next_invitation_to_deliver(InvitationCursor& cursor,
                                                                          const std::set<IdBytes>& delivered);

// Keepers only from a record whose count is the key's; the item's invitations in list order
// (none while the lists are absent); the count less one, never below 0.
[[nodiscard]] SpareKeyEntry build_spare_key_entry(const std::optional<Backup>& backup,
                                                  const std::map<vault::ItemId, KeeperRecord>& records,
                                                  const SpareKey& key);

// The pulled lists as the spare-key screens keep them, under the caller's hold of the vault:
// each invitation that one of this device's rows names and this account signed (its person
// kept only when that record checks, as verify_invited_person says), each keeping request whose
// asking person's bundle checks, in the service's order; the others left out. A failed read of
// the rows is the result.
[[nodiscard]] vault::db::VaultResult<Backup> checked_backup(vault::db::OpenVault& vault,
                                                            const BackupJson& pulled);

// Declined requests (true) leave the list, agreed ones (false) read as agreed, the rest and the
// invitations stay as they came.
[[nodiscard]] Backup apply_keeping_answers(Backup backup, const std::map<IdBytes, bool>& answers);

// The member's text when it exists and is a JSON string; none otherwise (also for a value that
// is no object).
[[nodiscard]] std::optional<std::string> json_text_member(const JsonObject& object, std::string_view key);
[[nodiscard]] std::optional<std::string> json_text_member(const JsonValue& object, std::string_view key);

}  // namespace kestrava::sync
