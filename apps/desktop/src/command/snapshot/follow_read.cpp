// The read of a follow, in the steps its header names.
#include "command/snapshot/follow_read.hpp"

#include <algorithm>

#include "command/snapshot/entry.hpp"
#include "command/snapshot/order.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/sqlite.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/item/titles.hpp"

namespace kestrava::command::snapshot {

namespace {

// Whether the listed rows are the table's last of those the snapshot holds, and the rows after
// them that are not listed (`out.listed_last`, `out.written_since`).
db::VaultResult<void> read_written_since(db::OpenVault& vault, const std::set<ItemId>& ids,
                                         ChangedSection& out) {
    std::optional<std::int64_t> first_listed;
    std::size_t present = 0;
    for (const auto& r : out.rows)
        if (r.rowid) {
            ++present;
            first_listed = std::min(first_listed.value_or(*r.rowid), *r.rowid);
        }
    if (first_listed) {
        // A few rows written since are looked at; past them the order is left to a listing.
        constexpr std::size_t kWrittenSince = 1024;
        auto after = db::list_item_ids_from_rowid(vault, *first_listed, present + kWrittenSince + 1);
        if (!after) return std::unexpected(after.error());
        if (after->size() <= present + kWrittenSince) {
            out.listed_last = true;
            for (const auto& id : *after)
                if (!ids.contains(id)) out.written_since.push_back(id);
        }
    }
    return {};
}

// The update time of each standing notice not listed; false when its row is gone.
db::VaultResult<bool> read_notice_times(db::OpenVault& vault, std::span<const ItemId> notice_items,
                                        const std::set<ItemId>& ids, ChangedSection& out) {
    for (const auto& item : notice_items) {
        if (out.no_notices || out.all_notices || ids.contains(item)) continue;
        auto server = db::read_server_item(vault, item);
        if (!server) return std::unexpected(server.error());
        if (!*server) return false;
        out.notice_times.emplace(item, (*server)->updated_at);
    }
    return true;
}

}  // namespace

void build_changed_entries(ChangedSection& out, const vault::ParallelRunner& runner) {
    in_chunks(runner, out.rows.size(), [&](std::size_t i) {
        auto& r = out.rows[i];
        if (!r.row) return;
        const Item& item = r.row->item;
        r.key = sort_key(vault::display_title(item).view());
        VaultEntry e = entry_from_item(item, r.kept_key ? &*r.kept_key : nullptr);
        e.row_nonce = r.row->nonce;
        copy_access_to_entry(e, r.access);
        r.entry = std::move(e);
    });
}

bool item_tables_only(const db::VaultChanges& changes) {
    // The people a pull names (their names and pictures) are read by no part of the snapshot.
    // Their table comes with a first pull's first page: a full read for it would keep the main
    // thread waiting while the sync holds the vault for the next pages.
    static constexpr std::array<std::string_view, 9> kFollowed = {
        "items",      "server_items",  "pending",        "destinations", "conflicts",
        "sync_state", "refused_items", "server_records", "people"};
    return std::ranges::all_of(changes.tables, [&](const std::string& table) {
        // Of the named records, the received marks alone: the notices are
        // then all read again.
        if (table == "records")
            return std::ranges::all_of(changes.records,
                                       [](const std::string& name) { return name == kReceivedRecord; });
        return std::ranges::find(kFollowed, std::string_view(table)) != kFollowed.end();
    });
}

db::VaultResult<std::optional<std::set<ItemId>>> read_notice_marks(db::OpenVault& vault,
                                                                   const db::VaultChanges& changes,
                                                                   bool pulled_all, ChangedSection& out) {
    auto marks = load_received_marks(vault);
    if (!marks) return std::unexpected(marks.error());
    bool all_notices = changes.records.contains(kReceivedRecord);
    if (!*marks) {
        // Without marks a vault never synced, or still in its first pull, shows no notices; once
        // a run has ended well they are written, as the full reload writes them.
        auto cursor = db::read_sync_cursor(vault);
        if (!cursor) return std::unexpected(cursor.error());
        if (*cursor != 0 && pulled_all)
            all_notices = true;
        else
            out.no_notices = true;
    }
    if (all_notices) {
        auto notices = read_received_section(vault, pulled_all);
        if (!notices) return std::unexpected(notices.error());
        out.all_notices = std::move(*notices);
        out.no_notices = false;
    }
    return std::move(*marks);
}

db::VaultResult<bool> read_changed_rows(db::OpenVault& vault, std::span<const ItemId> ids,
                                        const std::optional<std::set<ItemId>>& marks, const ListTexts& texts,
                                        ChangedSection& out) {
    for (const auto& id : ids) {
        ChangedRow r{.id = id,
                     .row = nullptr,
                     .access = {},
                     .notice = std::nullopt,
                     .kept_key = std::nullopt,
                     .rowid = std::nullopt,
                     .key = {},
                     .entry = std::nullopt};
        // One look-up of the item's row: its entry, trash time and place.
        auto place = db::read_item_place(vault, id, true);
        if (!place) return false;
        auto server = db::read_server_item(vault, id);
        if (!server) return std::unexpected(server.error());
        if (*place) {
            r.row = std::move((*place)->entry);
            r.access.trashed_at = (*place)->trashed_at;
            apply_access(r.access, *server ? &**server : nullptr, vault.account.id);
            r.kept_key = kept_key_subtitle(vault, r.row->item, r.access, texts);
            r.rowid = (*place)->rowid;
        }
        if (!out.all_notices && marks && *server && is_received_row(**server, vault.account.id)) {
            auto notice = received_notice(vault, **server, *marks);
            if (!notice) return std::unexpected(notice.error());
            r.notice = std::move(*notice);
        }
        out.rows.push_back(std::move(r));
    }
    return true;
}

bool note_first_hosts(ChangedSection& out, const vault::ParallelRunner& runner) {
    std::vector<char> wants(out.rows.size(), 0);
    in_chunks(runner, out.rows.size(), [&](std::size_t i) {
        auto& r = out.rows[i];
        if (r.row) wants[i] = note_first_host(r.row->item, r.access) ? 1 : 0;
    });
    return std::ranges::find(wants, 1) != wants.end();
}

db::VaultResult<bool> read_changed_rest(db::OpenVault& vault, std::span<const ItemId> notice_items,
                                        const std::set<ItemId>& ids, bool icon_table, ChangedSection& out) {
    if (auto since = read_written_since(vault, ids, out); !since) return std::unexpected(since.error());
    auto times = read_notice_times(vault, notice_items, ids, out);
    if (!times || !*times) return times;
    if (icon_table) {
        auto icons = db::list_site_icons(vault);
        if (!icons) return std::unexpected(icons.error());
        out.icons = std::move(*icons);
    }
    return true;
}

db::VaultResult<void> read_equal_rows(db::OpenVault& vault, const std::vector<VaultEntry>& entries,
                                      const std::set<ItemId>& ids, ChangedSection& out) {
    // Past a few, a full read places them for about what reading their rows would cost.
    constexpr std::size_t kFewEqual = 64;
    for (const auto& r : out.rows) {
        if (!r.row) continue;
        const auto [lo, hi] = equal_range_of(entries, r.key);
        if (hi - lo > kFewEqual) continue;
        for (std::size_t i = lo; i < hi; ++i) {
            const ItemId& id = entries[i].item_id;
            if (ids.contains(id) || out.equal_rows.contains(id)) continue;
            auto rowid = db::read_item_rowid(vault, id);
            if (!rowid && rowid.error().kind() == db::VaultErrorKind::ItemNotFound) continue;
            if (!rowid) return std::unexpected(rowid.error());
            out.equal_rows.emplace(id, *rowid);
        }
    }
    return {};
}

db::VaultResult<std::optional<ChangedSection>> read_changed_section(
    db::OpenVault& vault, std::span<const ItemId> notice_items, const db::VaultChanges& changes,
    bool pulled_all, const vault::ReuseIndex& previous_reuse, vault::ReuseIndex* own, std::int64_t now,
    const ListTexts& texts) {
    ChangedSection out;
    auto marks = read_notice_marks(vault, changes, pulled_all, out);
    if (!marks) return std::unexpected(marks.error());
    const std::vector<ItemId> ids(changes.items.begin(), changes.items.end());
    auto rows = read_changed_rows(vault, ids, *marks, texts, out);
    if (!rows) return std::unexpected(rows.error());
    if (!*rows) return std::nullopt;
    const bool icon_table = note_first_hosts(out, {});
    auto rest = read_changed_rest(vault, notice_items, changes.items, icon_table, out);
    if (!rest) return std::unexpected(rest.error());
    if (!*rest) return std::nullopt;
    build_changed_entries(out, {});
    auto counted = recount_changed(vault, changes.items, previous_reuse, own, now, out);
    if (!counted) return std::unexpected(counted.error());
    if (!*counted) return std::nullopt;
    return out;
}

}  // namespace kestrava::command::snapshot
