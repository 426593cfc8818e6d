// The pending-change queue: what this device changed and has not sent to the service yet.
// One row per (kind, target), each carrying the sync generation at which it was queued.
// None of these needs the vault unlocked; a statement failure is Database.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/sqlite.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::vault::db {

struct PendingTarget {
    enum class Kind : std::uint8_t { Content, Trash, Restore, Record };
    Kind kind = Kind::Content;
    ItemId item{};     // Content, Trash, Restore
    std::string name;  // Record

    static PendingTarget content(const ItemId& id) { return {Kind::Content, id, {}}; }
    static PendingTarget trash(const ItemId& id) { return {Kind::Trash, id, {}}; }
    static PendingTarget restore(const ItemId& id) { return {Kind::Restore, id, {}}; }
    static PendingTarget record(std::string name) { return {Kind::Record, {}, std::move(name)}; }

    friend bool operator==(const PendingTarget&, const PendingTarget&) = default;
};

struct PendingChange {
    PendingTarget target;
    std::int64_t generation = 0;
    friend bool operator==(const PendingChange&, const PendingChange&) = default;
};

// The stored words: "content", "trash", "restore" or "record".
std::string_view pending_kind_text(PendingTarget::Kind kind);
// The stored target: the item id as 32 lower-case hex digits, or the record name.
std::string pending_target_text(const PendingTarget& target);
// The 32 lower-case hex digits of an item id.
std::string id_hex(const ItemId& id);

// Bumps the generation and upserts the row, on the caller's connection (inside its
// transaction when it has one).
[[nodiscard]] VaultResult<void> queue_pending_change(Connection& connection, const PendingTarget& target);
[[nodiscard]] VaultResult<bool> has_pending(OpenVault& vault, const PendingTarget& target);
// Drops the row whatever its generation.
[[nodiscard]] VaultResult<void> remove_pending(OpenVault& vault, const PendingTarget& target);
// Drops the row only while it still carries the generation the caller read; false when
// it was queued again since (or is gone).
[[nodiscard]] VaultResult<bool> remove_pending_if_unchanged(OpenVault& vault, const PendingChange& change);
[[nodiscard]] VaultResult<std::uint64_t> count_pending(OpenVault& vault);
// Content rows, then trash and restore rows, then record rows; each group by generation.
// Corrupted for an unknown kind or an item target that is not UUID text.
[[nodiscard]] VaultResult<std::vector<PendingChange>> list_pending(OpenVault& vault);

}  // namespace kestrava::vault::db
