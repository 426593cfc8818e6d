// Building the listing, keeping it until the vault's row-change count moves, and updating just
// the items a publication of the vault names as written.
#include "listing.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>

#include "dispatch_support.hpp"
#include "kestrava/bridge/item_values.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::bridge {
namespace {

// The tables besides `items` whose rows the listing never reads: a write to them changes no
// listed item. A write anywhere else (the site icons every summary may show, the account row
// with the keys, a table added later) reads the whole listing again.
constexpr std::string_view kTablesTheListingIgnores[] = {
    "server_items", "records",    "server_circles", "destinations", "server_records",     "pending",
    "conflicts",    "sync_state", "contacts",       "people",       "backup_invitations", "refused_items",
};

bool only_items_written(const vault::db::VaultChanges& changes) {
    return std::all_of(changes.tables.begin(), changes.tables.end(), [](const std::string& table) {
        return table == "items" ||
               std::find(std::begin(kTablesTheListingIgnores), std::end(kTablesTheListingIgnores), table) !=
                   std::end(kTablesTheListingIgnores);
    });
}

}  // namespace

class ListingCache {
  public:
    // What the cache holds for the vault as it is now.
    struct Found {
        // None: read everything.
        std::shared_ptr<const detail::Listing> listing;
        // Whether `listing` is current; else it is from before writes of `written` alone.
        bool current = false;
        std::set<vault::ItemId> written;
        // How often the cache was cleared before this look.
        std::uint64_t clears = 0;
    };

    // Called under the vault's lock, so no row is written meanwhile.
    Found find(const vault::db::SharedVault* shared, const vault::db::OpenVault& vault) {
        std::lock_guard guard(lock_);
        Found none;
        none.clears = clears_;
        if (!listing_ || !vault.changes || notifier_.lock() != vault.changes || shared_ != shared ||
            state_ != vault.state.get())
            return none;
        const std::uint64_t now = vault.changes->count();
        if (now == count_) return {listing_, true, {}, clears_};
        // Every write since the listing was made must have been named.
        if (unknown_ || covered_ != now) return none;
        return {listing_, false, written_, clears_};
    }
    // `clears` is what find gave: a listing made while the vault locked (cleared meanwhile) or
    // from a locked vault is not kept.
    void keep(const vault::db::SharedVault* shared, const vault::db::OpenVault& vault,
              std::shared_ptr<const detail::Listing> listing, bool updated, std::uint64_t clears) {
        std::lock_guard guard(lock_);
        ++(updated ? reads_.changed_items : reads_.full);
        if (clears != clears_ || !vault.is_unlocked()) return;
        notifier_ = vault.changes;
        shared_ = shared;
        state_ = vault.state.get();
        count_ = vault.changes ? vault.changes->count() : 0;
        listing_ = std::move(listing);
        forget_writes();
    }
    void note(const vault::db::SharedVault* shared, std::uint64_t from, std::uint64_t to,
              const vault::db::VaultChanges* changes) {
        std::lock_guard guard(lock_);
        if (!listing_ || shared != shared_ || to <= covered_) return;
        // A publication may start before the listing was made: it then names more than needed,
        // which reads a few items again for nothing. One that starts later leaves a gap.
        if (from > covered_ || changes == nullptr || changes->all || !only_items_written(*changes)) {
            unknown_ = true;
        } else {
            written_.insert(changes->items.begin(), changes->items.end());
            if (written_.size() > kListingItemsReadAgain) unknown_ = true;
        }
        if (unknown_) written_.clear();
        covered_ = to;
    }
    // The listing goes (and is wiped once no request in flight holds it any more).
    void clear() {
        std::lock_guard guard(lock_);
        ++clears_;
        notifier_.reset();
        shared_ = nullptr;
        state_ = nullptr;
        listing_.reset();
        forget_writes();
    }
    ListingReads reads() const {
        std::lock_guard guard(lock_);
        return reads_;
    }

  private:
    void forget_writes() {
        covered_ = count_;
        written_.clear();
        unknown_ = false;
    }

    mutable std::mutex lock_;
    // What the listing was made from: the vault, its unlocked state (so a key change reads
    // everything again) and its change count then.
    std::weak_ptr<vault::db::ChangeNotifier> notifier_;
    const vault::db::SharedVault* shared_ = nullptr;
    const void* state_ = nullptr;
    std::uint64_t count_ = 0;
    std::shared_ptr<const detail::Listing> listing_;
    // Every write after count_ up to covered_ wrote only `written_`'s items, unless unknown_.
    std::uint64_t covered_ = 0;
    std::set<vault::ItemId> written_;
    bool unknown_ = false;
    std::uint64_t clears_ = 0;
    ListingReads reads_;
};

std::shared_ptr<ListingCache> make_listing_cache() {
    return std::make_shared<ListingCache>();
}
void clear_listing_cache(ListingCache& cache) {
    cache.clear();
}
void note_vault_changes(ListingCache& cache, const vault::db::SharedVault& vault, std::uint64_t from,
                        std::uint64_t to, const vault::db::VaultChanges* changes) {
    cache.note(&vault, from, to, changes);
}
ListingReads listing_reads(const ListingCache& cache) {
    return cache.reads();
}

namespace detail {

ListedItem::~ListedItem() {
    vault::wipe_text(lowered_title);
    vault::wipe_text(folded);
    for (auto& [provider, account] : sign_ins) {
        vault::wipe_text(provider);
        vault::wipe_text(account);
    }
}

namespace {

std::shared_ptr<const ListedItem> listed(const vault::Item& item, const SiteIcons& icons,
                                         const DispatchContext& context) {
    auto made = std::make_shared<ListedItem>();
    ListedItem& out = *made;
    out.id = item.id;
    out.kind = vault::content_kind(item.content);
    out.archived = item.archived_at.has_value();
    const auto* login = std::get_if<vault::Login>(&item.content);
    // Each website is parsed once: its stored site for matching pages, the first one's host
    // for the icon.
    std::optional<std::string> first_host;
    if (login) {
        bool first = true;
        for (const auto& url : login->urls) {
            auto site = vault::read_stored_site(url.view());
            if (first && !vault::trim_white_space(url.view()).empty()) {
                first = false;
                if (site) first_host = vault::first_site_host_of(site->url);
            }
            if (site) out.sites.push_back(std::move(*site));
        }
    }
    out.summary = build_item_summary(item, icons, first_host);
    if (first_host) vault::wipe_text(*first_host);
    out.lowered_title = unicode_lower(out.summary.title);
    vault::SecretString text(out.summary.title);
    for (const std::string_view part : {std::string_view(" "), std::string_view(out.summary.subtitle)})
        text += part;
    for (const auto& tag : out.summary.tags) (text += " ") += tag;
    for (const auto& url : out.summary.urls) (text += " ") += url;
    out.folded = context.fold ? context.fold(text.view()) : std::string(text.view());
    if (login) {
        out.has_totp = login->totp.has_value();
        for (const auto& method : login->sign_ins)
            out.sign_ins.emplace_back(std::string(method.provider.view()),
                                      std::string(method.account.view()));
    }
    return made;
}

// Adds the item in vault order.
void add(Listing& listing, const vault::Item& item, const SiteIcons& icons, const DispatchContext& context) {
    if (!listed_kind(vault::content_kind(item.content))) {
        listing.live.emplace_back(item.id, Listing::kNotListed);
        return;
    }
    listing.live.emplace_back(item.id, listing.items.size());
    listing.items.push_back(listed(item, icons, context));
}

void sort_by_title(Listing& listing) {
    listing.by_title.resize(listing.items.size());
    for (std::size_t i = 0; i < listing.by_title.size(); ++i) listing.by_title[i] = i;
    std::stable_sort(listing.by_title.begin(), listing.by_title.end(), [&](std::size_t a, std::size_t b) {
        return listing.items[a]->lowered_title < listing.items[b]->lowered_title;
    });
}

std::expected<std::shared_ptr<Listing>, BridgeFailure> read_listing(const DispatchContext& context,
                                                                    vault::db::OpenVault& vault) {
    auto items = vault::db::list_items(vault, vault::db::ItemFilter::Live);
    if (!items) return std::unexpected(bridge_failure_of(items.error()));
    auto icons = site_icons_of(vault);
    if (!icons) return std::unexpected(icons.error());
    auto listing = std::make_shared<Listing>();
    listing->items.reserve(items->size());
    listing->live.reserve(items->size());
    for (const auto& item : *items) add(*listing, item, *icons, context);
    sort_by_title(*listing);
    return listing;
}

// `old` with the items in `written` read again, in the vault's order as it is now; none when
// anything does not fit (a failure to read, an unwritten item gone or moved), and the whole
// listing is then read again, so its answer (also a failure) is the one given.
std::shared_ptr<Listing> update_listing(const DispatchContext& context, vault::db::OpenVault& vault,
                                        const Listing& old, const std::set<vault::ItemId>& written) {
    auto ids = vault::db::list_item_ids(vault, vault::db::ItemFilter::Live);
    if (!ids) return nullptr;
    std::optional<SiteIcons> icons;
    auto listing = std::make_shared<Listing>();
    listing->items.reserve(old.items.size() + written.size());
    listing->live.reserve(ids->size());
    std::size_t next_old = 0;
    const auto skip_written = [&] {
        while (next_old < old.live.size() && written.contains(old.live[next_old].first)) ++next_old;
    };
    for (const vault::ItemId& id : *ids) {
        if (written.contains(id)) {
            auto item = vault::db::read_live_item(vault, id);
            if (!item) return nullptr;
            if (!icons) {
                auto read = vault::db::list_site_icons(vault);
                if (!read) return nullptr;
                icons = std::move(*read);
            }
            add(*listing, *item, *icons, context);
            continue;
        }
        skip_written();
        if (next_old == old.live.size() || old.live[next_old].first != id) return nullptr;
        const std::size_t at = old.live[next_old++].second;
        if (at == Listing::kNotListed) {
            listing->live.emplace_back(id, Listing::kNotListed);
        } else {
            listing->live.emplace_back(id, listing->items.size());
            listing->items.push_back(old.items[at]);
        }
    }
    skip_written();
    if (next_old != old.live.size()) return nullptr;
    sort_by_title(*listing);
    return listing;
}

}  // namespace

std::expected<std::shared_ptr<const Listing>, BridgeFailure> listing_of(const DispatchContext& context,
                                                                        vault::db::OpenVault& vault) {
    ListingCache::Found found;
    if (context.listing) found = context.listing->find(context.vault.get(), vault);
    if (found.listing && found.current) return found.listing;
    if (found.listing) {
        if (auto updated = update_listing(context, vault, *found.listing, found.written)) {
            context.listing->keep(context.vault.get(), vault, updated, true, found.clears);
            return updated;
        }
    }
    auto listing = read_listing(context, vault);
    if (!listing) return std::unexpected(listing.error());
    if (context.listing) context.listing->keep(context.vault.get(), vault, *listing, false, found.clears);
    return *std::move(listing);
}

std::vector<const ListedItem*> listed_page_logins(const Listing& listing, const vault::Url& page) {
    struct Found {
        bool exact;
        const ListedItem* item;
    };
    const auto page_domain = vault::registrable_domain(page);
    std::vector<Found> found;
    for (const auto& listed : listing.items) {
        const ListedItem& item = *listed;
        if (item.kind != vault::ItemContentKind::Login || item.archived) continue;
        std::optional<bool> best;
        for (const auto& site : item.sites) {
            const auto match = vault::match_stored_site(site, page, page_domain);
            if (match && (!best || *match)) best = match;
            if (best && *best) break;
        }
        if (best) found.push_back({*best, &item});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.exact != b.exact) return a.exact;
        return a.item->lowered_title < b.item->lowered_title;
    });
    std::vector<const ListedItem*> out;
    out.reserve(found.size());
    for (const auto& f : found) out.push_back(f.item);
    return out;
}

}  // namespace detail
}  // namespace kestrava::bridge
