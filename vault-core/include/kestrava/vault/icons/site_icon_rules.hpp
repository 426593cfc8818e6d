// The small rules that keep a login's own site icon: when it still counts as current, which name
// a site is shown under, when a title only repeats its site, and putting a fetched icon on an
// item. Pure functions of their arguments and of the time given; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::vault::icons {

// How old (ms) an icon may be and still count as current: 90 days.
inline constexpr std::int64_t kIconAgeLimitMs = 7'776'000'000;
// The tile of icons fetched by the present scheme; any other is never current.
inline constexpr std::uint8_t kCurrentIconTile = 2;

// The host of a login's first https website (lower-cased, with ":" and a port when one is
// named); none for other kinds and for logins without such a website.
[[nodiscard]] std::optional<std::string> item_host(const Item& item);

// Whether the item's own icon is current at `now_ms` (ms since the Unix epoch): the item has a
// host, its icon is for exactly that host, has tile 2 and is at most 90 days old.
[[nodiscard]] bool icon_is_current(const Item& item, std::int64_t now_ms);
// The same with the item's host worked out before (item_host).
[[nodiscard]] bool icon_is_current(const Item& item, const std::string& host, std::int64_t now_ms);

// The icon's trimmed `name` when not blank, else the site's registrable domain without its
// public suffix with a capital initial; none for an address or a public suffix.
[[nodiscard]] std::optional<SecretString> site_display_name(const SiteIcon& icon);

// Whether the trimmed title is empty, the host (port ignored), the host without a leading
// "www.", or the display name of the item's present icon. Exact byte comparisons.
[[nodiscard]] bool title_follows_site(const Item& item, std::string_view host);

// A copy of `item` carrying `icon` (and the site's name as its title when the old title only
// repeated the site); none when the icon is for another host or equals the item's own icon.
[[nodiscard]] std::optional<Item> apply_site_icon(const Item& item, const SiteIcon& icon);

// For an item whose icon is current: a copy titled with the icon's display name when that name
// differs from the title and the title only repeats the site; none otherwise.
[[nodiscard]] std::optional<Item> refreshed_title(const Item& item);

}  // namespace kestrava::vault::icons
