// The read of a follow: the items a publication lists read again under the open vault's lock,
// with their access fields, notices, entries (all but the icon), their place among the rows
// written since, and what their passwords change in the reuse index and the security count.
// On whichever thread holds the vault (the main thread, or the one a read aside runs on).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "command/snapshot/received_marks.hpp"
#include "command/snapshot/rows.hpp"
#include "command/snapshot/security_count.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::command::snapshot {

// Tables whose writes the snapshot follows by re-reading the listed items: the items' own
// rows, and tables it never reads (the sync cursor only when the received marks are missing,
// which the update leaves to a full reload).
bool item_tables_only(const db::VaultChanges& changes);

// One listed item as read again: its row (none once purged) with the access fields.
struct ChangedRow {
    ItemId id;
    std::shared_ptr<const db::ItemCacheEntry> row;
    Access access;
    std::optional<TimedNotice> notice;
    std::optional<std::string> kept_key;  // the subtitle of a spare key kept for someone else
    std::optional<std::int64_t> rowid;    // its place in the table's order
    // With a row: the sort key of its title and its entry, all but the icon, built with the read.
    std::string key;
    std::optional<VaultEntry> entry;
};

struct ChangedSection {
    std::vector<ChangedRow> rows;
    std::map<std::string, vault::SiteIcon> icons;
    std::shared_ptr<vault::ReuseIndex> reuse;  // a changed copy to publish; none when the published one stays
    ReuseEdit reuse_edit;                      // or the published one changed in place
    std::vector<std::pair<ItemId, bool>> issues;  // each item checked again, and whether it shows one
    // The update time of each standing notice, by item.
    std::unordered_map<ItemId, std::int64_t, ItemIdHash> notice_times;
    bool no_notices = false;
    // Every notice, read as a full reload reads them: the marks were written since, or a first
    // pull has just ended and they are written now.
    std::optional<std::vector<ItemReceived>> all_notices;
    // Whether the listed rows are the table's last of those the snapshot holds (the rows after
    // them were written since, and come with a later publication): among the entries of an equal
    // title they then come after those of their side of the trash, in their rows' order, as a
    // listing reads them.
    bool listed_last = false;
    std::vector<ItemId> written_since;  // the rows after them that are not listed
    // The rows' places in the table (rowids) of the entries that stay with a listed row's title,
    // where few have it: read on the main thread alone, which holds the entries (read_equal_rows).
    std::unordered_map<ItemId, std::int64_t, ItemIdHash> equal_rows;

    ChangedSection() = default;
    ChangedSection(ChangedSection&&) noexcept = default;
    ChangedSection& operator=(ChangedSection&&) = delete;
    ~ChangedSection() {
        for (auto& r : rows) {
            wipe_text(r.key);
            if (r.entry) wipe_entry_texts(*r.entry);
        }
    }
};

// Whether the security count counts the row: live and unarchived.
inline bool counted_for_security(const ChangedRow& r) {
    return r.row && !r.row->item.archived_at && !r.access.trashed_at;
}

// The received marks, and whether the notices are read whole (into `out.all_notices`) or not at
// all (`out.no_notices`).
db::VaultResult<std::optional<std::set<ItemId>>> read_notice_marks(db::OpenVault& vault,
                                                                   const db::VaultChanges& changes,
                                                                   bool pulled_all, ChangedSection& out);

// The listed items' rows, their access fields and notices, added to `out.rows`; false where only
// a full reload can tell.
db::VaultResult<bool> read_changed_rows(db::OpenVault& vault, std::span<const ItemId> ids,
                                        const std::optional<std::set<ItemId>>& marks, const ListTexts& texts,
                                        ChangedSection& out);

// Each read login's first site host, on the runner's threads; no vault. Whether a login's site
// wants the icon table (its own icon is missing, for another site or of no format drawn).
bool note_first_hosts(ChangedSection& out, const vault::ParallelRunner& runner);

// The rest of the section's reads once the rows are read: their order among the rows written
// since, the standing notices' times and the icon table; false where only a full reload can
// tell. The entries (build_changed_entries) and the security count (recount_changed) follow.
db::VaultResult<bool> read_changed_rest(db::OpenVault& vault, std::span<const ItemId> notice_items,
                                        const std::set<ItemId>& ids, bool icon_table, ChangedSection& out);

// Each read row's sort key and entry, all but the icon, on the runner's threads; no vault.
void build_changed_entries(ChangedSection& out, const vault::ParallelRunner& runner);

// The rows' places of the entries (in title order) that stay with the title of a row in `out`,
// into `out.equal_rows`, where at most a few share it: entries of an equal title are in the
// rows' order, which places a row among them. An entry whose row is gone is left out.
db::VaultResult<void> read_equal_rows(db::OpenVault& vault, const std::vector<VaultEntry>& entries,
                                      const std::set<ItemId>& ids, ChangedSection& out);

// Reads the listed items, their notices and what their passwords change in the reuse index and
// the security count; none when only a full reload can tell. `own` is the published index when
// nothing else holds it: changed in place rather than copied.
db::VaultResult<std::optional<ChangedSection>> read_changed_section(
    db::OpenVault& vault, std::span<const ItemId> notice_items, const db::VaultChanges& changes,
    bool pulled_all, const vault::ReuseIndex& previous_reuse, vault::ReuseIndex* own, std::int64_t now,
    const ListTexts& texts);

}  // namespace kestrava::command::snapshot
