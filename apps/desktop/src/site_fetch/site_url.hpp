// Absolute URLs of the site fetch, parsed and resolved by libcurl's URL API: relative
// references resolve against a base as browsers do, spaces and non-ASCII bytes are
// percent-encoded, and the host comes out lower-cased. Qt-free; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::site_fetch {

// A site's URL, host or path: an item's site, so every block it held is zeroed when freed.
using SiteText = std::basic_string<char, std::char_traits<char>, vault::ZeroingAllocator<char>>;

struct SiteUrl {
    SiteText text;  // the whole URL, normalised
    std::string scheme;
    SiteText host;                      // as the parser gives it: "[::1]" for an IPv6 address
    std::optional<std::uint16_t> port;  // as written in the URL
    bool has_user = false;
    bool has_password = false;
    SiteText path;
    friend bool operator==(const SiteUrl&, const SiteUrl&) = default;
};

// None when `text` is not an absolute URL.
[[nodiscard]] std::optional<SiteUrl> parse_site_url(std::string_view text);
// `reference` resolved against `base`; none when the result is not a URL.
[[nodiscard]] std::optional<SiteUrl> resolve_site_url(const SiteUrl& base, std::string_view reference);

// The name to look `url`'s host up under: without trailing dots, in its ASCII (punycode) form;
// none when it has no such form.
[[nodiscard]] std::optional<SiteText> lookup_name(const SiteUrl& url);

// Whether a URL may be fetched at all: https, no user name or password, a domain name (never an
// address) with a dot in it once trailing dots are gone, and not under localhost, local or internal.
[[nodiscard]] bool site_fetch_allowed(const SiteUrl& url);

}  // namespace kestrava::site_fetch
