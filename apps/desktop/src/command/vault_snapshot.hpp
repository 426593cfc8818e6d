// The reload of the window's vault snapshot: three short holds of the open vault (server rows,
// items, icons and spaces; the reuse index and the security count; the items newly shared with
// the user), then the entries built outside the lock, their order and the icon images, and the
// result list rebuilt with the cursor put back. Main thread, except where a call says otherwise.
//
// The one door of the snapshot: the window, the details pane and the tests call these, in
// kestrava::command where they always were; the steps behind them are command/snapshot/, in
// kestrava::command::snapshot, one job a file (listing, first_screen, follow, follow_read,
// follow_apply, entry, order, received_marks, security_count).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_state.hpp"
#include "command/pool_runner.hpp"
#include "command/result_list.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/security/security_report.hpp"

namespace kestrava::command {

// The password-reuse index of the last successful reload: fingerprint -> number of live,
// unarchived logins using it, item id -> its fingerprint. Empty when that reload failed or
// found the vault locked. Replaced by each reload; an update by item changes it in place
// (notifying its observers) while nothing but the global holds it, else publishes a changed
// copy. Main thread.
struct PasswordReuse {
    static constexpr std::string_view kGlobalName = "kestrava::command::PasswordReuse";
    std::shared_ptr<const vault::ReuseIndex> index;
};
void publish_password_reuse(globals::Globals& globals, std::shared_ptr<vault::ReuseIndex> index);

// The rest of the first listing after an unlock, built off the main thread (see reload_vault):
// SnapshotRest, declared with the state.
// Has run_snapshot_rest run off the main thread, then finish_snapshot on the main thread.
using BuildAside = std::function<void(std::shared_ptr<SnapshotRest>)>;

// How the first listing after an unlock shows its first screenful early.
struct EarlyScreen {
    BuildAside build_aside;
    // The rows listed from the first entries alone (more than a window shows).
    std::size_t rows = 100;
    // Below this many rows the whole snapshot is quicker than handing its rest over.
    std::size_t from_rows = 1000;
    // The vault being read, for what the rest reads later (the icon table, when the other
    // rows' sites want it); without it that is read with the first screenful.
    std::shared_ptr<vault::db::SharedVault> vault{};
};

// A follow of a publication's items whose read runs off the main thread (see follow_vault_changes):
// UpdateRead, declared with the state.
// Has run_update_read run off the main thread, then finish_update_read on the main thread.
using ReadAside = std::function<void(std::shared_ptr<UpdateRead>)>;

// How a follow of many items reads them aside.
struct UpdateAside {
    ReadAside read_aside;
    // The vault being read.
    std::shared_ptr<vault::db::SharedVault> vault;
    // Fewer listed items are read on the main thread: their read costs less than the hand-over.
    std::size_t from_items = 128;
    // More listed items are read and applied in turns of this many, the rest waiting as the
    // publications that come meanwhile do: the apply of a few thousand at once held the main
    // thread past a frame.
    std::size_t items_per_read = 2048;
};

// The spaces the account can open, by name and identifier, or the error's text.
using SpacesReader =
    std::function<std::expected<std::vector<SpaceLabel>, std::string>(vault::db::OpenVault&)>;
// The spaces cached by the last sync (`server_circles` rows of kind "space"), named by their
// record's "name"; a row that is not such a record fails the whole read.
[[nodiscard]] std::expected<std::vector<SpaceLabel>, std::string> read_cached_spaces(
    vault::db::OpenVault& vault);

struct ReloadContext {
    vault::db::SharedVault& vault;
    globals::Globals& globals;
    const CommandOutside& outside;
    const ListTexts& texts;
    SpacesReader read_spaces = read_cached_spaces;
    std::function<std::int64_t()> now = [] { return vault::current_time_millis(); };
    // Spreads the opening of the items and the building of their entries.
    vault::ParallelRunner runner = api_pool_runner();
    // The publication of the open vault (the session's revision) the read reflects; none when
    // the caller does not follow publications.
    std::optional<std::uint64_t> revision{};
    // Set for the first listing after an unlock; none: the whole snapshot at once.
    std::optional<EarlyScreen> early_screen{};
    // Set where a follow of many items may read them off the main thread.
    std::optional<UpdateAside> update_aside{};
};

// Reads the open vault into the state (see the file comment) and rebuilds the list. A locked
// or absent vault empties every vault-derived field; a failed read keeps the previous snapshot
// and writes "kestrava: could not read the vault: " and the error to standard error. A pending
// rest of the snapshot is dropped first.
// A standing whole snapshot with few items written since its read began (every row written is
// noted in `state.snapshot_watch`) reads those items alone, as update_vault_items does, and
// ends with the same snapshot and list as a full read; where that refuses, the full read follows.
// With `ctx.early_screen`, an empty snapshot of at least `from_rows` rows whose list is the
// home list with nothing asked from outside (see lists_first_screen) gets the entries of the
// list's first `rows` rows alone, the same as the whole snapshot's, and that list; the other
// entries, the search index and the security count are left to a SnapshotRest in
// `state.snapshot_rest`, handed to `build_aside`. Until it is applied the security count is 0
// with `security_count_pending` set when it will not be 0.
void reload_vault(CommandState& state, ReloadContext& ctx);

// What the first listing after an unlock takes from the unlock's own thread (see
// locked::set_make_ahead): the rows' access fields, their order's keys and whether the first
// screenful's security count is 0, made over the rows `listed` ahead with the vault held. Null
// when the server rows cannot be read. Any thread.
[[nodiscard]] std::shared_ptr<void> make_first_listing_ahead(vault::db::OpenVault& vault,
                                                             const vault::db::SharedRows& listed,
                                                             std::int64_t now,
                                                             const vault::ParallelRunner& runner);

// Builds the rest of the snapshot: any thread, at most once (finish_snapshot builds it on the
// main thread when no other thread has started). Stops early once the rest is dropped.
void run_snapshot_rest(SnapshotRest& rest);
// Applies `rest` while it is the state's pending rest, after waiting for its build: the whole
// snapshot, the reuse index published, the list rebuilt with the cursor kept on its row. Does
// nothing and returns false for a rest dropped meanwhile (a lock, a newer read). Main thread.
bool finish_snapshot(CommandState& state, const std::shared_ptr<SnapshotRest>& rest,
                     const CommandOutside& outside, const ListTexts& texts);
// Applies the pending rest now, if any; for whatever needs the whole snapshot. Main thread.
void complete_snapshot(CommandState& state, const CommandOutside& outside, const ListTexts& texts);
// Drops the pending rest, if any: its build stops and what it built is wiped.
void drop_snapshot_rest(CommandState& state);
// Whether the state's list is the home list of all items with no search, filter, page, code
// link or AutoFill request: the only list shown from the first screenful's entries.
[[nodiscard]] bool lists_first_screen(const CommandState& state, const SearchQuery& query,
                                      const CommandOutside& outside);
// While a rest is pending, cuts the list to the rows the first screenful's entries list exactly.
void keep_first_screen(CommandState& state);

// Brings the snapshot up to date with the rows written since it was read, `changes` as the
// vault's change hook lists them: re-reads the listed items alone and re-indexes them (entries,
// order, search index, reuse index, security count, received notices). Leaves the state as it
// was and returns false when only a full reload gives the same result: everything changed, a
// table the snapshot reads beyond the items' own rows was written, a listed item's title sorts
// equal to another entry's (their order is the rows' order, which only a listing reads), no
// standing snapshot (or its rest pending), the vault locked or a read failing. With
// `ctx.update_aside` and a revision, a vault another thread holds is not waited for: the items
// are read aside (start_update_read) and true says that read is pending.
[[nodiscard]] bool update_vault_items(CommandState& state, ReloadContext& ctx,
                                      const vault::db::VaultChanges& changes);

// Follows a publication of the open vault whose list is `changed` (none: read everything):
// the listed items alone when the snapshot reflects the publication before it (`changed_from`)
// and update_vault_items can, else reload_vault. `ctx.revision` is the new publication's.
// With `ctx.update_aside` and at least its `from_items` listed, the items are read off the main
// thread (start_update_read) and the state stays as it was until finish_update_read. While
// that read is pending, a publication that follows it item by item waits for it; any other
// drops it and reloads.
void follow_vault_changes(CommandState& state, ReloadContext& ctx, std::uint64_t changed_from,
                          const vault::db::VaultChanges* changed);

// The first half of update_vault_items: false where it refuses before reading; else the read
// is the state's `update_read`, handed to `ctx.update_aside`'s `read_aside`. Past its
// `items_per_read`, the read takes that many and leaves the others to follow it, as a
// publication that comes meanwhile does. Main thread.
[[nodiscard]] bool start_update_read(CommandState& state, ReloadContext& ctx,
                                     const vault::db::VaultChanges& changes);
// Reads the listed items: any thread, once; stops early once the read is dropped.
void run_update_read(UpdateRead& read);
// The second half: applies `read` while it is the state's pending read and nothing it counted
// on moved; false, with the state as it was, where update_vault_items would refuse. Main thread.
[[nodiscard]] bool apply_update_read(CommandState& state, ReloadContext& ctx, UpdateRead& read);
// Ends the state's pending read once run: applies it, else reloads, then follows the
// publications that came meanwhile. `ctx.revision` is the latest publication's. Nothing for
// a read dropped meanwhile. Main thread. Gives what an applied read leaves (its rows and the
// index it replaced), for the caller to let go where it likes: dropping them took the main
// thread milliseconds a part.
std::shared_ptr<void> finish_update_read(CommandState& state, ReloadContext& ctx,
                                         const std::shared_ptr<UpdateRead>& read);
// Drops the pending read, if any: what it read is wiped when it ends.
void drop_update_read(CommandState& state);

// Received-item marks kept in the vault as the record "received".
inline constexpr std::string_view kReceivedRecord = "received";
// Server rows owned by another person and granted to the account itself, not in the
// service's trash, owner not deleted; in the order read.
[[nodiscard]] vault::db::VaultResult<std::vector<vault::db::ServerItemRow>> list_received_items(
    vault::db::OpenVault& vault);
// None when the record is missing or is not `{"items": [...]}` of hyphenated lower-case ids.
[[nodiscard]] vault::db::VaultResult<std::optional<std::set<vault::ItemId>>> load_received_marks(
    vault::db::OpenVault& vault);
[[nodiscard]] std::optional<std::set<vault::ItemId>> parse_received_marks(std::string_view text);
[[nodiscard]] std::string received_marks_text(const std::set<vault::ItemId>& marks);
[[nodiscard]] vault::db::VaultResult<void> save_received_marks(vault::db::OpenVault& vault,
                                                               const std::set<vault::ItemId>& marks);
// Notes that the user has seen a received item: the marks keep only the items still received,
// plus this one while it is received. Without marks every received item counts as seen already.
// Writes nothing when nothing changes.
[[nodiscard]] vault::db::VaultResult<void> remember_received_item(vault::db::OpenVault& vault,
                                                                  const vault::ItemId& item);

// One item's entry, without the access fields and the icon.
// `kept_key`, when given, is the subtitle of a spare key kept for someone else.
[[nodiscard]] VaultEntry entry_from_item(const vault::Item& item, const std::string* kept_key = nullptr);
// The Unicode lower-case form of the whole text, the key entries and spaces are sorted by.
[[nodiscard]] std::string sort_key(std::string_view text);

}  // namespace kestrava::command
