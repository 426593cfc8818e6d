// The vault lookups the extension's requests share: live items, one item, the logins of a
// page, the item usable on a page, whether an item may be changed, and a new item's space.
#include <algorithm>
#include <cstdio>

#include "dispatch_support.hpp"
#include "kestrava/bridge/item_values.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/sync/spaces/destinations.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/site_match.hpp"
#include "kestrava/vault/item/titles.hpp"

namespace kestrava::bridge::detail {

using vault::db::OpenVault;
using vault::db::VaultResult;

// The work runs inside with_unlocked, so it must not keep the OpenVault reference after it
// returns. An absent vault and a locked one get the same refusal; other vault errors are mapped by
// bridge_failure_of.
DispatchOutcome with_vault(const DispatchContext& context,
                           const std::function<DispatchOutcome(OpenVault&)>& work) {
    if (!context.vault) return refuse(no_vault(context));
    // The lambda wraps the outcome as a successful VaultResult, so a refusal made by the work
    // itself passes through unchanged and only errors of the vault reach the branch below.
    auto done =
        context.vault->with_unlocked([&](OpenVault& v) -> VaultResult<DispatchOutcome> { return work(v); });
    if (!done) {
        if (done.error() == vault::VaultError::Locked) return refuse(no_vault(context));
        return refuse(bridge_failure_of(done.error()));
    }
    return std::move(*done);
}

// Both read_bridge_item and list_bridge_items filter through this, so an account or Wi-Fi item
// looks absent to their callers.
bool listed_kind(vault::ItemContentKind kind) {
    return kind != vault::ItemContentKind::Account && kind != vault::ItemContentKind::Wifi;
}

// An empty optional means there is no such item for the bridge: a malformed id, a trashed or
// missing item, or an unlisted kind. The error side is kept for failures of the vault. Archived
// items are still returned, so a caller that must not offer them checks archived_at, as
// item_for_page does.
VaultResult<std::optional<vault::Item>> read_bridge_item(OpenVault& vault, std::string_view text) {
    const auto id = vault::parse_item_id(text);
    if (!id) return std::nullopt;
    auto trashed = vault::db::read_trashed_at(vault, *id);
    if (!trashed) return std::unexpected(trashed.error());
    if (*trashed) return std::nullopt;
    auto item = vault::db::read_item(vault, *id);
    if (!item) {
        if (item.error() == vault::VaultError::ItemNotFound) return std::nullopt;
        return std::unexpected(item.error());
    }
    if (!listed_kind(vault::content_kind(item->content))) return std::nullopt;
    return std::optional<vault::Item>(std::move(*item));
}

std::expected<std::vector<vault::Item>, BridgeFailure> list_bridge_items(OpenVault& vault) {
    auto items = vault::db::list_items(vault, vault::db::ItemFilter::Live);
    if (!items) return std::unexpected(bridge_failure_of(items.error()));
    std::vector<vault::Item> live;
    live.reserve(items->size());
    for (auto& item : *items) {
        if (item.archived_at || !listed_kind(vault::content_kind(item.content))) continue;
        live.push_back(std::move(item));
    }
    return live;
}

// The result points into items, which must outlive it and must not be resized or moved meanwhile.
// Exact matches come first, then lowercased titles in order: an exact "Zeta" precedes an inexact
// "alpha".
std::vector<const vault::Item*> page_logins(const std::vector<vault::Item>& items, const vault::Url& page) {
    struct Found {
        bool exact;
        std::string lowered;
        const vault::Item* item;
    };
    const auto page_domain = vault::registrable_domain(page);
    std::vector<Found> found;
    for (const auto& item : items) {
        const auto* login = std::get_if<vault::Login>(&item.content);
        if (!login) continue;
        std::optional<bool> best;
        for (const auto& url : login->urls) {
            const auto site = vault::read_stored_site(url.view());
            if (!site) continue;
            const auto match = vault::match_stored_site(*site, page, page_domain);
            // The best match only improves over a login's addresses: empty, then false for an
            // inexact match, then true for an exact one. Results of none, false, true end as
            // exact, and the loop stops there because nothing can beat it.
            if (match && (!best || *match)) best = match;
            if (best && *best) break;
        }
        if (!best) continue;
        // The lowercased title is stored so that sorting does not rebuild it for each comparison.
        found.push_back({*best, unicode_lower(vault::display_title(item).view()), &item});
    }
    // The stable sort leaves logins with equal rank and title in the order they had in items.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.exact != b.exact) return a.exact;
        return a.lowered < b.lowered;
    });
    std::vector<const vault::Item*> out;
    out.reserve(found.size());
    for (const auto& f : found) out.push_back(f.item);
    return out;
}

// An unknown, archived or unsuitable item and an unreadable page address all answer not_found, so
// the caller cannot tell these cases apart. Only a failing vault read gives another error.
std::expected<vault::Item, BridgeFailure> item_for_page(OpenVault& vault, std::string_view id,
                                                        std::string_view page) {
    auto read = read_bridge_item(vault, id);
    if (!read) return std::unexpected(bridge_failure_of(read.error()));
    if (!*read || (*read)->archived_at) return std::unexpected(failure(FailureCode::not_found));
    vault::Item item = std::move(**read);
    const auto url = vault::parse_url(page);
    if (!url) return std::unexpected(failure(FailureCode::not_found));
    // A login needs one stored address that matches the page. Cards and identities are not tied to
    // a site here, so a secure origin is enough for them. Other kinds fall through to not_found.
    if (const auto* login = std::get_if<vault::Login>(&item.content)) {
        const bool matches =
            std::any_of(login->urls.begin(), login->urls.end(), [&](const vault::SecretString& site) {
                return vault::match_site(site.view(), *url).has_value();
            });
        if (matches) return item;
    } else if (std::holds_alternative<vault::CreditCard>(item.content) ||
               std::holds_alternative<vault::Boxed<vault::Identity>>(item.content)) {
        if (vault::is_secure_origin(*url)) return item;
    }
    return std::unexpected(failure(FailureCode::not_found));
}

std::expected<void, BridgeFailure> check_change_allowed(OpenVault& vault, std::string_view id) {
    const auto parsed = vault::parse_item_id(id);
    if (!parsed) return std::unexpected(failure(FailureCode::not_found));
    auto row = vault::db::read_server_item(vault, *parsed);
    if (!row) return std::unexpected(bridge_failure_of(row.error()));
    // An item the service has never seen exists only here and is the account's own.
    if (!*row) return {};
    // Having the item in the vault is not enough to change it: view-level access or a deletion by
    // the owner refuses the change.
    if ((*row)->owner_deleted || (*row)->level == vault::ShareLevel::View)
        return std::unexpected(failure(FailureCode::not_allowed));
    return {};
}

std::expected<SiteIcons, BridgeFailure> site_icons_of(OpenVault& vault) {
    auto icons = vault::db::list_site_icons(vault);
    if (!icons) return std::unexpected(bridge_failure_of(icons.error()));
    return std::move(*icons);
}

// A failed icon read becomes an empty set here, so the caller can still build its summaries
// instead of reporting an error.
SiteIcons site_icons_after_save(OpenVault& vault) {
    auto icons = site_icons_of(vault);
    return icons ? std::move(*icons) : SiteIcons{};
}

std::vector<ItemSummary> summaries_of(const std::vector<const vault::Item*>& items, const SiteIcons& icons,
                                      std::size_t limit) {
    std::vector<ItemSummary> out;
    for (const auto* item : items) {
        // The limit is tested before adding, so a limit of 0 gives an empty list, and the input
        // order decides which items stay.
        if (out.size() == limit) break;
        out.push_back(build_item_summary(*item, icons));
    }
    return out;
}

// The first space that is both a default and has its current key wins, so the order of spaces
// matters when several qualify. With none, place_new_item sets no destination.
std::optional<vault::IdBytes> new_item_space(const std::vector<sync::VerifiedSpace>& spaces) {
    for (const auto& space : spaces) {
        if (space.default_to_space && space.holds_current_key) return space.id;
    }
    return std::nullopt;
}

BridgeFailure placing_failure(const sync::SyncError& error) {
    const auto say = [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    };
    using Kind = sync::SyncError::Kind;
    switch (error.kind()) {
        case Kind::Vault:
            // A Vault error that carries no vault_error leaves the switch and is logged and
            // reported like an invalid response.
            if (error.vault_error()) return bridge_failure_of(*error.vault_error());
            break;
        case Kind::Api:
            return failure(FailureCode::server, error.code());
        case Kind::Network:
            // The detailed message goes to stderr only; the caller receives just the offline code.
            say("kestrava: could not reach the server: " + error.message() + "\n");
            return failure(FailureCode::offline);
        case Kind::KeysChanged:
            return failure(FailureCode::keys_changed, sync::uuid_text(error.person()));
        case Kind::Unverified:
            return failure(FailureCode::server, "unverified");
        case Kind::Closed:
            return failure(FailureCode::no_vault);
        case Kind::InvalidResponse:
        case Kind::WeakKdf:
            break;
    }
    say("kestrava: server error: " + error.message() + "\n");
    return failure(FailureCode::server, "invalid_response");
}

// Having no suitable space counts as success and changes nothing. An error means the spaces could
// not be loaded or the destination could not be set.
std::expected<void, BridgeFailure> place_new_item(OpenVault& vault, const vault::ItemId& item) {
    auto circles = sync::load_visible_circles(vault);
    if (!circles) return std::unexpected(placing_failure(circles.error()));
    const auto space = new_item_space(circles->spaces);
    if (!space) return {};
    if (auto placed = sync::set_item_destination(vault, item.bytes, *space); !placed)
        return std::unexpected(placing_failure(placed.error()));
    return {};
}

}  // namespace kestrava::bridge::detail
