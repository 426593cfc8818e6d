/*
 * Checks how an item gets the name shown in a list, and the values that listing draws on: the site
 * host, the icon host and the usage score. The helpers build item contents, and title_of wraps
 * them in an item and runs display_title, which takes the item's own title if it is not blank and
 * otherwise falls back by kind of content. The host tests compare two routes to the same answer,
 * so a change to one reading must be made in the other. Usage scores are computed against a
 * passed-in time, so nothing here depends on the real clock.
 */
#include <gtest/gtest.h>

#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/item/site_match.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/support/white_space.hpp"

using namespace kestrava::vault;

namespace {
std::string title_of(ItemContent content, std::string_view title = "", std::string_view notes = "") {
    Item item = new_item(std::move(content), 0);
    item.title = SecretString(title);
    item.notes = SecretString(notes);
    // The text is copied into a std::string because the item, and whatever the view refers to, is
    // gone once the function returns.
    return std::string(display_title(item).view());
}
Login login(std::initializer_list<const char*> urls, const char* user = "") {
    Login l;
    for (auto u : urls) l.urls.emplace_back(u);
    l.username = user;
    return l;
}
Identity person(const char* first, const char* middle, const char* last) {
    Identity id;
    id.first_name = first;
    id.middle_name = middle;
    id.last_name = last;
    return id;
}
Identity company(const char* trade, const char* legal, const char* email) {
    Identity id;
    id.entity = IdentityEntity::Company;
    id.trade_name = trade;
    id.legal_name = legal;
    id.email = email;
    return id;
}
CreditCard card(const char* issuer, const char* number) {
    CreditCard c;
    c.issuer = issuer;
    c.number = number;
    return c;
}
}  // namespace

TEST(Titles, OwnTitleWinsWhenNotBlank) {
    EXPECT_EQ(title_of(login({}, "bob"), "  Mine \xE2\x80\x83"), "Mine");
    EXPECT_EQ(title_of(login({}, "bob"), " \t "), "bob");
}

TEST(Titles, FallbackByKind) {
    // One key is formatted under two prefixes, so only the prefix can decide between "Account key"
    // and "Recovery code". The account key is then lower-cased to show that recognition ignores
    // case. A code that is empty gets the recovery title.
    std::array<std::uint8_t, 16> key_bytes{};
    key_bytes[3] = 0xAB;
    const Key16 key{std::span<const std::uint8_t, 16>(key_bytes)};
    std::string account_key(format_secret_key(key, "C1").view());
    for (auto& c : account_key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string recovery(format_secret_key(key, "R1").view());

    ApiKey with_host;
    with_host.host = "  api.example.com ";
    ApiKey blank_host;
    blank_host.host = "   ";
    Wifi wifi;
    wifi.ssid = " Home ";

    struct Case {
        const char* name;
        ItemContent content;
        std::string expected;
    };
    const Case cases[] = {
        {"login www host", login({"", "WWW.Example.COM/path"}), "example.com"},
        {"login first url with host", login({" ", "https://a.b.org:8080/x"}), "a.b.org"},
        {"unparsable url read again", login({"https://", "b.org"}), "https"},
        {"login username", login({"   "}, "  bob "), "bob"},
        {"login nothing", login({}), ""},
        {"login www only gives an empty host", login({"www."}, "bob"), ""},
        {"card issuer", card(" Nubank ", "4111"), "Nubank"},
        {"card detected", card("", "4111 1111"), "Visa"},
        {"card blank", card("  ", ""), ""},
        {"person", Boxed<Identity>(person("Ann", "", "Lee")), "Ann Lee"},
        {"person blank middle", Boxed<Identity>(person("Ann", " ", "Lee")), "Ann   Lee"},
        {"person empty uses email", Boxed<Identity>([] {
             auto p = person("", "", "");
             p.email = " a@b.c ";
             return p;
         }()),
         "a@b.c"},
        {"company trade", Boxed<Identity>(company("Trade", "Legal", "e@x")), "Trade"},
        {"company legal", Boxed<Identity>(company("", "Legal Ltd", "e@x")), "Legal Ltd"},
        {"company blank trade", Boxed<Identity>(company("  ", "Legal", "e@x")), "e@x"},
        {"api key host", with_host, "api.example.com's Key"},
        {"api key blank", blank_host, "Key"},
        {"account key", AccountCode{"me@x", SecretString(account_key)}, "Account key"},
        {"recovery code", AccountCode{"", SecretString(recovery)}, "Recovery code"},
        {"empty code", AccountCode{}, "Recovery code"},
        {"wifi", wifi, "Home"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(title_of(c.content), c.expected);
    }
}

// The summary is the first line with text, trimmed and at most 60 characters long including the
// ellipsis: 60 stay whole, 61 become 59 plus the ellipsis.
TEST(Titles, NoteSummary) {
    const std::string sixty(60, 'a');
    const std::string sixty_one(61, 'b');
    // These 61 characters are cut to 58 letters and a space. The space is then dropped, so the
    // ellipsis follows the last letter directly.
    std::string blank_59th(58, 'c');
    blank_59th += " dd";
    std::string accented;
    // Each letter takes two bytes in UTF-8, so 61 of them are 122 bytes. The expected 59 show that
    // the limit counts characters and that the cut cannot split one.
    for (int i = 0; i < 61; ++i) accented += "\xC3\xA9";
    std::string accented_cut;
    for (int i = 0; i < 59; ++i) accented_cut += "\xC3\xA9";
    struct Case {
        const char* name;
        std::string notes;
        std::string expected;
    };
    const Case cases[] = {
        {"fourth line", "\n\r\n   \n  Real line \r\nnext", "Real line"},
        {"exactly 60", sixty, sixty},
        {"61 cut", sixty_one, std::string(59, 'b') + "\u2026"},
        {"blank 59th dropped", blank_59th, std::string(58, 'c') + "\u2026"},
        {"scalar values counted", accented, accented_cut + "\u2026"},
        {"no line", "\n \n\t", ""},
        {"cr kept inside line", "a\rb", "a\rb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(title_of(SecureNote{}, "", c.notes), c.expected);
    }
}

TEST(Titles, SiteHost) {
    EXPECT_EQ(site_host("  "), std::nullopt);
    EXPECT_EQ(site_host("https://www.b\xC3\xBC"
                        "cher.de"),
              "xn--bcher-kva.de");
    EXPECT_EQ(site_host("mailto:x@example.com"), "example.com");
    EXPECT_EQ(site_host("http://[::1]:80"), "[::1]");
    EXPECT_EQ(site_host("exa mple"), std::nullopt);
}

// A listing reads each website once as a stored site and takes the icon's host from that: it
// must give what the websites' own reading gives.
TEST(Titles, FirstSiteHostOfAStoredSiteIsTheWebsitesOwn) {
    const struct {
        std::vector<const char*> websites;
        std::optional<std::string> host;
    } cases[] = {
        {{"https://Login.Example.COM:8443/in?next=1"}, "login.example.com:8443"},
        {{"  example.org/path "}, "example.org"},
        {{"", "   ", "https://second.example/"}, "second.example"},
        {{"http://plain.example/", "https://later.example/"}, std::nullopt},
        {{"https://www.b\u00FCcher.de"}, "www.xn--bcher-kva.de"},
        {{"exa mple", "https://later.example/"}, std::nullopt},
        {{"https://[::1]:443/"}, "[::1]"},
        {{"ftp://files.example/"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<SecretString> websites;
        for (const char* w : c.websites) websites.emplace_back(w);
        SCOPED_TRACE(c.websites.empty() ? "(none)" : c.websites.front());
        EXPECT_EQ(first_site_host(websites), c.host);
        std::optional<std::string> read;
        for (const auto& w : websites) {
            if (trim_white_space(w.view()).empty()) continue;
            if (auto site = read_stored_site(w.view())) read = first_site_host_of(site->url);
            // Stops after the first website that is not blank, whether or not it could be read.
            // Going on would pick up the later https site in rows that expect none.
            break;
        }
        EXPECT_EQ(read, c.host);
    }
}

TEST(Titles, UsageScore) {
    const std::int64_t now = 1'000'000'000'000;
    const std::int64_t minute = 60'000;
    const std::int64_t day = 86'400'000;
    const ItemId used{};
    ItemId other{};
    other.bytes[0] = 1;
    ItemId edges{};
    edges.bytes[0] = 2;
    UsageTable table;
    // Each use adds points by its age: 5 minutes gives 100, 3 days 70 and 200 days 10, together
    // 180.
    table[used] = {now - 5 * minute, now - 3 * day, now - 200 * day};
    table[other] = {};
    // Each age limit belongs to the older band: one millisecond under a day gives 100, exactly a
    // day 70, then 50 at 7 days, 30 at 30 and 10 at 90. A use in the future counts as fresh. The
    // distance from now to INT64_MIN does not fit in 64 bits, yet that use must still score as the
    // oldest, 10.
    table[edges] = {now + day,      now - day + 1,  now - day, now - 7 * day,
                    now - 30 * day, now - 90 * day, INT64_MIN};
    EXPECT_EQ(usage_score(table, used, now), 180u);
    EXPECT_EQ(usage_score(table, other, now), 0u);
    // An id that is not in the table scores 0, the same as one with an empty list of uses.
    ItemId missing{};
    missing.bytes[0] = 9;
    EXPECT_EQ(usage_score(table, missing, now), 0u);
    EXPECT_EQ(usage_score({}, used, now), 0u);
    EXPECT_EQ(usage_score(table, edges, now), 100u + 100 + 70 + 50 + 30 + 10 + 10);
}
