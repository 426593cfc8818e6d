// Leaving out what the vault already holds before an import: duplicates dropped, identifiers
// that would overwrite another row replaced, the preview's counts. The vault is read under its
// lock; the comparison runs after the lock is given back. Any thread (the "kestrava-api" pool).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/transfer/import_common.hpp"

namespace kestrava::transfer {

// What the preview shows and the write takes.
struct ImportPreview {
    std::filesystem::path path;
    std::string file_name;            // the path's last component, lossy; empty without one
    std::vector<vault::Item> items;   // the new items only, in file order
    std::uint64_t passkeys = 0;       // held by the new logins
    std::uint64_t duplicates = 0;     // already in the vault or earlier in the file
    std::uint64_t archived = 0;
    std::uint64_t skipped_rows = 0;
    std::uint64_t attachments = 0;
    std::uint64_t unsupported_passkeys = 0;
    vault::transfer::ImportSource source = vault::transfer::ImportSource::OnePassword;
};

// The vault as the comparison needs it: the live items, and the identifiers of every row,
// trashed ones included (saving over one of those would overwrite it).
struct VaultSnapshot {
    std::vector<vault::Item> live;
    std::vector<vault::ItemId> taken_ids;
};

// Reads the snapshot under the vault's lock (Locked when no vault is open).
[[nodiscard]] vault::db::VaultResult<VaultSnapshot> read_vault_snapshot(vault::db::SharedVault& vault);

// The comparison alone: walks the file's items in order; a duplicate (equal to a live vault
// item or to an item already accepted, by is_duplicate_item) is counted and dropped; an
// accepted item whose identifier is taken by a vault row or an accepted item gets one from
// `fresh_id`. The counts of `result` are carried over.
[[nodiscard]] ImportPreview select_new_items(const std::filesystem::path& path, vault::transfer::ImportResult result,
                                             const VaultSnapshot& vault,
                                             const std::function<vault::ItemId()>& fresh_id);

// read_vault_snapshot then select_new_items with fresh version-4 identifiers.
[[nodiscard]] vault::db::VaultResult<ImportPreview> find_new_items(vault::db::SharedVault& vault,
                                                                   const std::filesystem::path& path,
                                                                   vault::transfer::ImportResult result);

// The path's last component as text; invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string import_file_name(const std::filesystem::path& path);

}  // namespace kestrava::transfer
