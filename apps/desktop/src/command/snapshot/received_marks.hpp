// The items newly shared with the user: the received-item marks kept in the vault as the record
// "received" (their reading, writing and the mark of an item seen, declared with the window's
// calls) and the notices of the received items not marked yet, newest first. Under the open
// vault's lock, on whichever thread holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "command/snapshot/rows.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/db/server_tables.hpp"

namespace kestrava::command::snapshot {

// Still shared: not in the trash, and not dropped by its owner.
inline bool still_shared(const db::ServerItemRow& r) {
    return !r.trashed_at && !r.owner_deleted;
}

// A row of an item another person shares with the account itself, still shared.
bool is_received_row(const db::ServerItemRow& r, const db::Id16& me);

// A notice with the update time of its server row, which orders the notices.
using TimedNotice = std::pair<std::int64_t, ItemReceived>;

// The notice of one received row, or none: already seen, in the trash, archived or unreadable.
db::VaultResult<std::optional<TimedNotice>> received_notice(db::OpenVault& vault,
                                                            const db::ServerItemRow& row,
                                                            const std::set<ItemId>& marks);

// Without marks, every item received so far is marked seen, but only once `pulled_all`: a run
// has ended well since start. Until then the first pull may still be on its way, page by page (its
// cursor moves with each), or have failed part-way, and the items shared before this device
// synced may be on the pages to come.
db::VaultResult<std::vector<ItemReceived>> read_received_section(db::OpenVault& vault, bool pulled_all);

// Whether a sync run has ended well since start: only then are the marks first written.
[[nodiscard]] bool pulled_all(const globals::Globals& globals);

// read_received_section as the reload runs it under the vault's lock.
inline auto received_reader(const ReloadContext& ctx) {
    return [pulled = pulled_all(ctx.globals)](db::OpenVault& v) { return read_received_section(v, pulled); };
}

}  // namespace kestrava::command::snapshot
