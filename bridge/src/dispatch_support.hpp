// What the dispatcher's parts share: answers and refusals, the no-vault answer, the item reads
// and the page lookups every kind builds on. Internal to the bridge library.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/bridge/dispatch.hpp"
#include "kestrava/bridge/item_values.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/url.hpp"

namespace kestrava::bridge::detail {

inline BridgeFailure failure(FailureCode code, std::string detail = {}) {
    return BridgeFailure{code, std::move(detail), 2};
}
inline BridgeFailure invalid(std::string field) {
    return failure(FailureCode::invalid_input, std::move(field));
}

inline DispatchOutcome answer(BridgePayload payload, FollowUpAction follow = follow_up::None{}) {
    return DispatchOutcome{std::move(payload), std::move(follow), std::nullopt};
}
inline DispatchOutcome refuse(BridgeFailure f) {
    return DispatchOutcome{std::move(f), follow_up::None{}, std::nullopt};
}

inline BridgeFailure no_vault(const DispatchContext& context) {
    return failure(context.has_local_vault ? FailureCode::locked : FailureCode::no_vault);
}

// Runs `work` under the vault's lock; the no-vault answer when the vault is locked or absent.
[[nodiscard]] DispatchOutcome with_vault(const DispatchContext& context,
                                         const std::function<DispatchOutcome(vault::db::OpenVault&)>& work);

// Not an account or Wi-Fi item: the kinds the extension is shown.
[[nodiscard]] bool listed_kind(vault::ItemContentKind kind);

// One item for the extension: a UUID in any of its forms, not in the trash, not an account or
// Wi-Fi item (none for every refusal). Archived items are given; the callers refuse them.
[[nodiscard]] vault::db::VaultResult<std::optional<vault::Item>> read_bridge_item(vault::db::OpenVault& vault,
                                                                                  std::string_view text);

// The live items: not trashed, not archived, not an account or Wi-Fi item, in vault order.
[[nodiscard]] std::expected<std::vector<vault::Item>, BridgeFailure> list_bridge_items(
    vault::db::OpenVault& vault);

// The logins among `items` with a site matching the page: exact host matches first, then by
// lower-case display title, ties in the given order. Pointers into `items`.
[[nodiscard]] std::vector<const vault::Item*> page_logins(const std::vector<vault::Item>& items,
                                                          const vault::Url& page);

// An item that may be used on the page: a live login with a site matching it, or a card or an
// identity on a secure page; not_found for everything else.
[[nodiscard]] std::expected<vault::Item, BridgeFailure> item_for_page(vault::db::OpenVault& vault,
                                                                      std::string_view id,
                                                                      std::string_view page);

// Whether the account may change the item: not_found for an unreadable identifier, not_allowed
// for an item shared with it to view only or whose owner left.
[[nodiscard]] std::expected<void, BridgeFailure> check_change_allowed(vault::db::OpenVault& vault,
                                                                      std::string_view id);

// The cached site icons for one request's answer; a failure is the request's answer.
[[nodiscard]] std::expected<SiteIcons, BridgeFailure> site_icons_of(vault::db::OpenVault& vault);
// For the answer about an item already saved: icons that cannot be read are left out, so the
// extension is not told of a failure (and saves again) when the save itself succeeded.
[[nodiscard]] SiteIcons site_icons_after_save(vault::db::OpenVault& vault);

// Summaries of the first `limit` items.
[[nodiscard]] std::vector<ItemSummary> summaries_of(const std::vector<const vault::Item*>& items,
                                                    const SiteIcons& icons, std::size_t limit = 20);

// The space a new item goes to: the first whose new items go into it, among those whose current
// key this account holds (a space without it could not receive the item's key).
[[nodiscard]] std::optional<vault::IdBytes> new_item_space(const std::vector<sync::VerifiedSpace>& spaces);

// The new item's place: new_item_space of the visible spaces, recorded as its destination. A
// failure (reading the spaces or recording the place) is the request's answer; the item stays
// saved among the account's own items.
[[nodiscard]] std::expected<void, BridgeFailure> place_new_item(vault::db::OpenVault& vault,
                                                                const vault::ItemId& item);
// A sync failure as the extension is told it; offline and unexpected answers also write a line
// to standard error.
[[nodiscard]] BridgeFailure placing_failure(const sync::SyncError& error);

// The page's origin: scheme, "://", host and a non-default port, in a wiping buffer (it becomes
// a login's website).
[[nodiscard]] inline vault::SecretString page_origin(const vault::Url& page) {
    vault::SecretString out;
    out.reserve(page.scheme.size() + 3 + page.host.size() + 6);
    (out += page.scheme) += "://";
    out += page.host.view();
    if (page.port) (out += ":") += std::to_string(*page.port);
    return out;
}

// The page a passkey is for: the parsed address, the relying-party id (lower case) and the
// page's origin text.
struct RelyingParty {
    vault::Url page;
    std::string rp_id;
    std::string origin;
};
// The page must be a secure origin of a named host; a given id must be the host or a parent of
// it that is a registrable domain or below one. invalid_input "url" or "rpId".
[[nodiscard]] std::expected<RelyingParty, BridgeFailure> resolve_relying_party(
    std::string_view url, const std::optional<std::string>& rp_id);

// The kinds that fill a page.
DispatchOutcome suggest(const DispatchContext& context, const BridgeRequest& request);
DispatchOutcome fill(const DispatchContext& context, const BridgeRequest& request);
DispatchOutcome fill_code(const DispatchContext& context, const BridgeRequest& request);
DispatchOutcome generate_password(const BridgeRequest& request);

// The kinds that check and save what a page showed.
DispatchOutcome check_login(const DispatchContext& context, const BridgeRequest& request);
DispatchOutcome save_login(const DispatchContext& context, const BridgeRequest& request);
DispatchOutcome update_login(const DispatchContext& context, const BridgeRequest& request);
DispatchOutcome check_sign_in(const DispatchContext& context, const BridgeRequest& request);
DispatchOutcome save_sign_in(const DispatchContext& context, const BridgeRequest& request);
DispatchOutcome check_code(const DispatchContext& context, const BridgeRequest& request);
DispatchOutcome save_code(const DispatchContext& context, const BridgeRequest& request);

// The passkey kinds; sign-in and creation answer with an owner step.
DispatchOutcome passkey_find(const DispatchContext& context, const BridgeRequest& request);
DispatchOutcome passkey_offer(const DispatchContext& context, const BridgeRequest& request);
DispatchOutcome passkey_sign_in(const DispatchContext& context, const BridgeRequest& request);
DispatchOutcome passkey_create(const DispatchContext& context, const BridgeRequest& request);

}  // namespace kestrava::bridge::detail
