// The one-line title of an item (its own, or one made from its content), the site host of a
// login URL, and the usage score that ranks items by recent use. Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/item/url.hpp"

namespace kestrava::vault {

// Item identifier -> times (ms since 1970) it was used; kept by the caller.
using UsageTable = std::map<ItemId, std::vector<std::int64_t>>;

// The trimmed title, or the fallback title when that is empty.
[[nodiscard]] SecretString display_title(const Item& item);

// A title made from the content (the note's first line for a secure note); may be empty.
[[nodiscard]] SecretString fallback_title(const ItemContent& content, std::string_view notes);

// First, middle and last name, the empty ones left out, joined by single blanks.
[[nodiscard]] SecretString join_name_parts(const Identity& identity);

// The URL host of a site text (read with "https://" in front when needed), without "www.".
[[nodiscard]] std::optional<std::string> site_host(std::string_view site);

// The host of a login's first website that is not blank, when that website is an https
// address (read with "https://" in front when it is not an absolute address): ASCII capitals
// lowered, then ":" and the port when the address names one. None otherwise.
[[nodiscard]] std::optional<std::string> first_site_host(std::span<const SecretString> websites);
// The same for that first website already read as the above reads it (as read_stored_site
// does too), so a caller that reads every website anyway parses each one once.
[[nodiscard]] std::optional<std::string> first_site_host_of(const Url& first_website);

// The host of a website text as the URL parser gives it (read with "https://" in front when it
// is not an absolute address); the text itself when it gives no host.
[[nodiscard]] std::string website_label(std::string_view text);

// Sum of points by age of each recorded use (100 within a day ... 10 after 90 days).
[[nodiscard]] std::uint32_t usage_score(const UsageTable& usage, const ItemId& id, std::int64_t now);

}  // namespace kestrava::vault
