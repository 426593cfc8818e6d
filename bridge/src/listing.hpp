// The vault's items as the extension's lists read them: each live item of a listed kind with
// its summary, its search text and its websites read for matching, made once per change of
// an item and kept in the application's ListingCache. Holds no password, code or key (those
// stay in the vault), but titles, user names and sites, wiped when dropped. Internal to the
// bridge library.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrava/bridge/dispatch.hpp"
#include "kestrava/vault/item/site_match.hpp"

namespace kestrava::bridge::detail {

struct ListedItem {
    vault::ItemId id;
    vault::ItemContentKind kind = vault::ItemContentKind::Login;
    bool archived = false;
    ItemSummary summary;
    std::string lowered_title;
    // Title, subtitle, tags and websites, folded as the context folds.
    std::string folded;
    // A login's websites as read for matching (the unreadable left out), whether it has
    // one-time-code settings, and its sign-in methods (provider, account).
    std::vector<vault::StoredSite> sites;
    bool has_totp = false;
    std::vector<std::pair<std::string, std::string>> sign_ins;

    ListedItem() = default;
    ListedItem(const ListedItem&) = delete;
    ListedItem& operator=(const ListedItem&) = delete;
    // The vault's texts it holds are wiped when the last listing that shares it goes.
    ~ListedItem();
};

struct Listing {
    // In vault order. Shared with the listing a later update makes, so an unchanged item is
    // made once.
    std::vector<std::shared_ptr<const ListedItem>> items;
    // Positions in `items` by lowered title, ties in vault order.
    std::vector<std::size_t> by_title;
    // Every live item in vault order with its position in `items` (kNotListed for the kinds
    // the extension is not shown): what an update checks the vault's order against.
    static constexpr std::size_t kNotListed = static_cast<std::size_t>(-1);
    std::vector<std::pair<vault::ItemId, std::size_t>> live;
};

// The listing of the vault now: the cached one while the vault has not changed since it was
// built, else one with the changed items read again when the cache knows them all, else a new
// one (kept for the next request when the context has a cache).
[[nodiscard]] std::expected<std::shared_ptr<const Listing>, BridgeFailure> listing_of(
    const DispatchContext& context, vault::db::OpenVault& vault);

// The non-archived logins with a website matching the page: exact host matches first, then by
// lowered title, ties in vault order.
[[nodiscard]] std::vector<const ListedItem*> listed_page_logins(const Listing& listing,
                                                                const vault::Url& page);

}  // namespace kestrava::bridge::detail
