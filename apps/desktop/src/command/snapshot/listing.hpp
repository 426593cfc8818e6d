// A listing of the open vault: its first section read under the lock (the live rows, then the
// trashed ones, their access fields, the icon table when the rows want it, the spaces), and
// the entries built from it outside the lock on the runner's lent threads, in their order and
// keeping what the previous snapshot built from the same rows. The read on whichever thread
// holds the vault, the build on any; the state's fields on the main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_state.hpp"
#include "command/snapshot/rows.hpp"

namespace kestrava::command::snapshot {

// With `hosts_from_rows`, a listing of at least that many rows leaves the hosts and the icon
// table to the caller (hosts_found false): a first screenful needs only its own rows'.
db::VaultResult<FirstSection> read_first_section(db::OpenVault& vault, ReloadContext& ctx,
                                                 std::optional<std::size_t> hosts_from_rows = std::nullopt);

// The entries of the rows in their order (stable by the lower-case title), with their access
// fields and icons. An entry of `previous` built from an unchanged row is moved to its place
// rather than built again; the other rows are built in the places left over, so the
// vector's memory serves again. The icons cache becomes the one of this reload.
std::vector<VaultEntry> build_entries(const FirstSection& rows, std::vector<VaultEntry> previous,
                                      IconImages& icons, const vault::ParallelRunner& runner,
                                      std::vector<std::string> keys = {});

// Wipes and empties every vault-derived field of the state (a locked or absent vault).
void empty_snapshot(CommandState& state);

// A read that failed keeps the previous snapshot, marked as not up to date.
void read_failed(CommandState& state, ReloadContext& ctx, std::string_view message);

// A chosen space category whose space the snapshot no longer lists goes back to all items.
void forget_unlisted_space(CommandState& state);

}  // namespace kestrava::command::snapshot
