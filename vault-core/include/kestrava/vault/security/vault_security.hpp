// The security review over an open vault: the record "security" kept among the vault's sealed
// named records, the report built from the live items, and the sequences that ignore an alert
// or show it again. Every call runs while the caller holds the open vault's lock, for the whole
// call, so that a report sees one state and two dismissals never lose each other's change.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/security/security_report.hpp"
#include "kestrava/vault/security/security_state.hpp"

namespace kestrava::vault {

// The named records of an open vault as a record store. Errors are the database's: Locked,
// Corrupted, Random, Database. Holds a reference; the vault must outlive it.
class VaultSecurityRecords final : public SecurityRecordStore {
  public:
    explicit VaultSecurityRecords(db::OpenVault& vault) noexcept : vault_(vault) {}
    [[nodiscard]] std::expected<std::optional<SecretBytes>, VaultError> load_record(
        std::string_view name) override;
    [[nodiscard]] std::expected<void, VaultError> store_record(
        std::string_view name, std::span<const std::uint8_t> plaintext) override;

  private:
    db::OpenVault& vault_;
};

// Items that are neither in the trash nor archived, in the database's row order. A failure of
// the listing (a locked vault, a damaged row) gives an empty list: the review then shows
// nothing to fix.
[[nodiscard]] std::vector<Item> list_unarchived_items(db::OpenVault& vault);

// The record of the vault; see the store-based functions of the same names.
[[nodiscard]] SecurityState load_security_state(db::OpenVault& vault);
[[nodiscard]] bool breach_check_enabled(db::OpenVault& vault);
[[nodiscard]] std::expected<SecurityObject, VaultError> load_security_object(db::OpenVault& vault);
[[nodiscard]] std::expected<void, VaultError> store_security_object(db::OpenVault& vault,
                                                                    const SecurityObject& object);
// Switches the leaked-password check; off discards every breach result. The record's errors.
[[nodiscard]] std::expected<void, VaultError> set_breach_check(db::OpenVault& vault, bool on);

// The whole report of the review list, and whether the leaked-password check is on.
struct SecurityReport {
    std::vector<SecurityAlert> alerts;  // item by item in listing order, findings in kind order
    bool breach_check = false;
};

// Builds the report over the live items; never fails (an unreadable vault reports nothing).
// `now` is milliseconds since 1970 (`current_time_millis()` outside tests).
[[nodiscard]] SecurityReport build_security_report(db::OpenVault& vault, std::int64_t now);

// One item's findings that the user does not ignore, compared with the live items; the item
// may be archived, and is then compared with all live items with nothing subtracted.
[[nodiscard]] std::vector<SecurityFinding> item_security_findings(db::OpenVault& vault, const Item& item,
                                                                  std::int64_t now);

// Ignores the first `kind` alert of the item: the record gets its fingerprint key when it has
// none, and one dismissal for (item, kind) with the alert's current basis. Writes nothing when
// the item shows no such alert. ItemNotFound for an item in the trash or missing; the errors
// of reading the item and of the record, which is then left as it was.
[[nodiscard]] std::expected<void, VaultError> dismiss_security_alert(db::OpenVault& vault, const ItemId& id,
                                                                     AlertKind kind, std::int64_t now);

// Shows every ignored `kind` alert of the item again, whatever its basis. The record's errors.
[[nodiscard]] std::expected<void, VaultError> restore_security_alert(db::OpenVault& vault, const ItemId& id,
                                                                     AlertKind kind);

}  // namespace kestrava::vault
