// The icon fetcher's vault jobs: the look, the save of its changes and the store of fetched icons.
#include "kestrava/vault/icons/icon_cache.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "../db/row_helpers.hpp"
#include "../support/unicode_case.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/icons/site_icon_rules.hpp"

namespace kestrava::vault::icons {

using db::fail;
using db::OpenVault;
using db::VaultErrorKind;
using db::VaultResult;

namespace {

std::unexpected<db::VaultError> pass(const db::VaultError& e) {
    return std::unexpected(e);
}

struct Need {
    const Item* item;
    std::string host;
    SecretString sort_key;
    // The host is a site of the vault.
    ~Need() { wipe_text(host); }
};

// Empties the sites with a current icon, each wiped.
struct KnownSites {
    std::map<std::string, const SiteIcon*> by_site;
    ~KnownSites() {
        while (!by_site.empty()) {
            auto node = by_site.extract(by_site.begin());
            wipe_text(node.key());
        }
    }
};

// Whether the cache already holds a row for `host`.
VaultResult<bool> cache_has_site(OpenVault& vault, const std::string& host) {
    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    const db::IconRowId id = db::site_icon_row_id(vault.state->local_cache_key, host);
    auto stmt = vault.connection.cached("SELECT 1 FROM icons WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    KV_BIND(stmt->bind_blob(1, id));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    return *row;
}

// Whether `offered` should replace the item's own icon: none yet, another site's, or older.
bool offer_icon(const Item& item, const SiteIcon& offered) {
    if (!item.site_icon) return true;
    const SiteIcon& own = *item.site_icon;
    if (own.site != offered.site) return true;
    if (!offered.fetched_at) return false;
    return !own.fetched_at || *own.fetched_at < *offered.fetched_at;
}

}  // namespace

VaultResult<std::set<ItemId>> read_only_item_ids(OpenVault& vault) {
    auto rows = db::list_server_items(vault);
    if (!rows) return pass(rows.error());
    std::set<ItemId> out;
    for (const auto& row : *rows) {
        if (row.owner_deleted || row.level == ShareLevel::View) out.insert(row.id);
    }
    return out;
}

VaultResult<IconPlan> find_missing_icons(OpenVault& vault, std::int64_t now_ms) {
    // The cache's own entries, lent: nothing is copied but the items that change.
    auto entries = db::list_shared_items(vault, db::ItemFilter::Live);
    if (!entries) return pass(entries.error());

    KnownSites known_sites;
    auto& known = known_sites.by_site;
    std::vector<Need> needs;
    std::vector<Item> refreshes;
    for (const auto& entry : *entries) {
        const Item& item = entry->item;
        auto host = item_host(item);
        if (!host) continue;
        if (icon_is_current(item, *host, now_ms)) {
            const SiteIcon& icon = *item.site_icon;
            auto [it, inserted] = known.try_emplace(icon.site, &icon);
            if (!inserted && it->second->fetched_at < icon.fetched_at) it->second = &icon;
            if (auto renamed = refreshed_title(item)) refreshes.push_back(std::move(*renamed));
            continue;
        }
        needs.push_back({&item, std::move(*host), detail::unicode_lower(item.title.view())});
    }
    std::stable_sort(needs.begin(), needs.end(),
                     [](const Need& a, const Need& b) { return a.sort_key.view() < b.sort_key.view(); });
    // The server rows say only which of these items are read-only: with none, a pull that has
    // stored rows but applied no item yet costs no read of them.
    if (refreshes.empty() && needs.empty()) return IconPlan{};

    auto read_only = read_only_item_ids(vault);
    if (!read_only) return pass(read_only.error());

    IconPlan plan;
    for (auto& item : refreshes) {
        if (!read_only->contains(item.id)) plan.updates.push_back(std::move(item));
    }
    // Sites in the order of first need, each once: a set beside the list, since a vault may name
    // a hundred thousand sites and the look holds the vault's lock while it runs.
    std::unordered_set<std::string_view> added;
    auto add_site = [&plan, &added](const std::string& host) {
        if (added.insert(host).second) plan.sites.push_back(host);
    };
    for (const Need& need : needs) {
        const auto hit = known.find(need.host);
        if (read_only->contains(need.item->id)) {
            if (hit != known.end()) continue;
            auto cached = cache_has_site(vault, need.host);
            if (!cached) return pass(cached.error());
            if (!*cached) add_site(need.host);
            continue;
        }
        if (hit != known.end()) {
            if (auto changed = apply_site_icon(*need.item, *hit->second))
                plan.updates.push_back(std::move(*changed));
            continue;
        }
        plan.waiting[need.host].push_back(need.item->id);
        add_site(need.host);
    }
    return plan;
}

VaultResult<CounterPair> save_icon_updates(OpenVault& vault, std::span<const Item> items) {
    CounterPair pair;
    pair.before = vault.changes->count();
    if (auto saved = db::save_items(vault, items, std::nullopt); !saved) return pass(saved.error());
    pair.after = vault.changes->count();
    return pair;
}

VaultResult<StoredIcons> store_site_icons(OpenVault& vault, std::span<const SiteIcon> icons,
                                          std::span<const ItemId> ids) {
    StoredIcons out;
    out.counters.before = vault.changes->count();

    std::vector<Item> live;
    for (const ItemId& id : ids) {
        auto trashed = db::read_trashed_at(vault, id);
        if (!trashed) return pass(trashed.error());
        if (*trashed) continue;
        auto item = db::read_item(vault, id);
        if (!item) {
            if (item.error().kind() == VaultErrorKind::ItemNotFound) continue;
            return pass(item.error());
        }
        live.push_back(std::move(*item));
    }
    std::map<std::string, const SiteIcon*> by_site;
    for (const SiteIcon& icon : icons) by_site.insert_or_assign(icon.site, &icon);

    auto read_only = read_only_item_ids(vault);
    if (!read_only) return pass(read_only.error());

    std::vector<Item> changed;
    for (const Item& item : live) {
        if (read_only->contains(item.id)) continue;
        const auto host = item_host(item);
        if (!host) continue;
        const auto hit = by_site.find(*host);
        if (hit == by_site.end() || !offer_icon(item, *hit->second)) continue;
        if (auto updated = apply_site_icon(item, *hit->second)) changed.push_back(std::move(*updated));
    }
    if (!changed.empty()) {
        if (auto saved = db::save_items(vault, changed, std::nullopt); !saved) return pass(saved.error());
    }

    if (!vault.is_unlocked()) return fail(VaultErrorKind::Locked);
    {
        auto tx = db::Transaction::begin(vault.connection);
        if (!tx) return fail(tx.error());
        for (const SiteIcon& icon : icons) {
            if (auto r = db::write_site_icon_row(vault, icon); !r) return pass(r.error());
        }
        if (auto r = tx->commit(); !r) return fail(r.error());
    }
    for (const SiteIcon& icon : icons) out.sites.push_back(icon.site);
    out.counters.after = vault.changes->count();
    return out;
}

}  // namespace kestrava::vault::icons
