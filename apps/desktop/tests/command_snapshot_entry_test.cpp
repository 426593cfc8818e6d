// One entry of the snapshot: the fields and subtitle of each kind, the first site's host, the
// icon from the item or the icon table.
#include "command_snapshot_fixture.hpp"

namespace kestrava::command {
namespace {

using namespace testing_support;
using namespace snapshot_testing;
namespace db = vault::db;

// Checks what a reload derives for single entries. The fixture tests save items into a real vault,
// call reload() and then look entries up by title with entry(); a saved item has no entry before
// that reload, so the order matters. The host test needs no vault and calls vault::first_site_host
// directly with lists of websites. Kinds, main fields and issuers are compared as raw numbers, so
// a renumbering shows up here.
TEST_F(Snapshot, MainFieldAndSubtitleOfEachKind) {
    save(login_item(1, "with password", "ana"));
    // With no username the subtitle falls back to the site's host in lower case, and with no
    // password the main field is 0, where the login above has 1.
    save(login_item(2, "site only", "", {"https://Shop.Example.com/login"}, ""));
    vault::Item provider = login_item(3, "provider", "", {}, "");
    // This login has no username, website or password, so provider_name can come from the sign-in
    // alone: "google" is shown as "Google".
    std::get<vault::Login>(provider.content).sign_ins.push_back({vault::SecretString("google"), {}});
    save(provider);
    save(note_item(4, "note"));
    // The subtitle trims and capitalises this name to "ANA SILVA", while the search text holds it
    // as "ana silva". Of the number, just the last four digits show.
    save(card_item(5, "card", "  ana silva ", "4111 1111 1111 1111"));
    vault::Identity identity;
    identity.tax_id = vault::SecretString("123-45");
    vault::Item id_item = vault::new_item(vault::Boxed<vault::Identity>(identity), 1);
    id_item.title = vault::SecretString("identity");
    save(id_item);
    vault::ApiKey key;
    key.key_id = vault::SecretString("AKIA1");
    vault::Item key_item = vault::new_item(key, 1);
    key_item.title = vault::SecretString("api");
    save(key_item);
    vault::AccountCode account;
    account.email = vault::SecretString("ana@example.com");
    vault::Item account_item = vault::new_item(account, 1);
    account_item.title = vault::SecretString("account");
    save(account_item);
    // Two networks that differ in their password: the empty one, titled "wifi open", has main
    // field 26, and "secret", titled "wifi locked", has main field 1 as a login with a password
    // does.
    for (const char* pw : {"", "secret"}) {
        vault::Wifi wifi;
        wifi.ssid = vault::SecretString("home-net");
        wifi.password = vault::SecretString(pw);
        vault::Item w = vault::new_item(wifi, 1);
        w.title = vault::SecretString(std::string("wifi ") + (*pw ? "locked" : "open"));
        save(w);
    }
    reload();
    struct Case {
        const char* title;
        std::uint8_t kind, main_field;
        std::string subtitle;
        bool monospace;
    };
    const Case cases[] = {
        {"with password", 0, 1, "ana", false},
        {"site only", 0, 0, "shop.example.com", false},
        {"note", 1, 34, "", false},
        {"card", 2, 5, "ANA SILVA", false},
        {"identity", 3, 9, "123-45", true},
        {"api", 4, 21, "AKIA1", true},
        {"account", 5, 25, "ana@example.com", false},
        {"wifi open", 6, 26, "home-net", false},
        {"wifi locked", 6, 1, "home-net", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const VaultEntry& e = entry(c.title);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.main_field, c.main_field);
        EXPECT_EQ(e.subtitle, c.subtitle);
        EXPECT_EQ(e.subtitle_monospace, c.monospace);
    }
    EXPECT_EQ(entry("card").masked_card_number, "•••• 1111");
    EXPECT_EQ(entry("card").card_issuer, 0);
    EXPECT_EQ(entry("card").search_text, "card ana silva •••• 1111");
    // An entry that is no card has 255, since 0 is already the issuer of the 4111 card above.
    EXPECT_EQ(entry("note").card_issuer, 255);
    EXPECT_EQ(entry("provider").provider_name, std::optional<std::string>("Google"));
    EXPECT_FALSE(entry("with password").provider_name.has_value());
    EXPECT_EQ(entry("site only").search_text, "site only shop.example.com  https://shop.example.com/login");
}

TEST(FirstSiteHost, PicksTheFirstWebsite) {
    struct Case {
        const char* name;
        std::vector<std::string> websites;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"bare host with a trailing blank", {"", "example.com "}, "example.com"},
        {"http before https", {"http://a.example", "https://b.example"}, std::nullopt},
        {"a port", {"https://example.com:8443/x"}, "example.com:8443"},
        {"the default port", {"https://example.com:443/"}, "example.com"},
        {"capitals", {"https://WWW.Example.COM"}, "www.example.com"},
        {"nothing", {"   "}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vault::SecretString> w;
        for (const auto& s : c.websites) w.emplace_back(s);
        EXPECT_EQ(vault::first_site_host(w), c.host);
    }
}

TEST_F(Snapshot, IconsFromTheItemOrTheCache) {
    vault::Item own = login_item(1, "own", "", {"https://own.example"});
    own.site_icon = site_icon("own.example", "image/png");
    save(own);
    vault::Item gif = login_item(2, "gif", "", {"https://gif.example"});
    // site_icon stores the same PNG bytes under any type, so the media type alone keeps this icon
    // from being used.
    gif.site_icon = site_icon("gif.example", "image/gif");
    save(gif);
    // The host is that of the first item, yet over http the entry gets no icon.
    save(login_item(3, "plain http", "", {"http://own.example"}));
    save(note_item(4, "note"));
    in_vault([&](db::OpenVault& v) {
        // This is the one row in the icon table, so the icon of "own" has to come from its item.
        ASSERT_TRUE(db::store_site_icon(v, site_icon("gif.example", "image/png", 2)).has_value());
    });
    reload();
    ASSERT_TRUE(entry("own").icon);
    EXPECT_FALSE(entry("own").icon->image().isNull());
    ASSERT_TRUE(entry("gif").icon) << "a gif icon falls back to the cached icon of its host";
    EXPECT_EQ(entry("gif").icon->format(), IconFormat::Png);
    EXPECT_FALSE(entry("plain http").icon);
    EXPECT_FALSE(entry("note").icon);
    // Holding this copy keeps the old image alive over the reload, so equal pointers below mean
    // the same object and not a new one at a reused address.
    const auto first = entry("own").icon;
    reload();
    EXPECT_EQ(entry("own").icon, first) << "an unchanged icon keeps its image";
}

}  // namespace
}  // namespace kestrava::command
