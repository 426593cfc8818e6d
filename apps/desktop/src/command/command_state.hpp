// The command window's state as plain data: the search and its filters, the vault snapshot,
// the result list with its cursor and selection, the completions and the home notices. The
// window's widgets draw it; the functions of this folder change it. Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "command/icon_images.hpp"
#include "command/outside_state.hpp"
#include "command/result_list.hpp"
#include "command/search_query.hpp"
#include "command/vault_entry.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::db {
class ChangeWatch;
}  // namespace kestrava::vault::db

namespace kestrava::command {

// The snapshot's hand-overs between threads (command/snapshot/), named here by the state.
namespace snapshot {
struct SnapshotRest;
struct UpdateRead;
}  // namespace snapshot
using snapshot::SnapshotRest;
using snapshot::UpdateRead;

// A one-time code shown in an item's row.
struct ShownCode {
    vault::SecretString code;
    std::chrono::steady_clock::time_point since;
    std::uint32_t period_seconds = 30;
};

// The list's scroll position as last laid out: how far the content is scrolled up, the
// viewport's height and the height of the notice group above the sections.
struct ListScroll {
    double offset = 0;
    double viewport = 0;
    double notices_height = 0;
};

// Items waiting for the trash confirmation, and the one waiting for deleting for good.
struct TrashConfirmation {
    std::vector<vault::ItemId> items;
    std::string title{};  // the first item's title, or its kind's label
};
struct DeleteConfirmation {
    vault::ItemId item;
    std::string name;
};

struct CommandState {
    // The search field and the filter chips.
    std::string search_text;
    std::vector<std::string> tag_filters;
    std::uint8_t kind_filter = kNoKind;
    std::uint8_t category = kCategoryAll;
    SpaceId category_space{};

    // The vault snapshot, replaced whole by each reload or brought up to date item by item.
    std::vector<VaultEntry> entries;
    std::vector<std::uint32_t> entry_rows;  // resolve_entry_rows(entries)
    SearchIndex search_index;               // build_search_index(entries)
    SearchMemo search_memo;                 // the last searches of search_index
    // How the last follow placed the entries: for the index of generation `to`, each entry's
    // place in the list of generation `from` (of `from_count` entries), or kArrived for one read
    // anew. The list's model keeps what it made of the entries that stayed rather than reading
    // every entry again.
    struct EntryMoves {
        static constexpr std::uint32_t kArrived = std::numeric_limits<std::uint32_t>::max();
        std::uint64_t from = 0, to = 0;
        std::size_t from_count = 0;
        std::vector<std::uint32_t> came_from;
    } entry_moves;
    std::vector<SpaceLabel> space_labels;
    std::vector<ItemReceived> received_notices;
    IconImages icon_images;
    std::uint64_t security_issue_count = 0;
    std::set<vault::ItemId> security_issue_items;  // the items security_issue_count counts
    // The count is not known yet but is not 0: the review row shows without it.
    bool security_count_pending = false;
    // The day (UTC, since 1970) the items were checked on: expiry findings move only from one
    // day to the next.
    std::int64_t security_day = 0;
    // The publication of the open vault the snapshot reflects; none while no read stands.
    std::optional<std::uint64_t> snapshot_revision;
    // Notes each row the open vault writes from the start of the read the snapshot stands on:
    // a reload then reads those items alone where it can. None while no whole read stands.
    std::shared_ptr<vault::db::ChangeWatch> snapshot_watch;
    // The language of the texts the last full read gave the snapshot (a spare key's keeper, a
    // received item named by its kind): a reload in another reads everything again.
    std::string snapshot_locale;
    std::string snapshot_account_of;
    // After an unlock, while the entries hold only those of the list's first screenful: the
    // rest of the snapshot being built (reload_vault).
    std::shared_ptr<SnapshotRest> snapshot_rest;
    // While the items a publication lists are read again off the main thread: that read, with
    // the publications that came since (follow_vault_changes).
    std::shared_ptr<UpdateRead> update_read;
    std::optional<vault::ItemId> copied;  // the row marked "Copied" for a moment after a copy
    std::map<vault::ItemId, ShownCode> shown_codes;

    // The list and the selection.
    ResultList results;
    std::uint64_t cursor = 0;
    std::set<vault::ItemId> multi_selection;
    std::optional<std::uint64_t> range_anchor;
    ListScroll list_scroll;
    std::optional<TrashConfirmation> trash_confirmation;
    std::optional<DeleteConfirmation> delete_confirmation;

    // The completion picker.
    std::optional<std::vector<CompletionRow>> completions;
    bool completion_kinds = false;
    std::uint64_t completion_cursor = 0;
    bool completions_closed = false;
    TagCountCache tag_counts;

    // The home notices and the spare-keys card as last built.
    std::vector<HomeNoticeRow> notices;
    std::optional<SpareKeySummary> spare_key_summary;
    // The spare-keys menu: open (`spare_keys_input_open`), sending an invitation, the typed
    // address, the menu's last failure and the two keys chosen to leave.
    bool spare_keys_input_open = false;
    bool spare_keys_sending = false;
    std::string spare_keys_email;
    std::optional<std::string> spare_keys_error;
    bool recovery_chosen = true;
    bool key_chosen = true;
    // An Accept or Decline of a keeping notice, or a spare-key request of the card, is under way.
    bool spare_key_busy = false;
    bool lock_screen_shown = false;
    // The first pull of the vault from the service is under way.
    bool first_sync = false;
    // The service could not be reached: edits wait on this computer.
    bool offline = false;
    // The last sync failed because this file of the computer cannot be written.
    std::optional<std::string> unwritable_file;
};

}  // namespace kestrava::command
