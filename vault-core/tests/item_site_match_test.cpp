/*
 * Checks the path from raw website text to a decision about a page. parse_url turns text into
 * scheme, host kind, host and port, and the later tests build on that by passing parsed pages to
 * match_site, is_secure_origin and site_label. A stored site goes to match_site as raw text,
 * because it may lack a scheme or be blank, while the page is already parsed. The tables share no
 * state, so a row can be added without affecting the others. The icon test stands apart and covers
 * only the encoding of bytes into a data URL.
 */
#include <gtest/gtest.h>

#include <string>

#include "item/domain_names.hpp"
#include "kestrava/vault/item/site_match.hpp"

using namespace kestrava::vault;

namespace {
// Uses EXPECT because ASSERT macros need a function returning void. On a parse failure the caller
// gets an empty Url and the test goes on, with the failure already recorded.
Url page(const char* text) {
    auto u = parse_url(text);
    EXPECT_TRUE(u) << text;
    return u.value_or(Url{});
}
// Three outcomes in an optional bool: kSameSite holds false but is still a match, unlike kNone,
// which holds nothing. Testing has_value() and testing the value therefore answer different
// questions.
constexpr SiteMatch kExact = true;
constexpr SiteMatch kSameSite = false;
constexpr SiteMatch kNone = std::nullopt;
}  // namespace

// A plain host skips the converter: the parser must keep just what the converter makes of it.
TEST(Url, PlainHostsAreWhatTheConverterMakesOfThem) {
    // Each label of 70 characters is over the DNS limit of 63, and the joined name of 287 is over
    // the limit of 253. No verdict is written down here; the parser just has to agree with the
    // converter.
    const std::string long_label(70, 'a');
    const std::string long_name =
        long_label + "." + long_label + "." + long_label + "." + long_label + ".com";
    const std::string hosts[] = {
        "example.com",     "www.github12.com", "a-b.example",     "-a.example",    "a-.example",
        "ab--cd.example",  "xn--bcher-kva.de", "a.xn--fa-hia.de", "xn--a.example", "xn--.example",
        "axn--b.example",  "a..example",       ".example",        "example.",      "a.b.c.d.e.f.example",
        long_label + ".x", long_name,          "Example.COM",     "x_y.example",   "-",
    };
    for (const auto& host : hosts) {
        SCOPED_TRACE(host);
        const auto converted = detail::uts46_to_ascii(host);
        const auto u = parse_url("https://" + host + "/");
        // Both must accept or both must refuse. A refused host leaves nothing more to compare,
        // hence the continue below.
        ASSERT_EQ(u.has_value(), converted.has_value());
        if (!converted) continue;
        EXPECT_EQ(u->host_kind, UrlHostKind::Domain);
        EXPECT_EQ(u->host, *converted);
    }
}

TEST(Url, ParsesHosts) {
    struct Case {
        const char* text;
        bool ok;
        const char* scheme;
        UrlHostKind kind;
        const char* host;
        std::optional<std::uint16_t> port;
    };
    // Numeric hosts are read as IPv4 in several notations: in 0x7f.1 the first part is 127 and the
    // last fills the remaining three bytes, and 2130706433 is 127 * 2^24 + 1, the same address. A
    // numeric last label commits the host to IPv4, so foo.09 fails instead of becoming a domain. A
    // port equal to the scheme's default is dropped. A bare host with a port parses with the host
    // as its scheme and has no host at all. String literals are split after \xBC because the
    // following c would be read as part of the hex escape.
    const Case cases[] = {
        {"HTTPS://Example.COM:443/x", true, "https", UrlHostKind::Domain, "example.com", {}},
        {"http://example.com:8080", true, "http", UrlHostKind::Domain, "example.com", 8080},
        {"http://example.com:", true, "http", UrlHostKind::Domain, "example.com", {}},
        {"http://example.com:65536", false, "", UrlHostKind::None, "", {}},
        {"http://example.com:8a", false, "", UrlHostKind::None, "", {}},
        {"https:\\\\example.com\\path", true, "https", UrlHostKind::Domain, "example.com", {}},
        {"https:/example.com", true, "https", UrlHostKind::Domain, "example.com", {}},
        {"  https://exa\tmp\nle.com  ", true, "https", UrlHostKind::Domain, "example.com", {}},
        {"https://user:pw@example.com@other.org/", true, "https", UrlHostKind::Domain, "other.org", {}},
        {"https://b\xC3\xBC"
         "cher.de",
         true,
         "https",
         UrlHostKind::Domain,
         "xn--bcher-kva.de",
         {}},
        {"https://FA\xC3\x9F"
         ".de",
         true,
         "https",
         UrlHostKind::Domain,
         "xn--fa-hia.de",
         {}},
        {"https://ex%41mple.com", true, "https", UrlHostKind::Domain, "example.com", {}},
        {"http://0x7f.1", true, "http", UrlHostKind::Ipv4, "127.0.0.1", {}},
        {"http://2130706433", true, "http", UrlHostKind::Ipv4, "127.0.0.1", {}},
        {"http://0177.0.0.1.", true, "http", UrlHostKind::Ipv4, "127.0.0.1", {}},
        {"http://192.168.1.10:80", true, "http", UrlHostKind::Ipv4, "192.168.1.10", {}},
        {"http://256.0.0.1", false, "", UrlHostKind::None, "", {}},
        {"http://1.2.3.4.5", false, "", UrlHostKind::None, "", {}},
        {"http://foo.09", false, "", UrlHostKind::None, "", {}},
        {"http://[::1]:8080", true, "http", UrlHostKind::Ipv6, "[::1]", 8080},
        {"http://[::1", false, "", UrlHostKind::None, "", {}},
        {"http://exa mple.com", false, "", UrlHostKind::None, "", {}},
        {"http://", false, "", UrlHostKind::None, "", {}},
        {"example.com:8080", true, "example.com", UrlHostKind::None, "", {}},
        {"mailto:bob@example.com", true, "mailto", UrlHostKind::None, "", {}},
        {"foo://host.example/x", true, "foo", UrlHostKind::Opaque, "host.example", {}},
        {"example.com", false, "", UrlHostKind::None, "", {}},
        {"1http://x", false, "", UrlHostKind::None, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto u = parse_url(c.text);
        ASSERT_EQ(u.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(u->scheme, c.scheme);
        EXPECT_EQ(u->host_kind, c.kind);
        EXPECT_EQ(u->host, c.host);
        EXPECT_EQ(u->port, c.port);
    }
}

// The default port is left out while 3000 is kept. A URL without a host gives an empty string, so
// callers must not take two empty origins for the same site.
TEST(Url, SerialisesOrigin) {
    EXPECT_EQ(page("https://Example.com:443/a?b#c").origin(), "https://example.com");
    EXPECT_EQ(page("http://localhost:3000/app").origin(), "http://localhost:3000");
    EXPECT_EQ(page("mailto:x@y").origin(), "");
}

// A stored https site refuses an http page, but a stored http site accepts https. Text without a
// scheme is read as https, which is why a bare localhost matches only the https page. With a
// registrable domain the port is ignored and another subdomain gives kSameSite. Without one, as
// for IP addresses and localhost, host and port must both agree: a stored http address means port
// 80 and so does not match https on 443. Since co.uk and github.io are public suffixes, two names
// directly under them are different sites.
TEST(SiteMatch, MatchesStoredSites) {
    struct Case {
        const char* stored;
        const char* page;
        SiteMatch expected;
    };
    const Case cases[] = {
        {"example.com", "https://example.com/login", kExact},
        {"https://example.com", "http://example.com", kNone},
        {"http://example.com", "https://example.com", kExact},
        {"https://example.com:8443", "https://example.com", kExact},
        {"https://accounts.example.com", "https://www.example.com", kSameSite},
        {"https://example.co.uk", "https://other.co.uk", kNone},
        {"https://alice.github.io", "https://bob.github.io", kNone},
        {"https://alice.github.io/x", "https://alice.github.io", kExact},
        {"http://localhost:3000", "http://localhost:3000/app", kExact},
        {"http://localhost:3000", "http://localhost:8080", kNone},
        {"localhost", "http://localhost", kNone},
        {"localhost", "https://localhost:443", kExact},
        {"http://192.168.1.10", "http://192.168.1.10:80", kExact},
        {"http://192.168.1.10", "https://192.168.1.10", kNone},
        {"192.168.1.10", "https://192.168.1.10", kExact},
        {"http://[::1]", "http://[0:0::1]", kExact},
        {"http://127.0.0.1", "http://localhost", kNone},
        {"ftp://example.com", "https://example.com", kNone},
        {"https://example.com", "ftp://example.com", kNone},
        {"mailto:bob@example.com", "https://example.com", kExact},
        {"example.com:8080", "https://example.com", kExact},
        {"", "https://example.com", kNone},
        {" \t\xE3\x80\x80 ", "https://example.com", kNone},
        {"\xC2\xA0 example.com \xE2\x80\xA8", "https://www.example.com", kSameSite},
        {"https://b\xC3\xBC"
         "cher.de",
         "https://xn--bcher-kva.de/", kExact},
        {"https://exa mple.com", "https://example.com", kNone},
        {"https://com", "https://com", kExact},  // no registrable domain: hosts and ports decide
        {"https://com", "https://www.com", kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " vs " + c.page);
        EXPECT_EQ(match_site(c.stored, page(c.page)), c.expected);
    }
}

TEST(SiteMatch, SecureOrigins) {
    struct Case {
        const char* page;
        bool secure;
    };
    const Case cases[] = {
        {"http://127.0.0.2", true},          {"http://[::1]:8080", true},
        {"http://10.0.0.1", false},          {"http://localhost.example.com", false},
        {"https://10.0.0.1", true},          {"http://localhost", true},
        {"http://app.localhost:3000", true}, {"http://[::2]", false},
        {"ftp://localhost", false},          {"mailto:a@localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(is_secure_origin(page(c.page)), c.secure);
    }
}

TEST(SiteMatch, SiteLabel) {
    EXPECT_EQ(site_label(page("https://www.example.co.uk/x")), "example");
    EXPECT_EQ(site_label(page("https://example.com")), "example");
    EXPECT_EQ(site_label(page("https://alice.github.io")), "alice");
    EXPECT_EQ(site_label(page("https://localhost")), std::nullopt);
    EXPECT_EQ(site_label(page("https://192.168.1.10")), std::nullopt);
    EXPECT_EQ(site_label(page("https://co.uk")), std::nullopt);
    EXPECT_EQ(site_label(page("ftp://example.com")), std::nullopt);
}

TEST(SiteMatch, IconDataUrl) {
    const std::uint8_t four[] = {1, 2, 3, 4};
    // Four bytes make one full group, AQID, and one leftover byte that is padded to BA==. Empty
    // data still yields the complete prefix.
    EXPECT_EQ(site_icon_data_url("image/png", four), "data:image/png;base64,AQIDBA==");
    EXPECT_EQ(site_icon_data_url("image/png", {}), "data:image/png;base64,");
    SiteIcon icon;
    icon.media_type = "image/x-icon";
    // These 24 bits split into the values 63, 63, 59 and 61, giving //79. That pins the standard
    // alphabet, as the URL-safe one would use underscores for 63.
    icon.data = {0xFF, 0xFE, 0xFD};
    EXPECT_EQ(site_icon_data_url(icon), "data:image/x-icon;base64,//79");
}
