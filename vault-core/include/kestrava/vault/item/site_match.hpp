// Matching a login's stored site against a page address by host and registrable domain,
// the secure-origin test for passkeys, a page's site name and site icons as data addresses.
// All are pure functions and safe from any thread; text that cannot be understood does not match.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/item/url.hpp"

namespace kestrava::vault {

// None: no match; true: exact (same host, and same port where ports count); false: same
// registrable domain only.
using SiteMatch = std::optional<bool>;

[[nodiscard]] SiteMatch match_site(std::string_view stored_site, const Url& page);

// A stored site read once for matching against many pages: the address (read with "https://"
// in front when needed, query dropped) and its registrable domain, both wiped when it goes.
struct StoredSite {
    Url url;
    std::optional<SecretString> registrable_domain;
};
// None for an empty text or one that reads as no address even with "https://" in front.
[[nodiscard]] std::optional<StoredSite> read_stored_site(std::string_view stored_site);
// match_site over a site read before; `page_domain` is registrable_domain(page).
[[nodiscard]] SiteMatch match_stored_site(const StoredSite& site, const Url& page,
                                          const std::optional<SecretString>& page_domain);

// The registrable domain of the address's domain host by the public-suffix list; none for
// IP and other hosts, public suffixes and hosts without a label in front of one.
[[nodiscard]] std::optional<SecretString> registrable_domain(const Url& page);

// True when passkeys may be used on the page: https, or http on a loopback host.
[[nodiscard]] bool is_secure_origin(const Url& page);

// The registrable domain's label in front of its public suffix ("example" for
// www.example.co.uk); none for IP hosts, public suffixes and non-web schemes.
[[nodiscard]] std::optional<SecretString> site_label(const Url& page);

// "data:<media type>;base64,<padded standard base64 of the bytes>".
[[nodiscard]] std::string site_icon_data_url(std::string_view media_type,
                                             std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string site_icon_data_url(const SiteIcon& icon);

}  // namespace kestrava::vault
