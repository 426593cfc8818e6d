// Site matching over the public suffix list shipped by the system.
#include "kestrava/vault/item/site_match.hpp"

#include <libpsl.h>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::vault {
namespace {

// The distribution's list (with its private section) is preferred to the copy built into
// libpsl, which may be older.
const psl_ctx_t* suffix_list() {
    // Loaded on the first call, which the language makes thread-safe for a static local, and kept
    // for the life of the process. It can still be null if no file loads and libpsl has no
    // built-in list, so callers test it.
    static const psl_ctx_t* ctx = [] {
        const psl_ctx_t* p = psl_load_file("/usr/share/publicsuffix/public_suffix_list.dafsa");
        if (!p) p = psl_load_file("/usr/share/publicsuffix/public_suffix_list.dat");
        if (!p) p = psl_builtin();
        return p;
    }();
    return ctx;
}

std::optional<std::string> public_suffix_of(const SecretString& host) {
    const psl_ctx_t* psl = suffix_list();
    if (!psl) return std::nullopt;
    const char* s = psl_unregistrable_domain(psl, host.c_str());
    if (!s) return std::nullopt;
    return std::string(s);
}

bool is_web(const Url& u) {
    return u.scheme == "http" || u.scheme == "https";
}

bool is_ip(const Url& u) {
    return u.host_kind == UrlHostKind::Ipv4 || u.host_kind == UrlHostKind::Ipv6;
}

std::uint16_t effective_port(const Url& u) {
    return u.port ? *u.port : default_port(u.scheme).value_or(0);
}

SiteMatch by_port(const Url& a, const Url& b) {
    if (effective_port(a) == effective_port(b)) return true;
    // A different port means no match at all, not the weaker false result.
    return std::nullopt;
}

// The registrable domain of an ASCII host by the public suffix list (private section
// included); none when the host is a public suffix or has no label in front of one.
std::optional<SecretString> registrable_domain_of(const SecretString& host) {
    const psl_ctx_t* psl = suffix_list();
    if (!psl || host.empty()) return std::nullopt;
    // A pointer into the host's own text.
    const char* r = psl_registrable_domain(psl, host.c_str());
    if (!r || !*r) return std::nullopt;
    return SecretString(r);
}

}  // namespace

std::optional<SecretString> registrable_domain(const Url& page) {
    if (page.host_kind != UrlHostKind::Domain) return std::nullopt;
    return registrable_domain_of(page.host);
}

std::optional<StoredSite> read_stored_site(std::string_view stored_site) {
    const std::string_view trimmed = trim_white_space(stored_site);
    if (trimmed.empty()) return std::nullopt;
    auto stored = parse_url(trimmed);
    // Covers text typed without a scheme: "example.com" is no full URL, and the front of
    // "example.com:8080" can read as a scheme with no host. Both get a second try as https.
    if (!stored || stored->host_kind == UrlHostKind::None) {
        stored = parse_url_with_https(trimmed);
        if (!stored) return std::nullopt;
    }
    stored->query.reset();
    StoredSite site{.url = std::move(*stored), .registrable_domain = std::nullopt};
    // Computed from site.url because the parsed URL has already been moved there.
    site.registrable_domain = registrable_domain(site.url);
    return site;
}

// Gives true for the same host, false for a different host under the same registrable domain, and
// none for no match. page_domain must be registrable_domain(page); taking it as an argument lets
// one page be compared with many stored sites without looking it up again.
SiteMatch match_stored_site(const StoredSite& site, const Url& page,
                            const std::optional<SecretString>& page_domain) {
    const Url& stored = site.url;
    if (!is_web(stored) || !is_web(page)) return std::nullopt;
    // The rule is one-way: a site stored as http still matches an https page.
    if (stored.scheme == "https" && page.scheme != "https") return std::nullopt;
    if (stored.host_kind == UrlHostKind::None || page.host_kind == UrlHostKind::None) return std::nullopt;
    if (is_ip(stored) || is_ip(page)) {
        if (stored.host_kind != page.host_kind || stored.ip != page.ip) return std::nullopt;
        return by_port(stored, page);
    }
    if (stored.host_kind != UrlHostKind::Domain || page.host_kind != UrlHostKind::Domain) return std::nullopt;
    const auto& a = site.registrable_domain;
    const auto& b = page_domain;
    if (a && b) {
        if (stored.host == page.host) return true;
        if (*a == *b) return false;
        return std::nullopt;
    }
    // Hosts such as "localhost" have no registrable domain, so host and port must both agree: port
    // 3000 does not match port 8080.
    if (!a && !b) {
        if (stored.host != page.host) return std::nullopt;
        return by_port(stored, page);
    }
    return std::nullopt;
}

SiteMatch match_site(std::string_view stored_site, const Url& page) {
    const auto site = read_stored_site(stored_site);
    if (!site) return std::nullopt;
    return match_stored_site(*site, page, registrable_domain(page));
}

// Accepts https on any host, and plain http only for loopback names and addresses.
bool is_secure_origin(const Url& page) {
    if (page.scheme == "https") return true;
    if (page.scheme != "http") return false;
    switch (page.host_kind) {
        case UrlHostKind::Domain:
            return page.host == "localhost" ||
                   (page.host.size() >= 10 && page.host.view().ends_with(".localhost"));
        case UrlHostKind::Ipv4:
            return page.ip[0] == 127;
        case UrlHostKind::Ipv6: {
            std::array<std::uint8_t, 16> loopback{};
            loopback[15] = 1;
            return page.ip == loopback;
        }
        default:
            return false;
    }
}

std::optional<SecretString> site_label(const Url& page) {
    if (!is_web(page) || page.host_kind != UrlHostKind::Domain) return std::nullopt;
    const auto domain = registrable_domain_of(page.host);
    if (!domain) return std::nullopt;
    const auto suffix = public_suffix_of(page.host);
    if (!suffix) return std::nullopt;
    // The leading dot makes the cut fall on a label boundary: "example.co.uk" has 13 characters
    // and ".co.uk" has 6, which leaves the 7 of "example".
    const std::string tail = "." + *suffix;
    if (domain->size() <= tail.size() || !domain->view().ends_with(tail)) return std::nullopt;
    return SecretString(domain->view().substr(0, domain->size() - tail.size()));
}

std::string site_icon_data_url(std::string_view media_type, std::span<const std::uint8_t> bytes) {
    return "data:" + std::string(media_type) + ";base64," + base64_encode(bytes);
}

std::string site_icon_data_url(const SiteIcon& icon) {
    return site_icon_data_url(icon.media_type, icon.data);
}

}  // namespace kestrava::vault
