// Items of the service that a pull refused: an entry that failed its checks, or one older than a
// version already seen. The cursor moves past them with the rest of their page, so nothing else
// ever asks for them again; they are kept in `refused_items` and asked for one by one by later
// passes, each try waiting longer than the one before, until one is taken. The marks are written
// under the caller's hold of the open vault's lock; the fetches take it only around their reads
// and writes.
#pragma once

#include <set>
#include <string_view>
#include <vector>

#include "kestrava/sync/engine/pull.hpp"
#include "kestrava/sync/engine/pulled_rows.hpp"
#include "kestrava/sync/engine/report.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::sync {

// Passes skipped before the next try of an item refused `tries` times: none after the first
// refusal, then 1, 3, 7, 15, and at most 31.
[[nodiscard]] std::uint64_t refused_item_wait(std::uint64_t tries);

// The ids now marked refused; empty for a vault that never refused one. Vault on a failed read.
[[nodiscard]] SyncResult<std::set<IdBytes>> read_refused_items(vault::db::OpenVault& vault);

// Marks the item refused once more for `reason` (a failure's message), or for the first time.
[[nodiscard]] SyncResult<void> mark_item_refused(vault::db::OpenVault& vault, const IdBytes& item,
                                                 std::string_view reason);

// mark_item_refused for each refusal of a staging, in order.
[[nodiscard]] SyncResult<void> mark_refusals(vault::db::OpenVault& vault, std::span<const Refusal> refusals);

// The item was taken (or the service no longer names it): its mark goes.
[[nodiscard]] SyncResult<void> clear_item_refused(vault::db::OpenVault& vault, const IdBytes& item);

// One pass's tries: every marked item whose wait is over and that no local change holds back is
// fetched again (six at a time) and staged as a pulled entry, which either takes it (the mark
// goes) or refuses it again (`failed` + 1, a longer wait); an item the service answers 403 or
// 404 for is no longer this account's and loses its mark. A fetch that fails otherwise counts as
// a refusal too: these tries never end the pass. The others wait one pass less. Vault or Closed
// for the local steps.
[[nodiscard]] SyncResult<void> refetch_refused_items(vault::db::SharedVault& vault,
                                                     const PullContext& service, SyncReport& report);

// Every item still marked refused, with the reason of its last refusal, in id order.
[[nodiscard]] SyncResult<std::vector<HeldBack>> refused_items(vault::db::OpenVault& vault);

}  // namespace kestrava::sync
