// The icon fetcher's vault jobs: the look, the save of its changes and the store of fetched icons.
#include "kestrava/vault/icons/icon_cache.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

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

// An item's host, wiped when it goes: it is a site of the vault.
struct HostOf {
    std::optional<std::string> text;
    explicit HostOf(const Item& item) : text(item_host(item)) {}
    HostOf(const HostOf&) = delete;
    HostOf& operator=(const HostOf&) = delete;
    ~HostOf() {
        if (text) wipe_text(*text);
    }
};

// A need's place in the fetch order: its title lower-cased, then its place in the listing.
struct Rank {
    SecretString key;
    std::size_t pos = 0;
};

struct RankLess {
    bool operator()(const Rank& a, const Rank& b) const {
        const int by_key = a.key.view().compare(b.key.view());
        return by_key < 0 || (by_key == 0 && a.pos < b.pos);
    }
};

// The first `limit` sites in order of first need, kept while the needs go by: each site at the
// rank of its best need so far, the last one dropped when a better one comes. A look over a
// hundred thousand sites thus holds only the chunk it plans.
class FirstSites {
  public:
    explicit FirstSites(std::size_t limit) : limit_(limit) {}
    FirstSites(const FirstSites&) = delete;
    FirstSites& operator=(const FirstSites&) = delete;
    ~FirstSites() {
        index_.clear();
        for (auto& entry : ranked_) wipe_text(entry.second);
    }

    void offer(const std::string& host, Rank rank) {
        if (limit_ == 0) return;
        const RankLess less;
        if (auto at = index_.find(host); at != index_.end()) {
            if (!less(rank, at->second->first)) return;
            auto node = ranked_.extract(at->second);  // the host's text stays where it is
            node.key() = std::move(rank);
            at->second = ranked_.insert(std::move(node)).position;
            return;
        }
        if (ranked_.size() >= limit_) {
            const auto last = std::prev(ranked_.end());
            if (!less(rank, last->first)) return;
            index_.erase(last->second);
            wipe_text(last->second);
            ranked_.erase(last);
        }
        const auto it = ranked_.emplace(std::move(rank), host).first;
        index_.emplace(it->second, it);
    }

    // The sites in order; the keeper is empty afterwards.
    std::vector<std::string> take() {
        index_.clear();
        std::vector<std::string> out;
        out.reserve(ranked_.size());
        for (auto& entry : ranked_) {
            out.push_back(entry.second);
            wipe_text(entry.second);
        }
        ranked_.clear();
        return out;
    }

  private:
    using Ranked = std::map<Rank, std::string, RankLess>;
    std::size_t limit_;
    Ranked ranked_;
    std::unordered_map<std::string_view, Ranked::iterator> index_;  // views of ranked_'s hosts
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

VaultResult<IconPlan> find_missing_icons(OpenVault& vault, std::int64_t now_ms, const IconLook& look,
                                         const ParallelRunner& runner) {
    // The cache's own entries, lent: nothing is copied but the items that change. The look walks
    // them twice, and keeps no text per item: the vault may name a hundred thousand sites, and
    // the fetcher asks for them a chunk at a time.
    auto entries = db::list_shared_items(vault, db::ItemFilter::Live, runner);
    if (!entries) return pass(entries.error());

    // Sites some login carries a current icon for, and the titles those icons refresh.
    KnownSites known_sites;
    auto& known = known_sites.by_site;
    std::vector<Item> refreshes;
    for (const auto& entry : *entries) {
        const Item& item = entry->item;
        if (!item.site_icon) continue;
        HostOf host(item);
        if (!host.text || !icon_is_current(item, *host.text, now_ms)) continue;
        const SiteIcon& icon = *item.site_icon;
        auto [it, inserted] = known.try_emplace(icon.site, &icon);
        if (!inserted && it->second->fetched_at < icon.fetched_at) it->second = &icon;
        if (auto renamed = refreshed_title(item)) refreshes.push_back(std::move(*renamed));
    }

    // The server rows say only which items are read-only: with no need and no refresh, a pull
    // that has stored rows but applied no item yet costs no read of them.
    std::optional<std::set<ItemId>> read_only;
    auto read_only_known = [&]() -> std::optional<db::VaultError> {
        if (read_only) return std::nullopt;
        auto ids = read_only_item_ids(vault);
        if (!ids) return ids.error();
        read_only = std::move(*ids);
        return std::nullopt;
    };
    IconPlan plan;
    if (!refreshes.empty()) {
        if (auto e = read_only_known()) return pass(*e);
        for (auto& item : refreshes) {
            if (!read_only->contains(item.id)) plan.updates.push_back(std::move(item));
        }
    }

    // The needs: copies of known icons, and the first sites to fetch. Every site to fetch is
    // counted by a hash of its text, so the count costs eight bytes a site and no text; the
    // hashes of the writable needs, by place in the listing, spare the last walk working out
    // every login's host again.
    struct Copy {
        Rank rank;
        const Item* item;
        const SiteIcon* icon;
    };
    std::vector<Copy> copies;
    FirstSites first(look.max_sites);
    std::vector<std::uint64_t> counted;
    std::vector<std::uint64_t> waiting_hash;  // by place in the listing; 0 for no writable need
    std::size_t pos = 0;
    for (const auto& entry : *entries) {
        const Item& item = entry->item;
        const std::size_t at = pos++;
        HostOf host(item);
        if (!host.text || icon_is_current(item, *host.text, now_ms)) continue;
        if (auto e = read_only_known()) return pass(*e);
        const bool writable = !read_only->contains(item.id);
        if (const auto hit = known.find(*host.text); hit != known.end()) {
            if (writable)
                copies.push_back({{detail::unicode_lower(item.title.view()), at}, &item, hit->second});
            continue;
        }
        if (look.tried && look.tried(*host.text)) continue;
        if (!writable) {
            auto cached = cache_has_site(vault, *host.text);
            if (!cached) return pass(cached.error());
            if (*cached) continue;
        }
        const std::uint64_t hash = std::hash<std::string_view>{}(*host.text) | 1;
        counted.push_back(hash);
        if (writable) {
            if (waiting_hash.empty()) waiting_hash.resize(entries->size());
            waiting_hash[at] = hash;
        }
        first.offer(*host.text, {detail::unicode_lower(item.title.view()), at});
    }
    const RankLess less;
    std::stable_sort(copies.begin(), copies.end(),
                     [&less](const Copy& a, const Copy& b) { return less(a.rank, b.rank); });
    for (const Copy& copy : copies) {
        if (auto changed = apply_site_icon(*copy.item, *copy.icon))
            plan.updates.push_back(std::move(*changed));
    }
    std::sort(counted.begin(), counted.end());
    plan.site_count = std::size_t(std::unique(counted.begin(), counted.end()) - counted.begin());
    plan.sites = first.take();
    if (plan.sites.empty()) return plan;

    // The writable items waiting for the planned sites, each site's in order of need.
    struct Waiter {
        Rank rank;
        ItemId id;
    };
    std::map<std::string_view, std::vector<Waiter>> waiters;  // views of plan.sites
    std::vector<std::uint64_t> planned;
    for (const std::string& site : plan.sites) {
        waiters.try_emplace(site);
        planned.push_back(std::hash<std::string_view>{}(site) | 1);
    }
    std::sort(planned.begin(), planned.end());
    for (std::size_t at = 0; at < waiting_hash.size(); ++at) {
        if (waiting_hash[at] == 0 || !std::binary_search(planned.begin(), planned.end(), waiting_hash[at]))
            continue;
        const Item& item = (*entries)[at]->item;
        HostOf host(item);  // the hash may have met another site's
        const auto w = host.text ? waiters.find(*host.text) : waiters.end();
        if (w == waiters.end()) continue;
        w->second.push_back({{detail::unicode_lower(item.title.view()), at}, item.id});
    }
    for (auto& [site, list] : waiters) {
        if (list.empty()) continue;  // only read-only items: the cache row alone takes its icon
        std::sort(list.begin(), list.end(),
                  [&less](const Waiter& a, const Waiter& b) { return less(a.rank, b.rank); });
        auto& ids = plan.waiting[std::string(site)];
        ids.reserve(list.size());
        for (const Waiter& waiter : list) ids.push_back(waiter.id);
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
