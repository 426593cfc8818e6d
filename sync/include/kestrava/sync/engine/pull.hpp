// Fetching what changed on the service into the vault's server tables: the change pages read
// from the stored cursor, and the full listing that replaces them when the service no longer
// serves the cursor or the account's circles changed. Both block their thread on the service and
// take the shared vault's lock only around each block of database work, never across a request;
// they work on a locked vault too (only the server tables are written), and end with Closed when
// no vault is held. Turning the stored rows into the working copy is `apply_server_rows`.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "kestrava/sync/client/fan_out.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/client/service_client.hpp"
#include "kestrava/sync/engine/pass_clock.hpp"
#include "kestrava/sync/engine/pulled_rows.hpp"
#include "kestrava/sync/engine/report.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/support/parallel.hpp"

namespace kestrava::sync {

// What the pull needs of the signed-in account.
struct PullContext {
    const ServiceClient& client;
    std::string_view token;
    vault::ParallelRunner runner{};  // checks pulled entries on its threads; empty: the caller's
    PassClock clock{};               // for the waits of refused items; empty: the system clock
    // Called with each change page once it is stored, off the lock; a failure ends the pull
    // (the page stays stored). A pass applies the page's items here, so they show as they come.
    std::function<SyncResult<void>(const SyncJson& page)> after_page{};
    // Called with each change page inside the hold that stored it, once its block is written and
    // before the block's commit, so the page's own work shares that commit; a failure ends the
    // pull (the block is kept, and its pages are handed to `after_page`).
    std::function<SyncResult<void>(vault::db::OpenVault&, const SyncJson& page)> in_hold{};
    // When given, the change pages' items are also opened as they are checked, off the lock,
    // and each page's are left here as it is stored, for the apply that `in_hold` runs.
    OpenedItems* opened = nullptr;
};

// Refused items asked for again in one pass at most, by their own tries and by a listing
// together; more due at once run the full listing (once for the items no listing named yet).
inline constexpr std::size_t kMostRefetchesPerPass = 50;

// GET v1/items/{id} read as an ItemResponse.
[[nodiscard]] SyncResult<ItemJson> fetch_item(const ServiceClient& client, std::string_view token,
                                              const IdBytes& id);

// The circles of an answer: their signers' keys fetched and checked, then the cache replaced.
// True when the set of keyed circles changed.
[[nodiscard]] SyncResult<bool> sync_circles(vault::db::SharedVault& vault, const PullContext& service,
                                            const std::vector<SpaceJson>& spaces,
                                            const std::vector<GroupJson>& groups);

// One page's people written into `people`: a row only when new or one of its e-mail, name and
// avatar version differ. True when a row was written. Under the caller's hold of the lock.
[[nodiscard]] SyncResult<bool> upsert_people(vault::db::OpenVault& vault,
                                             const std::vector<PersonJson>& people);

// The change pages from the stored cursor, each page's items, removals, records, people and
// cursor written in one block under the lock and in one transaction (the cursor last; a failed
// block keeps what it wrote before the failure and the cursor of the page before, a killed one
// loses its pages). Up to 32 later pages are asked for, read and checked while one is
// stored; after the first page, a block waits a little for eight to be read, and those read by
// then whose signers, circles' signers and writers the vault knows join it (eight pages a block
// at most); each stored page is then handed to `in_hold` before the block's commit and to
// `after_page` after it, in order; a failed page or block drops the pages read after it. A 410 hands over to
// `pull_manifest`; so does the end of the pages when the circles changed, when a page named one
// item twice (an entry put in another's place hides a change that only the listing shows) or
// when `full_listing` asks for it. A listing it runs asks for at most `refused_fetches` refused
// items. The last page's spare-key state, or none.
[[nodiscard]] SyncResult<std::optional<BackupJson>> pull_changes(
    vault::db::SharedVault& vault, const PullContext& service, SyncReport& report, bool full_listing = false,
    std::size_t refused_fetches = kMostRefetchesPerPass);

// The full listing: items missing or out of date fetched (six at a time), records fetched when
// one is newer, server rows and refusals the listing no longer names dropped (the rows with their
// local copies), then the listing's cursor stored. Of the refused items it shows newer it asks
// for the first `refused_fetches`; the rest wait for their own next try. The listing's spare-key
// state, or none.
[[nodiscard]] SyncResult<std::optional<BackupJson>> pull_manifest(
    vault::db::SharedVault& vault, const PullContext& service, SyncReport& report,
    std::size_t refused_fetches = kMostRefetchesPerPass);

}  // namespace kestrava::sync
