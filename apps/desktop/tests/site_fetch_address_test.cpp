// No request goes to this computer or the local network: names and URLs refused before any
// request, and every connection's resolved address checked, on the first hop and after each
// redirect. The fixture server's log shows what reached it.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "site_fetch/address_policy.hpp"
#include "site_fetch/fetch_site_url.hpp"
#include "site_fetch/site_url.hpp"
#include "site_fetch_fixture.hpp"

namespace kestrava::testing_support {
namespace {

using namespace site_fetch;

bool allowed_text(AddressPolicy policy, const char* text) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        // inet_pton fills in the address bytes alone, so the family has to be set by hand before
        // the struct is passed on as a plain sockaddr.
        v4.sin_family = AF_INET;
        return address_allowed(policy, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    }
    // EXPECT, because GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value. A mistyped row still fails the test, with its text in the message.
    EXPECT_EQ(inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
    v6.sin6_family = AF_INET6;
    return address_allowed(policy, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
}

TEST(AddressPolicy, OnlyPublicUnicastUnlessLoopbackIsAllowed) {
    struct Case {
        const char* address;
        bool production;
        bool with_loopback;
    };
    const Case cases[] = {
        {"93.184.216.34", true, true},    {"1.1.1.1", true, true},
        {"2606:4700::1111", true, true},  {"127.0.0.1", false, true},
        {"127.9.9.9", false, true},       {"::1", false, true},
        {"10.0.0.1", false, false},       {"172.16.0.1", false, false},
        {"172.31.255.255", false, false}, {"172.32.0.1", true, true},
        {"192.168.1.1", false, false},    {"169.254.169.254", false, false},
        {"100.64.0.1", false, false},     {"100.127.255.255", false, false},
        {"100.128.0.1", true, true},      {"0.0.0.0", false, false},
        {"224.0.0.1", false, false},      {"255.255.255.255", false, false},
        {"fc00::1", false, false},        {"fd12:3456::1", false, false},
        {"fe80::1", false, false},        {"::ffff:127.0.0.1", false, false},
        {"::ffff:8.8.8.8", false, false}, {"::", false, false},
        {"ff02::1", false, false},        {"2001:db8::1", false, false},
        {"64:ff9b::a00:1", false, false}, {"2002:7f00:1::", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(allowed_text(AddressPolicy::PublicOnly, c.address), c.production);
        EXPECT_EQ(allowed_text(AddressPolicy::PublicAndLoopback, c.address), c.with_loopback);
    }
}

TEST(SiteFetchAllowed, RefusesLocalNamesAddressesAndUserInfo) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/", true},
        {"https://Example.COM:8443/", true},
        {"https://example.com./", true},
        {"http://example.com/", false},
        {"ftp://example.com/", false},
        {"https://localhost/", false},
        {"https://localhost./", false},
        {"https://printer.local/", false},
        {"https://a.localhost/", false},
        {"https://db.internal/", false},
        {"https://db.internal./", false},
        {"https://intranet/", false},
        {"https://127.0.0.1/", false},
        {"https://127.1/", false},
        {"https://0x7f.1/", false},
        {"https://[::1]/", false},
        {"https://[2606:4700::1111]/", false},
        {"https://user@example.com/", false},
        {"https://user:pw@example.com/", false},
        {"https://:pw@example.com/", false},
        {"https://@example.com/", true},
        {"https://local.example/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto url = parse_site_url(c.url);
        // Each row has to parse, so that a refusal below comes from site_fetch_allowed and not
        // from the parser.
        ASSERT_TRUE(url);
        EXPECT_EQ(site_fetch_allowed(*url), c.allowed);
    }
    // Parsing lowers the case of the host. The port stays in text but is left out of host.
    const auto page = parse_site_url("https://Example.COM:8443/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->text, "https://example.com:8443/");
    EXPECT_EQ(page->host, "example.com");
}

TEST_F(SiteServerFixture, ANameResolvingToThisComputerGetsNoConnection) {
    page("icons.test", "<link rel=icon href=/i.png>");
    good_icon("icons.test", "/favicon.ico");
    std::vector<FixedRoute> routes = {{"ten.test", "10.0.0.1", server->port()},
                                      {"loop.test", "127.0.0.1", server->port()}};
    // six.test gets a route only when the server also listens on IPv6. Without one the name is
    // still scanned below and must still give nothing.
    if (server->port_v6()) routes.push_back({"six.test", "::1", *server->port_v6()});
    auto production = make_client(AddressPolicy::PublicOnly, routes);
    ASSERT_TRUE(production);
    for (const char* site : {"icons.test", "loop.test", "ten.test", "six.test"}) {
        SCOPED_TRACE(site);
        // The acceptor takes whatever it is given, so an empty result cannot be its doing.
        auto found = scan_site_icons(site, *production, [](auto, const auto&) { return true; });
        EXPECT_FALSE(found);
    }
    // Connections are counted apart from requests: one that was opened and dropped before a
    // request would show up only here.
    EXPECT_EQ(server->connections(), 0u);
    EXPECT_TRUE(server->requests().empty());
    // The same fixture with the loopback allowance is reached, so the refusal above is the policy's.
    EXPECT_TRUE(scan("icons.test"));
    EXPECT_GT(server->connections(), 0u);
}

TEST_F(SiteServerFixture, ARedirectToALocalNameStopsThere) {
    // The loopback allowance is needed to reach the fixture server for the first hop. The three
    // routed names lead to private or link-local addresses, which that allowance does not cover.
    auto routed =
        make_client(AddressPolicy::PublicAndLoopback, {{"ten.test", "10.0.0.1", server->port()},
                                                       {"meta.test", "169.254.169.254", server->port()},
                                                       {"home.test", "192.168.1.1", server->port()}});
    ASSERT_TRUE(routed);
    // The first three targets have ordinary names and give themselves away only by the address
    // they resolve to. The last three can be refused from the URL alone.
    for (const char* target : {"https://ten.test/", "https://meta.test/latest", "https://home.test/",
                               "https://router.local/", "https://localhost/", "https://10.0.0.1/"}) {
        SCOPED_TRACE(target);
        server->clear_log();
        server->redirect("icons.test", "/", 302, target);
        auto got = fetch_site_url(*routed, *parse_site_url("https://icons.test/"));
        ASSERT_FALSE(got);
        // Either error passes for each target, since a hop may be turned down by its URL or only
        // once its name has resolved.
        EXPECT_TRUE(got.error() == FetchError::Transport || got.error() == FetchError::NotAllowed)
            << fetch_error_message(got.error());
        // The one request is the first hop to icons.test. The log is cleared for each target, so
        // the count does not add up over the loop.
        EXPECT_EQ(server->requests().size(), 1u);
    }
}

// Loopback is allowed here and the five names are routed to the fixture server, so the address
// check would let them through. Only the check on the URL itself can keep the connection count at
// zero.
TEST_F(SiteServerFixture, LocalHostsAndUserInfoAreRefusedWithoutARequest) {
    std::vector<FixedRoute> routes;
    for (const char* host : {"localhost", "printer.local", "db.internal", "intranet", "a.localhost"}) {
        routes.push_back({host, "127.0.0.1", server->port()});
    }
    auto routed = make_client(AddressPolicy::PublicAndLoopback, routes);
    ASSERT_TRUE(routed);
    const std::string port = std::to_string(server->port());
    for (const std::string& site : std::vector<std::string>{
             "localhost", "printer.local", "db.internal", "intranet", "a.localhost", "localhost:" + port,
             "127.0.0.1:" + port, "[::1]:" + port, "user@icons.test", "user:pw@icons.test"}) {
        SCOPED_TRACE(site);
        EXPECT_FALSE(scan_site_icons(site, *routed, [](auto, const auto&) { return true; }));
    }
    EXPECT_EQ(server->connections(), 0u);
}

}  // namespace
}  // namespace kestrava::testing_support
