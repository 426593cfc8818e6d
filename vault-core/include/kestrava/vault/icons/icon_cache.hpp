// The three vault jobs behind the background icon fetcher: looking for logins whose icon is
// missing or stale, saving the items that decision changed, and keeping fetched icons on the
// waiting items and sealed in the `icons` cache. Each runs under the vault's lock, which the
// caller holds for the whole call (SharedVault::with_unlocked); no network here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/support/parallel.hpp"

namespace kestrava::vault::icons {

// What a look found.
struct IconPlan {
    std::vector<Item> updates;                           // refreshed titles, then copied icons
    std::vector<std::string> sites;                      // to fetch, in order of first need
    std::map<std::string, std::vector<ItemId>> waiting;  // site -> writable items that take its icon
    // Every site the look would fetch, `sites` and those past its limit.
    std::size_t site_count = 0;
};

// How much of the vault's sites one look plans. A fetcher that takes a vault of a hundred
// thousand sites a chunk at a time asks for the first few hundred it has not tried yet, so that
// neither the look nor the fetcher ever holds every site at once.
struct IconLook {
    std::size_t max_sites = std::numeric_limits<std::size_t>::max();
    // Sites already tried: neither planned nor counted. Called on the look's own thread.
    std::function<bool(std::string_view)> tried;
};

// The vault's change counter when a writing job began and when it ended; a job that wrote
// nothing gives two equal values.
struct CounterPair {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    friend bool operator==(const CounterPair&, const CounterPair&) = default;
};

struct StoredIcons {
    std::vector<std::string> sites;  // the given icons' sites, in the given order
    CounterPair counters;
};

// Items the account may not change: owner deleted, or shared at the view (or fill) level.
[[nodiscard]] db::VaultResult<std::set<ItemId>> read_only_item_ids(db::OpenVault& vault);

// The plan at `now_ms`: the first `look.max_sites` sites not tried, in order of first need, and
// the items waiting for them. Its working memory grows with that limit, not with the vault's
// sites. The rows the item cache does not hold open on `runner` (the calling thread without one).
// Locked, Corrupted or Database from the listings or the cache probe.
[[nodiscard]] db::VaultResult<IconPlan> find_missing_icons(db::OpenVault& vault, std::int64_t now_ms,
                                                           const IconLook& look = {},
                                                           const ParallelRunner& runner = {});

// Saves the items in one transaction (queued for sync where they changed).
[[nodiscard]] db::VaultResult<CounterPair> save_icon_updates(db::OpenVault& vault,
                                                             std::span<const Item> items);

// Puts each icon on the live writable items of `ids` that it belongs to and whose own icon is
// missing, for another site or older; then seals every icon into the cache in one transaction.
// Trashed or vanished ids are skipped. Items saved before a failed cache write stay saved.
[[nodiscard]] db::VaultResult<StoredIcons> store_site_icons(db::OpenVault& vault,
                                                            std::span<const SiteIcon> icons,
                                                            std::span<const ItemId> ids);

}  // namespace kestrava::vault::icons
