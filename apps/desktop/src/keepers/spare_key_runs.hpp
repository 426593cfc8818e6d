// The spare-key work of the running application after each sync run: the report's lists
// checked against this device's invitation rows and the account's keys and taken into
// `backup::State`, deliveries to keepers and holder fetches through the authorised calls on the
// "kestrava-api" pool, the settle of a run that brings no lists, and the settings stores the
// run's marks name. Main thread.
#pragma once

#include <memory>
#include <optional>

#include "backup/spare_key_work.hpp"
#include "backup/store_refresh.hpp"
#include "globals/globals.hpp"
#include "kestrava/sync/backup/spare_key_state.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::keepers {

// The work over the globals: the state global, its observers, the session's vault and the
// accounts global; answers come back while the globals live.
[[nodiscard]] std::shared_ptr<const backup::SpareKeyWork> spare_key_work(globals::Globals& globals);

// A successful run's lists (none when the answer carried none). Lists that cannot be checked
// (the vault locked meanwhile, or its rows unreadable, which is logged) count as none.
void apply_backup_report(globals::Globals& globals, const std::optional<sync::BackupJson>& report);

// The check apply_backup_report makes, on any thread: the run's thread makes it once the run
// is done, so that the main thread does not wait for the vault.
[[nodiscard]] std::optional<sync::Backup> check_backup_report(vault::db::SharedVault& vault,
                                                              const std::optional<sync::BackupJson>& report);

// Lists checked by check_backup_report, taken as apply_backup_report takes them.
void apply_checked_backup(globals::Globals& globals, const std::optional<sync::Backup>& lists);

// A run that ended offline or with this computer removed.
void settle_spare_keys(globals::Globals& globals);

// The settings stores and the spaces counter after a run.
void refresh_stores(globals::Globals& globals, const backup::StoreMarks& marks);

}  // namespace kestrava::keepers
