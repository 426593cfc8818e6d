// Items of the service that a pull refused: an entry that failed its checks, one older than a
// version already seen, another copy of a version this device holds, or the very version held
// served where a full listing named a newer one (the mark keeps that newer version, so an entry
// that brings the held one again is refused again until the listing names no newer). The cursor moves past
// them with the rest of their page, so nothing else ever asks for them again; they are kept in
// `refused_items` and asked for one by one by later passes once their wait is over, each try
// waiting longer than the one before (in time, not in passes, so neither an idle device nor a
// busy one changes how often an item is asked for), until one is taken. Each pass asks for a
// bounded number; past it the pass runs the full listing instead, which drops the marks of items
// the service no longer names. Marks of ids this device holds no row of are kept up to
// kMostUnheldRefusals: a service naming more ids than that which it does not serve gets the
// first ones asked for, and the rest only within a pass's bound of a listing. The marks are
// written under the caller's hold of the open vault's lock; the fetches take it only around their
// reads and writes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "kestrava/sync/engine/pull.hpp"
#include "kestrava/sync/engine/pulled_rows.hpp"
#include "kestrava/sync/engine/report.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::sync {

// Steps of the back-off skipped before the next try of an item refused `tries` times: none after
// the first refusal, then 1, 3, 7, 15, and at most 31.
[[nodiscard]] std::uint64_t refused_item_wait(std::uint64_t tries);

// One step of the back-off, and the longest wait: an item refused for good is asked for about
// once a minute, so a right entry the service serves later is taken within that.
inline constexpr std::int64_t kRefusedStepMs = 2'000;
inline constexpr std::int64_t kLongestRefusedWaitMs = 60'000;

// Milliseconds from a refusal to the next try of an item refused `tries` times: one step more
// than the skipped steps, at most kLongestRefusedWaitMs (2, 4, 8, 16, 32, then 60 seconds).
[[nodiscard]] std::int64_t refused_item_delay(std::uint64_t tries);

// The most marks kept of ids that this device holds no service row of. An honest service
// gives few; a lying one may name any number, and each mark costs a row and a try.
inline constexpr std::size_t kMostUnheldRefusals = 1'000;

// The ids now marked refused, each with the version a listing announced for it (0 for none);
// empty for a vault that never refused one. Vault on a failed read.
[[nodiscard]] SyncResult<std::map<IdBytes, std::uint64_t>> read_refused_items(vault::db::OpenVault& vault);

// How many marks are of ids this device holds no service row of.
[[nodiscard]] SyncResult<std::size_t> count_unheld_refusals(vault::db::OpenVault& vault);

// Marks the item refused once more for `reason` (a failure's message), or for the first time; its
// next try is due refused_item_delay later than `now_ms` (wall clock). `announced` above 0 is a
// version a listing named above the one held; the mark keeps the highest one given. A first mark
// of an id without a service row is not written once kMostUnheldRefusals such marks exist.
[[nodiscard]] SyncResult<void> mark_item_refused(vault::db::OpenVault& vault, const IdBytes& item,
                                                 std::string_view reason, std::int64_t now_ms,
                                                 std::uint64_t announced = 0);

// mark_item_refused for each refusal of a staging, in order.
[[nodiscard]] SyncResult<void> mark_refusals(vault::db::OpenVault& vault, std::span<const Refusal> refusals,
                                             std::int64_t now_ms);

// The item was taken (or the service no longer names it): its mark goes.
[[nodiscard]] SyncResult<void> clear_item_refused(vault::db::OpenVault& vault, const IdBytes& item);

// One pass's tries: the marked items whose wait is over (the longest due first, at most
// kMostRefetchesPerPass) and that no local change holds back are fetched again (six at a time)
// and staged as pulled entries, each either taken (the mark goes) or refused again (`failed` + 1,
// a longer wait); an item the service answers 403 or 404 for is no longer this account's and
// loses its mark. A fetch that fails otherwise counts as a refusal too: these tries never end the
// pass. A due item held back by a local change, or past the bound, waits its delay again without
// a try counted. Vault or Closed for the local steps.
struct RefusedTries {
    std::size_t asked = 0;  // items asked for
    // Items were left past the bound that no full listing named since they were marked, or the
    // service answered that some of the items asked for are gone while others were left past
    // the bound: the caller runs the listing, which drops those the service no longer names. A
    // service that keeps naming and serving them gets no listing more for them.
    bool list = false;
};
[[nodiscard]] SyncResult<RefusedTries> refetch_refused_items(vault::db::SharedVault& vault,
                                                             const PullContext& service, SyncReport& report);

// Milliseconds from `now_ms` until the first marked item that no local change holds back is due
// (0 when one is due already); none without such marks. A mark due further ahead than the longest wait (the
// clock went back) is due.
[[nodiscard]] SyncResult<std::optional<std::int64_t>> next_refused_try(vault::db::OpenVault& vault,
                                                                       std::int64_t now_ms);

// Drops the marks of items that `listed` (a full listing's ids) does not name; the others are
// noted as named by a listing.
[[nodiscard]] SyncResult<void> clear_unlisted_refusals(vault::db::OpenVault& vault,
                                                       const std::set<IdBytes>& listed);

// Every item still marked refused, with the reason of its last refusal, in id order.
[[nodiscard]] SyncResult<std::vector<HeldBack>> refused_items(vault::db::OpenVault& vault);

}  // namespace kestrava::sync
