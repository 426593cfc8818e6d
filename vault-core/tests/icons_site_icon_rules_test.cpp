/*
 * Checks the rules that decide what a login's title and icon should become, using items and icons
 * built in memory with no vault file. The name an icon yields is one of the titles that count as
 * repeating the site, and only such titles may be replaced when an icon is applied or a title
 * refreshed. A separate rule decides whether the icon a login holds is still good at a given time.
 * Most checks are tables of named cases, and the trace reports the name of the one that fails.
 */
#include <gtest/gtest.h>

#include "kestrava/vault/icons/site_icon_rules.hpp"

namespace kestrava::vault::icons {
namespace {

// Given to the age rule as the current time, so the cases at the limit do not depend on the real
// clock.
constexpr std::int64_t kRulesNow = 1'800'000'000'000;

// An empty url adds no entry at all, rather than an entry with empty text.
Item login(std::string_view title, std::string_view url) {
    Login l;
    if (!url.empty()) l.urls.push_back(SecretString(url));
    Item item = new_item(std::move(l), 1);
    item.title = title;
    return item;
}

// The defaults make a current icon, so a case states only what it varies. Time and tile are
// optional because an icon lacking either must be tested too.
SiteIcon icon(std::string site, std::optional<std::string> name = {},
              std::optional<std::int64_t> at = kRulesNow, std::optional<std::uint8_t> tile = 2) {
    return SiteIcon{std::move(site), "image/png", {1, 2, 3}, std::move(name), at, tile};
}

// Without a usable name, the label just before the public suffix is capitalised:
// login.shop.example.co.uk has the suffix co.uk, so example becomes Example. An address or a bare
// suffix has no such label and gives nullopt.
TEST(SiteDisplayName, PrefersTheTrimmedNameElseTheCapitalisedDomain) {
    struct Case {
        const char* name;
        SiteIcon icon;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"own name trimmed", icon("example.com", "  Example Inc.\t"), "Example Inc."},
        {"blank name falls back to the domain", icon("example.com", "  "), "Example"},
        {"no name, subdomain and two-label suffix", icon("login.shop.example.co.uk"), "Example"},
        {"port ignored", icon("example.com:8443"), "Example"},
        {"IP address has none", icon("192.0.2.7"), std::nullopt},
        {"public suffix has none", icon("co.uk"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(site_display_name(c.icon), c.expected);
    }
}

TEST(TitleFollowsSite, OnlyTitlesThatRepeatTheSite) {
    struct Case {
        const char* name;
        const char* title;
        const char* host;
        // The icon held before any change. Its name lets a title set from an earlier icon, such as
        // Shop, still count as repeating the site.
        std::optional<SiteIcon> own;
        bool expected;
    };
    const Case cases[] = {
        {"empty", "", "example.com", {}, true},
        {"blank", " \t", "example.com", {}, true},
        {"host with spaces and port", "  example.com ", "example.com:8443", {}, true},
        {"host without www.", "example.com", "www.example.com", {}, true},
        {"capitalised host without www.", "Example.com", "www.example.com", {}, false},
        {"the host itself with www.", "www.example.com", "www.example.com", {}, true},
        {"old display name", "Example", "example.com", icon("example.com"), true},
        {"old own name", "Shop", "example.com", icon("example.com", "Shop"), true},
        {"a title of the user's own", "My bank", "example.com", icon("example.com"), false},
        {"case counts", "EXAMPLE.COM", "example.com", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The address is the same for each case, because the host under test is passed as its own
        // argument.
        Item item = login(c.title, "https://example.com");
        item.site_icon = c.own;
        EXPECT_EQ(title_follows_site(item, c.host), c.expected);
    }
}

TEST(IconIsCurrent, NeedsTheHostTileTwoAndAtMostNinetyDays) {
    struct Case {
        const char* name;
        const char* url;
        std::optional<SiteIcon> own;
        bool expected;
    };
    // The limit itself still counts as current, and 1 ms more does not. A time 5 ms ahead gives a
    // negative age and passes. With INT64_MIN a plain subtraction from now would overflow, so that
    // case demands an age that saturates and reads as too old.
    const Case cases[] = {
        {"fresh", "https://example.com/a", icon("example.com"), true},
        {"exactly 90 days", "https://example.com", icon("example.com", {}, kRulesNow - kIconAgeLimitMs),
         true},
        {"90 days and 1 ms", "https://example.com", icon("example.com", {}, kRulesNow - kIconAgeLimitMs - 1),
         false},
        {"from the future", "https://example.com", icon("example.com", {}, kRulesNow + 5), true},
        {"oldest time saturates", "https://example.com", icon("example.com", {}, INT64_MIN), false},
        {"tile 1", "https://example.com", icon("example.com", {}, kRulesNow, 1), false},
        {"no tile", "https://example.com", icon("example.com", {}, kRulesNow, std::nullopt), false},
        {"no fetched_at", "https://example.com", icon("example.com", {}, std::nullopt), false},
        {"another site", "https://www.example.com", icon("example.com"), false},
        {"port is part of the host", "https://example.com:8443", icon("example.com"), false},
        {"no icon", "https://example.com", {}, false},
        {"http site has no host", "http://example.com", icon("example.com"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Item item = login("t", c.url);
        item.site_icon = c.own;
        EXPECT_EQ(icon_is_current(item, kRulesNow), c.expected);
    }
    // A secure note has no address, so even a fresh icon on it is not current.
    Item note = new_item(SecureNote{}, 1);
    note.site_icon = icon("example.com");
    EXPECT_FALSE(icon_is_current(note, kRulesNow));
}

TEST(ApplySiteIcon, PutsTheIconOnAndRenamesOnlyTitlesThatRepeatTheSite) {
    struct Case {
        const char* name;
        const char* title;
        const char* url;
        SiteIcon fetched;
        // An empty string differs from none here: the address case gets its icon but has no name
        // to take, so its title stays empty.
        std::optional<std::string> title_after;  // none: nothing applied
    };
    const Case cases[] = {
        {"empty title takes the name", "", "https://shop.example.com", icon("shop.example.com", "Shop"),
         "Shop"},
        {"host title takes the domain", "shop.example.com", "https://shop.example.com",
         icon("shop.example.com"), "Example"},
        {"own title kept", "Groceries", "https://shop.example.com", icon("shop.example.com", "Shop"),
         "Groceries"},
        {"IP site without name keeps the title", "", "https://192.0.2.7", icon("192.0.2.7"), ""},
        {"other host refused", "", "https://example.org", icon("example.com"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Item item = login(c.title, c.url);
        auto out = apply_site_icon(item, c.fetched);
        // This must be fatal, as the lines below read out and title_after once out is known to
        // hold an item.
        ASSERT_EQ(out.has_value(), c.title_after.has_value());
        if (!out) continue;
        EXPECT_EQ(out->title.view(), *c.title_after);
        EXPECT_EQ(out->site_icon, c.fetched);
        // Apart from title and icon, the item returned must match the one passed in.
        EXPECT_EQ(out->notes, item.notes);
        EXPECT_EQ(out->content, item.content);
        // The same icon a second time changes nothing.
        EXPECT_FALSE(apply_site_icon(*out, c.fetched).has_value());
    }
}

// The title Mine is the user's own and stays put, so a result can come only from the icon. Each
// variant alters one field of the icon already held.
TEST(ApplySiteIcon, AnyFieldThatDiffersCountsAsAChange) {
    Item item = login("Mine", "https://example.com");
    item.site_icon = icon("example.com", "Ex");
    std::vector<SiteIcon> variants(4, *item.site_icon);
    variants[0].name.reset();
    variants[1].fetched_at = kRulesNow + 1;
    variants[2].tile.reset();
    variants[3].media_type = "image/webp";
    for (const auto& v : variants) EXPECT_TRUE(apply_site_icon(item, v).has_value());
}

// Works from the icon the login already holds, so no fetch is involved. The padded title repeats
// the name once trimmed but is not equal to it, so it is replaced; an exact match returns nothing,
// which avoids a needless save.
TEST(RefreshedTitle, FollowsTheSiteNameOnlyForRepeatingTitles) {
    struct Case {
        const char* name;
        const char* title;
        SiteIcon own;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"host title follows the name", "example.com", icon("example.com", "Example Shop"), "Example Shop"},
        {"already the name", "Example Shop", icon("example.com", "Example Shop"), std::nullopt},
        {"padded name is replaced by the exact one", " Example Shop ", icon("example.com", "Example Shop"),
         "Example Shop"},
        {"own title kept", "Work mail", icon("example.com", "Example Shop"), std::nullopt},
        {"no name for an address", "", icon("192.0.2.7"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Building the address from the icon's site keeps host and icon in step, so only the title
        // decides the result.
        Item item = login(c.title, "https://" + c.own.site);
        item.site_icon = c.own;
        auto out = refreshed_title(item);
        ASSERT_EQ(out.has_value(), c.expected.has_value());
        if (out) {
            EXPECT_EQ(out->title.view(), *c.expected);
            EXPECT_EQ(out->site_icon, item.site_icon);
        }
    }
}

}  // namespace
}  // namespace kestrava::vault::icons
