// Building the listing and keeping it until the vault's row-change count moves.
#include "listing.hpp"

#include <algorithm>
#include <mutex>

#include "dispatch_support.hpp"
#include "kestrava/bridge/item_values.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/titles.hpp"

namespace kestrava::bridge {

class ListingCache {
  public:
    // The listing built for this vault at its current change count; none after a change.
    std::shared_ptr<const detail::Listing> find(const vault::db::OpenVault& vault) {
        std::lock_guard guard(lock_);
        if (!listing_ || !vault.changes || notifier_.lock() != vault.changes ||
            count_ != vault.changes->count())
            return nullptr;
        return listing_;
    }
    void keep(const vault::db::OpenVault& vault, std::shared_ptr<const detail::Listing> listing) {
        std::lock_guard guard(lock_);
        notifier_ = vault.changes;
        count_ = vault.changes ? vault.changes->count() : 0;
        listing_ = std::move(listing);
    }
    void clear() {
        std::lock_guard guard(lock_);
        notifier_.reset();
        listing_.reset();
    }

  private:
    std::mutex lock_;
    std::weak_ptr<vault::db::ChangeNotifier> notifier_;
    std::uint64_t count_ = 0;
    std::shared_ptr<const detail::Listing> listing_;
};

std::shared_ptr<ListingCache> make_listing_cache() {
    return std::make_shared<ListingCache>();
}
void clear_listing_cache(ListingCache& cache) {
    cache.clear();
}

namespace detail {
namespace {

ListedItem listed(const vault::Item& item, const SiteIcons& icons, const DispatchContext& context) {
    ListedItem out;
    out.id = item.id;
    out.kind = vault::content_kind(item.content);
    out.archived = item.archived_at.has_value();
    out.summary = build_item_summary(item, icons);
    out.lowered_title = unicode_lower(out.summary.title);
    std::string text = out.summary.title + " " + out.summary.subtitle;
    for (const auto& tag : out.summary.tags) text += " " + tag;
    for (const auto& url : out.summary.urls) text += " " + url;
    out.folded = context.fold ? context.fold(text) : text;
    if (const auto* login = std::get_if<vault::Login>(&item.content)) {
        for (const auto& url : login->urls) {
            if (auto site = vault::read_stored_site(url.view())) out.sites.push_back(std::move(*site));
        }
        out.has_totp = login->totp.has_value();
        for (const auto& method : login->sign_ins)
            out.sign_ins.emplace_back(std::string(method.provider.view()),
                                      std::string(method.account.view()));
    }
    return out;
}

}  // namespace

std::expected<std::shared_ptr<const Listing>, BridgeFailure> listing_of(const DispatchContext& context,
                                                                        vault::db::OpenVault& vault) {
    if (context.listing) {
        if (auto kept = context.listing->find(vault)) return kept;
    }
    auto items = vault::db::list_items(vault, vault::db::ItemFilter::Live);
    if (!items) return std::unexpected(bridge_failure_of(items.error()));
    auto icons = site_icons_of(vault);
    if (!icons) return std::unexpected(icons.error());
    auto listing = std::make_shared<Listing>();
    listing->items.reserve(items->size());
    for (const auto& item : *items) {
        if (listed_kind(vault::content_kind(item.content)))
            listing->items.push_back(listed(item, *icons, context));
    }
    listing->by_title.resize(listing->items.size());
    for (std::size_t i = 0; i < listing->by_title.size(); ++i) listing->by_title[i] = i;
    std::stable_sort(listing->by_title.begin(), listing->by_title.end(), [&](std::size_t a, std::size_t b) {
        return listing->items[a].lowered_title < listing->items[b].lowered_title;
    });
    if (context.listing) context.listing->keep(vault, listing);
    return listing;
}

std::vector<const ListedItem*> listed_page_logins(const Listing& listing, const vault::Url& page) {
    struct Found {
        bool exact;
        const ListedItem* item;
    };
    const auto page_domain = vault::registrable_domain(page);
    std::vector<Found> found;
    for (const auto& item : listing.items) {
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
