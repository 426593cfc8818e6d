// The sync engine's view of the service: the server copy of each item and named record, the
// sync cursor and the sealed copies of local edits that lost a conflict. Each operation is
// one statement (two for the version guard); the rules live in the row conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault::db {

// A wrapped key as stored: the 32-byte encapsulated public value, then the rest.
struct WrappedKeyParts {
    PublicKey enc{};
    Bytes ciphertext;
    friend bool operator==(const WrappedKeyParts&, const WrappedKeyParts&) = default;
};

// One `server_items` row without `max_version` and `applied`.
struct ServerItemRow {
    ItemId id;
    std::uint64_t version = 0;
    std::uint64_t key_epoch = 0;
    Bytes ciphertext;
    Id16 author{};
    Signature signature{};
    ShareLevel permission = ShareLevel::View;
    std::uint64_t item_key_epoch = 0;
    std::uint64_t grantee_key_epoch = 0;
    WrappedKeyParts wrapped_key;
    Id16 granted_by{};
    Signature access_signature{};
    std::optional<std::int64_t> trashed_at;
    std::int64_t updated_at = 0;
    Owner owner;  // a user or a space
    bool owner_deleted = false;
    bool rekey_pending = false;
    std::uint32_t access_count = 1;
    Grantee grantee;
    ShareLevel level = ShareLevel::View;  // what the account may do through every path

    friend bool operator==(const ServerItemRow&, const ServerItemRow&) = default;
};

struct ServerRecordRow {
    std::string name;
    std::uint64_t version = 0;
    Bytes ciphertext;
    friend bool operator==(const ServerRecordRow&, const ServerRecordRow&) = default;
};

// The 22 columns of `server_items` other than max_version and applied, in table order, for
// callers that select rows with their own statements.
inline constexpr const char* kServerItemColumns =
    "id, version, key_epoch, ciphertext, author, signature, permission, item_key_epoch, grantee_key_epoch, "
    "wrapped_key, granted_by, access_signature, trashed_at, updated_at, owner, owner_deleted, rekey_pending, "
    "access_count, owner_type, grantee_type, grantee_id, level";

// Reads a stored level word: "view" (or the old "fill"), "edit", "manage"; else none.
std::optional<ShareLevel> read_share_level(std::string_view word);

// Converts a row of kServerItemColumns. Corrupted for a malformed value, BadSignature for a
// signature that is not 64 bytes. NULL owner and grantee ids stand for `account_id`.
[[nodiscard]] VaultResult<ServerItemRow> server_item_from_row(const Statement& row, const Id16& account_id);

[[nodiscard]] VaultResult<std::optional<ServerItemRow>> read_server_item(OpenVault& vault, const ItemId& id);
// In the database's order; the first bad row fails the list.
[[nodiscard]] VaultResult<std::vector<ServerItemRow>> list_server_items(OpenVault& vault);
// Whether `row` is of an item another user owns, granted to the account `account_id` itself.
[[nodiscard]] bool granted_by_another_user(const ServerItemRow& row, const Id16& account_id);
// The rows granted_by_another_user takes, in the database's order; the first bad row among them
// fails the list. The account's own rows are passed over unread.
[[nodiscard]] VaultResult<std::vector<ServerItemRow>> list_server_items_from_others(OpenVault& vault);
// False when there is no row.
[[nodiscard]] VaultResult<bool> read_server_item_applied(OpenVault& vault, const ItemId& id);
// Refuses a version below the highest ever stored for the id with StaleVersion, also after its
// row was deleted (every deleted row leaves the highest version it saw behind as a tombstone);
// ForeignOwner when the row would give an item the account owns another owner in a version the
// account did not write (only its owner moves an item it owns); Corrupted for an unsigned value
// of 2^63 or more. Nothing is written on a failure. With `fed`, the row also notes its version as
// the one a change page last brought (`fed`); otherwise that note stays as it was (0 when new).
[[nodiscard]] VaultResult<void> store_server_item(OpenVault& vault, const ServerItemRow& row, bool applied,
                                                  bool fed = false);

[[nodiscard]] VaultResult<std::optional<ServerRecordRow>> read_server_record(OpenVault& vault,
                                                                             std::string_view name);
// An older version than the stored one is dropped without an error.
[[nodiscard]] VaultResult<void> store_server_record(OpenVault& vault, const ServerRecordRow& row,
                                                    bool applied);
[[nodiscard]] VaultResult<void> mark_server_record_applied(OpenVault& vault, std::string_view name);

[[nodiscard]] VaultResult<std::uint64_t> read_sync_cursor(OpenVault& vault);
// Writes nothing when the cursor is unchanged.
[[nodiscard]] VaultResult<void> set_sync_cursor(OpenVault& vault, std::uint64_t cursor);

struct LocalConflict {
    std::uint64_t base = 0;
    SecretBytes plaintext;
};
// Seals the losing copy under the local-cache key; replaces an earlier one. Locked, Random,
// Corrupted (base of 2^63 or more), Database.
[[nodiscard]] VaultResult<void> store_local_conflict(OpenVault& vault, const ItemId& id, std::uint64_t base,
                                                     std::span<const std::uint8_t> plaintext);
[[nodiscard]] VaultResult<std::optional<LocalConflict>> read_local_conflict(OpenVault& vault,
                                                                            const ItemId& id);

}  // namespace kestrava::vault::db
