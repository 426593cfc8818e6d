// Leaving out what the vault already holds before an import: duplicates dropped, identifiers
// that would overwrite another row replaced, the preview's counts. The vault is read under its
// lock; the comparison runs after the lock is given back. Any thread (the "kestrava-api" pool).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/transfer/import_common.hpp"

namespace kestrava::transfer {

// What the preview shows and the write takes.
struct ImportPreview {
    std::filesystem::path path;
    std::string file_name;           // the path's last component, lossy; empty without one
    std::vector<vault::Item> items;  // the new items only, in file order
    std::uint64_t passkeys = 0;      // held by the new logins
    std::uint64_t duplicates = 0;    // already in the vault
    std::uint64_t repeated = 0;      // equal to an earlier item of the file, imported once with it
    std::uint64_t archived = 0;
    std::uint64_t skipped_rows = 0;
    std::uint64_t attachments = 0;
    std::uint64_t unsupported_passkeys = 0;
    vault::transfer::ImportSource source = vault::transfer::ImportSource::OnePassword;
    std::vector<std::string> kept_columns;  // CSV columns that came over as custom fields
    std::uint64_t unnamed_values = 0;       // CSV values past the header, left out
    std::uint64_t other_account_keys = 0;   // another account's own spare-key items, left out
};

// The vault as the comparison needs it: the live items, and the identifiers of every row,
// trashed ones included (saving over one of those would overwrite it).
struct VaultSnapshot {
    std::vector<vault::Item> live;
    std::vector<vault::ItemId> taken_ids;
    std::string account_email;  // the open account's; empty: none known
};

// Reads the snapshot under the vault's lock (Locked when no vault is open).
[[nodiscard]] vault::db::VaultResult<VaultSnapshot> read_vault_snapshot(vault::db::SharedVault& vault);

// The comparison alone: walks the file's items in order; a duplicate (equal to a live vault
// item by is_duplicate_item) is counted and dropped; an item equal to one already accepted from
// the file is counted as repeated and imported once: the accepted one takes over the tags it
// lacks and the favourite mark, which the comparison does not look at, so nothing is lost; an
// accepted item whose identifier is taken by a vault row or an accepted item gets one from
// `fresh_id`. An item holding the own account key or recovery code of another account (an
// account item, or a key item, of an e-mail other than the snapshot's) is left out and counted:
// a backup restored into another account must not bring that account's keys along as if they
// were this one's. The counts of `result` are carried over. Linear in the items; none once
// `stop` is requested.
[[nodiscard]] std::optional<ImportPreview> select_new_items(const std::filesystem::path& path,
                                                            vault::transfer::ImportResult result,
                                                            const VaultSnapshot& vault,
                                                            const std::function<vault::ItemId()>& fresh_id,
                                                            const std::stop_token& stop = {});

// read_vault_snapshot then select_new_items with fresh version-4 identifiers.
[[nodiscard]] vault::db::VaultResult<std::optional<ImportPreview>> find_new_items(
    vault::db::SharedVault& vault, const std::filesystem::path& path, vault::transfer::ImportResult result,
    const std::stop_token& stop = {});

// The path's last component as text; invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string import_file_name(const std::filesystem::path& path);

}  // namespace kestrava::transfer
