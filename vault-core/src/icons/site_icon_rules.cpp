// Current icons, site names and the title rules of site icons on items.
#include "kestrava/vault/icons/site_icon_rules.hpp"

#include <unicode/utf8.h>

#include <limits>

#include "../support/unicode_case.hpp"
#include "kestrava/vault/item/site_match.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/item/url.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::vault::icons {

namespace {

// a - b, held at the limits of a signed 64-bit number.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t out = 0;
    // The builtin works out the difference and reports an overflow instead of letting signed
    // arithmetic run into undefined behaviour.
    if (__builtin_sub_overflow(a, b, &out)) {
        // Subtracting a negative number can only overflow upwards and subtracting a positive one
        // only downwards, so the sign of b picks the limit.
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

// The first character upper-cased by the full mapping, the rest as it is.
SecretString capitalise(std::string_view text) {
    if (text.empty()) return {};
    std::int32_t end = 0;
    UChar32 c = 0;
    // Moves end past one whole UTF-8 character, so the cut never splits it: for a text starting
    // with "é" end becomes 2.
    U8_NEXT(text.data(), end, static_cast<std::int32_t>(text.size()), c);
    (void)c;
    const auto first = static_cast<std::size_t>(end);
    const SecretString upper = detail::unicode_upper(text.substr(0, first));
    SecretString out;
    out.reserve(upper.size() + text.size() - first);
    out += upper.view();
    out += text.substr(first);
    return out;
}

}  // namespace

std::optional<std::string> item_host(const Item& item) {
    const auto* login = std::get_if<Login>(&item.content);
    if (!login) return std::nullopt;
    return first_site_host(login->urls);
}

bool icon_is_current(const Item& item, std::int64_t now_ms) {
    const auto host = item_host(item);
    return host && icon_is_current(item, *host, now_ms);
}

bool icon_is_current(const Item& item, const std::string& host, std::int64_t now_ms) {
    if (!item.site_icon) return false;
    const SiteIcon& icon = *item.site_icon;
    // An icon fetched for another host is not current, so a login whose first site changes needs a
    // new one.
    if (icon.site != host) return false;
    if (icon.tile != kCurrentIconTile) return false;
    if (!icon.fetched_at) return false;
    // A fetch time ahead of the clock gives a negative age and counts as current. An age of
    // exactly the limit still passes.
    return saturating_sub(now_ms, *icon.fetched_at) <= kIconAgeLimitMs;
}

// The icon's own name wins, trimmed but otherwise unchanged; a blank one falls through to the
// label taken from the site, which alone is capitalised.
std::optional<SecretString> site_display_name(const SiteIcon& icon) {
    if (icon.name) {
        const std::string_view trimmed = trim_white_space(*icon.name);
        if (!trimmed.empty()) return SecretString(trimmed);
    }
    const auto url = parse_url_with_https(icon.site);
    if (!url) return std::nullopt;
    const auto label = site_label(*url);
    if (!label || label->empty()) return std::nullopt;
    return capitalise(*label);
}

bool title_follows_site(const Item& item, std::string_view host) {
    const std::string_view title = trim_white_space(item.title.view());
    if (title.empty()) return true;
    const std::string_view bare_host = host.substr(0, host.find(':'));
    if (title == bare_host) return true;
    if (bare_host.size() > 3 && bare_host.starts_with("www.") && title == bare_host.substr(4)) return true;
    if (item.site_icon) {
        // A title equal to the name the item's present icon gives counts as set from it, not typed
        // by the user.
        const auto old_name = site_display_name(*item.site_icon);
        if (old_name && title == *old_name) return true;
    }
    return false;
}

// None means there is nothing to save: the icon belongs to another host or the item already
// carries an equal one.
std::optional<Item> apply_site_icon(const Item& item, const SiteIcon& icon) {
    const auto host = item_host(item);
    if (!host || *host != icon.site) return std::nullopt;
    if (item.site_icon && *item.site_icon == icon) return std::nullopt;
    Item copy = item;
    // Tested on the item with its old icon, so a title that came from the old name moves on to the
    // new one.
    if (title_follows_site(item, *host)) {
        if (auto name = site_display_name(icon)) copy.title = std::move(*name);
    }
    copy.site_icon = icon;
    return copy;
}

std::optional<Item> refreshed_title(const Item& item) {
    if (!item.site_icon) return std::nullopt;
    const auto name = site_display_name(*item.site_icon);
    // An equal title gives none, so a refreshed item is not refreshed again.
    if (!name || item.title.view() == *name) return std::nullopt;
    if (!title_follows_site(item, item.site_icon->site)) return std::nullopt;
    Item copy = item;
    copy.title = *name;
    return copy;
}

}  // namespace kestrava::vault::icons
