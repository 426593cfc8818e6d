// Pulled item entries and records become the vault in two halves: staging keeps each checked
// entry and each record in the server tables, not yet applied; applying turns every unapplied row
// into the working copy (items sealed into `items`, records into marks, contacts and
// invitations). A change of this device still waiting to be pushed always holds the service's
// copy back. Every call runs under the caller's hold of the open vault's lock, never waits on the
// network, and groups its writes into one transaction that keeps what was written before a
// failure; the all-or-nothing writes inside it are savepoints.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/engine/report.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/support/parallel.hpp"

namespace kestrava::sync {

// A pulled entry that was refused, and why (the failure's message); `announced`, for an entry
// that brought the version held where a newer one was announced, is that newer version.
struct Refusal {
    IdBytes item{};
    std::string reason;
    std::uint64_t announced = 0;
};

// Versions a full listing named for items, by id: an entry of one of them that brings the version
// this device holds while the listing named a newer one is refused (and named in `refusals`).
using AnnouncedVersions = std::map<IdBytes, std::uint64_t>;

// One pulled entry: checked against the signers the vault holds now, then kept unapplied unless
// a content change is pending for the item or the stored row is the same. An entry that fails
// its checks, or is older than a version already seen, adds 1 to `failed` and is dropped.
// Vault for a failed database step.
[[nodiscard]] SyncResult<void> stage_pulled_item(vault::db::OpenVault& vault, const ItemJson& entry,
                                                 SyncReport& report);
// The same for every entry of a pull, in order, with the signer keys read once; the checks may
// run on `runner`'s threads. Stops at the first database failure, keeping the rows staged before.
// Each refused entry is also named in `refusals` when given; an entry taken clears its item's
// earlier refusal (`refused_items`). An item marked for a newer version than the one held stays
// refused while the entries bring the version held, as it does for the versions of `announced`.
[[nodiscard]] SyncResult<void> stage_pulled_items(vault::db::OpenVault& vault,
                                                  std::span<const ItemJson> entries, SyncReport& report,
                                                  const vault::ParallelRunner& runner = {},
                                                  std::vector<Refusal>* refusals = nullptr,
                                                  const AnnouncedVersions* announced = nullptr);

// The checks of stage_pulled_items made apart, for a caller that checks the next batch of
// entries while it stores this one: each entry's row in order, none for an entry that fails its
// checks, with the signer keys they were checked against. Pure; any thread; the checks run on
// `runner`'s threads.
// An item opened before its apply, off the vault's lock, with the checked row it was opened
// from: the apply takes it only for that very row, and opens any other row it reads itself.
struct OpenedAhead {
    vault::db::ServerItemRow row;
    vault::Item item;
};
using OpenedItems = std::map<IdBytes, OpenedAhead>;

struct CheckedEntries {
    SignerKeys signers;
    std::vector<std::optional<vault::db::ServerItemRow>> rows;
    OpenedItems opened;  // what open_checked_items opened of them
};
[[nodiscard]] CheckedEntries check_pulled_items(std::span<const ItemJson> entries, SignerKeys signers,
                                                const vault::ParallelRunner& runner = {});
// Opens the checked rows with `ring` into `checked.opened`, on `runner`'s threads; a row that
// does not open with it is left for the apply. Pure; any thread.
void open_checked_items(CheckedEntries& checked, const CircleKeys& ring,
                        const vault::ParallelRunner& runner = {});
// stage_pulled_items with the entries checked before: their rows are kept when they were
// checked against the signer keys the vault holds now, and checked again otherwise, so the
// outcome is the same either way. `checked` must come from these entries.
//
// With `resent`, the entries are a change page's: the version of each item a page brings is
// noted, and `resent` is set when a page brings again, unchanged, a version a page brought
// before. Apart from this device's own write coming back (noted only once a page brought it),
// that is the version held served where the service recorded a change: only the full listing
// says whether a newer one exists.
[[nodiscard]] SyncResult<void> stage_pulled_items(vault::db::OpenVault& vault,
                                                  std::span<const ItemJson> entries, CheckedEntries checked,
                                                  SyncReport& report,
                                                  const vault::ParallelRunner& runner = {},
                                                  std::vector<Refusal>* refusals = nullptr,
                                                  bool* resent = nullptr);

// One pulled record: kept unapplied when it is newer than the stored one and no change of it is
// pending; "backup-invitations" is applied at once while the vault is unlocked and it opens.
[[nodiscard]] SyncResult<void> stage_pulled_record(vault::db::OpenVault& vault, const RecordJson& record);

// Applies every unapplied row: nothing while the vault is locked. Rows held back by a pending
// change stay unapplied; rows that do not open add 1 to `failed` and are tried again next time;
// each applied item or record adds 1 to `applied`. The opening of item rows may run on
// `runner`'s threads. A database failure ends the call; what was applied before it stays.
// `items_arrived`: apply_pulled_items applied an item this vault had no readable copy of, so
// the favourites and the archive apply again as they would for a row applied here.
[[nodiscard]] SyncResult<void> apply_server_rows(vault::db::OpenVault& vault, SyncReport& report,
                                                 const vault::ParallelRunner& runner = {},
                                                 bool items_arrived = false);

// The same for the unapplied item rows of `items` alone, records left to apply_server_rows, in
// a transaction of its own: a pull applies each page it stored as it goes. A row that does not
// open is not counted (apply_server_rows tries it again and counts it). True when an item
// arrived that the vault had no readable copy of; false while locked. An item of `opened` is
// taken in place of opening its row when the row read is the one it was opened from; the
// entries of `items` leave `opened` either way.
[[nodiscard]] SyncResult<bool> apply_pulled_items(vault::db::OpenVault& vault,
                                                  const std::vector<IdBytes>& items, SyncReport& report,
                                                  const vault::ParallelRunner& runner = {},
                                                  OpenedItems* opened = nullptr);

}  // namespace kestrava::sync
