// What the account keeps of its own trust in what the service says, beside the contacts: the
// people its verified grants let write its own items, the grants it took away and not yet
// re-keyed past, the circles' public keys as first seen for each epoch with the people known to
// hold their keys, and the highest version seen of items it let go. None needs the vault
// unlocked; a statement failure is Database, a malformed stored value Corrupted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault::db {

// The highest version this device saw of an item whose service row it no longer holds.
[[nodiscard]] VaultResult<std::optional<std::uint64_t>> read_item_tombstone(OpenVault& vault,
                                                                            const ItemId& id);

struct ItemWriter {
    ItemId item;
    Id16 person{};
    friend bool operator==(const ItemWriter&, const ItemWriter&) = default;
};
[[nodiscard]] VaultResult<std::vector<ItemWriter>> list_item_writers(OpenVault& vault);
// The item's writers become exactly `people`, in one savepoint.
[[nodiscard]] VaultResult<void> replace_item_writers(OpenVault& vault, const ItemId& item,
                                                     const std::vector<Id16>& people);
[[nodiscard]] VaultResult<void> forget_item_writer(OpenVault& vault, const ItemId& item, const Id16& person);

// A grant this account took away, with the item key epoch it was made for.
struct Revocation {
    ItemId item;
    GranteeKind kind = GranteeKind::User;
    Id16 grantee{};
    std::uint64_t item_key_epoch = 0;
    friend bool operator==(const Revocation&, const Revocation&) = default;
};
// A later revocation of the same grantee replaces the earlier one. Corrupted for an epoch of
// 2^63 or more.
[[nodiscard]] VaultResult<void> record_revocation(OpenVault& vault, const Revocation& revocation);
[[nodiscard]] VaultResult<std::vector<Revocation>> list_revocations(OpenVault& vault, const ItemId& item);
// Drops the item's revocations made for an item key epoch below `key_epoch`: a re-key past them
// succeeded, so the grantees hold no key of the item any more.
[[nodiscard]] VaultResult<void> forget_revocations_below(OpenVault& vault, const ItemId& item,
                                                         std::uint64_t key_epoch);

// A circle ("space" or "group") and one of its public keys as first seen at that epoch.
struct CirclePin {
    std::string kind;
    Id16 id{};
    std::uint64_t epoch = 0;
    PublicKey public_key{};
    friend bool operator==(const CirclePin&, const CirclePin&) = default;
};
[[nodiscard]] VaultResult<std::vector<CirclePin>> list_circle_pins(OpenVault& vault);
// Keeps the first key of an epoch: a pin already there is never replaced.
[[nodiscard]] VaultResult<void> pin_circle_key(OpenVault& vault, const CirclePin& pin);

// A person known to hold a circle's key: one who signed one of its pinned keys or wrapped it for
// the account, one the account gave it to, or one the service listed as its admin while an
// earlier key was pinned.
struct CircleKeeper {
    std::string kind;
    Id16 id{};
    Id16 person{};
    friend bool operator==(const CircleKeeper&, const CircleKeeper&) = default;
};
[[nodiscard]] VaultResult<std::vector<CircleKeeper>> list_circle_keepers(OpenVault& vault);
[[nodiscard]] VaultResult<void> add_circle_keeper(OpenVault& vault, const CircleKeeper& keeper);

// A removal of a person from a circle (a space or a group) that this device noted and shared,
// whose request may have gone without its answer coming back: whether the removal was noted
// already and the space's key noted as given to the person before it, and the new circle keys the request
// carried (none until it went).
struct RemovalKey {
    Id16 circle{};
    std::uint64_t epoch = 0;
    PublicKey public_key{};
    friend bool operator==(const RemovalKey&, const RemovalKey&) = default;
};
struct RemovalInDoubt {
    Id16 person{};
    Id16 circle{};
    bool mark_was_there = false;
    bool key_was_given = false;
    std::vector<RemovalKey> keys;
    friend bool operator==(const RemovalInDoubt&, const RemovalInDoubt&) = default;
};
[[nodiscard]] VaultResult<std::vector<RemovalInDoubt>> list_removals_in_doubt(OpenVault& vault);
// Replaces the row of the same person and circle. Corrupted for an epoch of 2^63 or more.
[[nodiscard]] VaultResult<void> keep_removal_in_doubt(OpenVault& vault, const RemovalInDoubt& removal);
[[nodiscard]] VaultResult<void> forget_removal_in_doubt(OpenVault& vault, const Id16& person,
                                                        const Id16& circle);

// Marks the contact as met; false (and nothing written) when there is no contacts row.
[[nodiscard]] VaultResult<bool> mark_contact_met(OpenVault& vault, const Id16& person);

}  // namespace kestrava::vault::db
