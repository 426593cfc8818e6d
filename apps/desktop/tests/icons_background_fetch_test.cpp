// The background icon fetcher as the application wires it: a real vault file in the session,
// the per-site fetch against the local HTTPS server, the vault jobs on the api pool.
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <algorithm>

#include "command_view/form/lookup_services.hpp"
#include "icons/fetch_site_icon.hpp"
#include "icons/icon_globals.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "qt_waits.hpp"
#include "session_fixture.hpp"
#include "settings/stores.hpp"
#include "site_fetch_fixture.hpp"
#include "site_fetch_fleet.hpp"
#include "startup/site_icons_start.hpp"
#include "syncing/sync_state.hpp"

namespace kestrava::testing_support {
namespace {

bool wait_for(const std::function<bool()>& done, int ms = 20000,
              std::source_location where = std::source_location::current()) {
    return wait_with_events(done, std::chrono::milliseconds(ms), {}, where);
}

vault::Item login(std::uint8_t seed, std::string_view title, std::string_view url) {
    vault::Login l;
    l.urls.push_back(vault::SecretString(url));
    vault::Item item = vault::new_item(std::move(l), 1'700'000'000'000);
    item.id.bytes.fill(seed);
    item.title = title;
    return item;
}

class BackgroundIcons : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        server_fixture.SetUp();
    }
    void TearDown() override {
        icons::site_fetch_pool().waitForDone();
        settings::stores::api_pool().waitForDone();
        QCoreApplication::processEvents();
        SessionTest::TearDown();
    }
    // The fetcher has settled: idle, and it has seen the session's last revision.
    bool settled(const std::shared_ptr<icons::Fetcher>& fetcher) {
        return !globals->get<icons::IconProgress>().value && !fetcher->running() &&
               globals->get<session::Session>().revision == fetcher->seen_revision();
    }
    // Several turns of the event loop and of the icon threads: nothing looked at or asked for.
    void expect_no_look(const std::shared_ptr<icons::Fetcher>& fetcher) {
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::processEvents();
            icons::site_fetch_pool().waitForDone();
        }
        EXPECT_FALSE(fetcher->running());
        EXPECT_EQ(fetcher->seen_revision(), std::nullopt);
        EXPECT_TRUE(server_fixture.requested().empty());
    }
    struct Server : SiteServerFixture {
        void TestBody() override {}
        using SiteServerFixture::SetUp;
    } server_fixture;
};

TEST_F(BackgroundIcons, OpeningTheVaultPutsEachSitesIconOnItsLoginsAndInTheCache) {
    auto& s = server_fixture;
    const char* colours[] = {"#0f766e", "#b45309", "#7c3aed", "#be123c"};
    int i = 0;
    for (const char* host : kFixtureHosts) {
        const std::string name = std::string(host) == "lumen.test" ? "Lumen Bank" : "";
        s.page(host,
               "<html><head>" +
                   (name.empty() ? "" : "<meta property=\"og:site_name\" content=\"" + name + "\">") +
                   "<link rel=\"icon\" type=\"image/png\" sizes=\"64x64\" href=\"/i.png\"></head></html>");
        s.good_icon(host, "/i.png", square_png(QColor(colours[i++])));
    }
    std::vector<vault::Item> items{login(1, "lumen.test", "https://lumen.test/login"),
                                   login(2, "Savings", "https://lumen.test/savings"),
                                   login(3, "", "https://icons.test"),
                                   login(4, "icons.test", "https://www.icons.test/"),
                                   login(5, "CDN", "cdn.icons.test"),
                                   login(6, "plain", "http://icons.test")};
    session::adopt_account_items(*globals, make_vault(items));
    GlobalCounter progress(*globals, icons::IconProgress::kGlobalName);

    startup::install_site_icon_fetcher(*globals, s.client);
    ASSERT_TRUE(globals->has<icons::IconFetcher>());
    auto fetcher = globals->get<icons::IconFetcher>().fetcher;
    ASSERT_TRUE(wait_for([&] {
        return progress.count > 0 && !globals->get<icons::IconProgress>().value && !fetcher->running() &&
               globals->get<session::Session>().revision == fetcher->seen_revision();
    }));

    auto read = [&](std::uint8_t seed) {
        vault::ItemId id;
        id.bytes.fill(seed);
        return current().vault->with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::read_item(v, id); });
    };
    const struct {
        std::uint8_t seed;
        const char* site;  // none: no icon
        const char* title;
    } expected[] = {
        {1, "lumen.test", "Lumen Bank"}, {2, "lumen.test", "Savings"}, {3, "icons.test", "Icons"},
        {4, "www.icons.test", "Icons"},  {5, "cdn.icons.test", "CDN"}, {6, nullptr, "plain"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.seed);
        auto item = read(e.seed);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->title.view(), e.title);
        if (!e.site) {
            EXPECT_FALSE(item->site_icon.has_value());
            continue;
        }
        ASSERT_TRUE(item->site_icon.has_value());
        EXPECT_EQ(item->site_icon->site, e.site);
        EXPECT_EQ(item->site_icon->tile, 2);
        EXPECT_EQ(item->site_icon->media_type, "image/png");
    }
    auto cached =
        current().vault->with_unlocked([](vault::db::OpenVault& v) { return vault::db::list_site_icons(v); });
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->size(), 4u);
    // Each site's page was asked for once, whatever the number of its logins.
    const auto asked = s.requested();
    for (const char* host : kFixtureHosts) {
        const auto page = std::string(host) + "/";
        EXPECT_EQ(std::count(asked.begin(), asked.end(), page), 1) << host;
    }

    // Its own writes start no further look; a save from elsewhere does, and finds nothing to fetch.
    const auto requests = s.requested().size();
    auto renamed = read(2);
    renamed->notes = "changed";
    ASSERT_TRUE(current().vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::save_item(v, *renamed); }));
    session::notify_vault_changed(*globals);
    ASSERT_TRUE(wait_for([&] {
        return globals->get<session::Session>().revision == fetcher->seen_revision() && !fetcher->running();
    }));
    EXPECT_EQ(s.requested().size(), requests);

    // The item form's save hands a site back: the fetcher forgets having tried it.
    ASSERT_TRUE(fetcher->attempted("lumen.test"));
    auto* hook = globals->try_get<command_view::form::SiteIconFetcherHook>();
    ASSERT_TRUE(hook != nullptr && hook->retry);
    hook->retry("lumen.test");
    EXPECT_FALSE(fetcher->attempted("lumen.test"));
    EXPECT_TRUE(fetcher->attempted("icons.test"));
}

}  // namespace
}  // namespace kestrava::testing_support

namespace kestrava::testing_support {
namespace {

TEST_F(BackgroundIcons, AFleetOfSitesGivesEveryLoginItsIconFetchingEachSiteOnce) {
    const std::size_t kSites = fleet_size();
    Fleet fleet;
    auto server = serve_fleet(fleet);
    ASSERT_TRUE(server.has_value()) << server.error();
    auto client = site_fetch::SiteHttpClient::create(fleet_client_options(**server));
    ASSERT_TRUE(client);

    std::vector<vault::Item> items;
    for (std::size_t n = 0; n < kSites; ++n) {
        items.push_back(login(0, "Login " + std::to_string(n), "https://" + fleet.site(n) + "/sign-in"));
        for (std::size_t b = 0; b < 4; ++b) items.back().id.bytes[b] = std::uint8_t(n >> (8 * b));
    }
    session::adopt_account_items(*globals, make_vault(items));
    GlobalCounter progress(*globals, icons::IconProgress::kGlobalName);
    const auto start = std::chrono::steady_clock::now();
    startup::install_site_icon_fetcher(*globals, client);
    auto fetcher = globals->get<icons::IconFetcher>().fetcher;
    ASSERT_TRUE(wait_for([&] { return progress.count > 0 && settled(fetcher); }, 240'000));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    auto all = current().vault->with_unlocked(
        [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), kSites);
    std::size_t wrong = 0;
    for (const auto& item : *all) {
        std::size_t n = 0;
        for (std::size_t b = 0; b < 4; ++b) n |= std::size_t(item.id.bytes[b]) << (8 * b);
        if (!item.site_icon || item.site_icon->site != fleet.site(n) || item.site_icon->tile != 2) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    auto cached =
        current().vault->with_unlocked([](vault::db::OpenVault& v) { return vault::db::list_site_icons(v); });
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->size(), kSites);
    std::size_t twice = 0;
    for (std::size_t n = 0; n < kSites; ++n) {
        if (fleet.served(n) != 1 || fleet.asked(fleet.site(n) + "/") != 1) ++twice;
    }
    EXPECT_EQ(twice, 0u);
    EXPECT_LE(fleet.most_in_flight(), 16);
    // Progress came at most four times a second (and at its two ends), not once per site.
    EXPECT_LE(progress.count, int(4 * seconds) + 8) << seconds << " s";
}

TEST_F(BackgroundIcons, TheFirstLookWaitsForTheWindowsFirstListingOfTheVault) {
    auto& s = server_fixture;
    s.page("icons.test", R"(<link rel="icon" href="/i.png">)");
    s.good_icon("icons.test", "/i.png", square_png(QColor("#0f766e")));
    startup::install_site_icon_fetcher(*globals, s.client);
    auto fetcher = globals->get<icons::IconFetcher>().fetcher;
    // The unlock, and the window's first listing of the vault begun in the same turn; then an
    // item saved while it lasts.
    session::adopt_account_items(*globals, make_vault({login(1, "", "https://icons.test/")}));
    globals->set(session::FirstListing{current().vault});
    auto saved = login(2, "Docs", "https://icons.test/docs");
    ASSERT_TRUE(current().vault->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::save_item(v, saved); }));
    const auto revision = current().revision;
    session::notify_vault_changed(*globals);
    ASSERT_NE(current().revision, revision);
    expect_no_look(fetcher);

    // The listing complete, the look runs.
    globals->remove<session::FirstListing>();
    ASSERT_TRUE(wait_for([&] { return !s.requested().empty(); }));
    ASSERT_TRUE(wait_for([&] { return settled(fetcher); }));
    EXPECT_EQ(s.requested(), (std::vector<std::string>{"icons.test/", "icons.test/apple-touch-icon.png",
                                                       "icons.test/i.png"}));
}

// A first pull into this computer writes page after page with the vault held; the look, which
// reads every item with the vault held, waits for its end instead of holding each page back.
TEST_F(BackgroundIcons, TheLookWaitsForTheEndOfAFirstPull) {
    auto& s = server_fixture;
    s.page("icons.test", R"(<link rel="icon" href="/i.png">)");
    s.good_icon("icons.test", "/i.png", square_png(QColor("#0f766e")));
    startup::install_site_icon_fetcher(*globals, s.client);
    auto fetcher = globals->get<icons::IconFetcher>().fetcher;
    auto& pull = globals->set(syncing::Syncing{});
    pull.view.first_sync = true;
    globals->notify<syncing::Syncing>();
    // The unlock of a new device, and a page of the pull written and published.
    session::adopt_account_items(*globals, make_vault({login(1, "", "https://icons.test/")}));
    ASSERT_TRUE(current().vault->with_unlocked([&](vault::db::OpenVault& v) {
        return vault::db::save_item(v, login(2, "Docs", "https://icons.test/docs"));
    }));
    session::notify_vault_changed(*globals);
    expect_no_look(fetcher);

    // The pull over while a window still reads its last pages: that window's handler of the
    // same change, which runs after the fetcher's, marks its listing; the look waits for it.
    globals->get<syncing::Syncing>().view.first_sync = false;
    globals->notify<syncing::Syncing>();
    globals->set(session::FirstListing{current().vault});
    expect_no_look(fetcher);

    // Those pages listed, the look runs.
    globals->remove<session::FirstListing>();
    ASSERT_TRUE(wait_for([&] { return !s.requested().empty(); }));
    ASSERT_TRUE(wait_for([&] { return settled(fetcher); }));
    EXPECT_EQ(fetcher->seen_revision(), current().revision);

    // A pull whose pages were all listed: its end alone starts the look.
    s.page("lumen.test", R"(<link rel="icon" href="/l.png">)");
    s.good_icon("lumen.test", "/l.png", square_png(QColor("#1d4ed8")));
    globals->get<syncing::Syncing>().view.first_sync = true;
    globals->notify<syncing::Syncing>();
    ASSERT_TRUE(current().vault->with_unlocked([&](vault::db::OpenVault& v) {
        return vault::db::save_item(v, login(3, "Lumen", "https://lumen.test/"));
    }));
    session::notify_vault_changed(*globals);
    globals->get<syncing::Syncing>().view.first_sync = false;
    globals->notify<syncing::Syncing>();
    ASSERT_TRUE(wait_for([&] {
        const auto asked = s.requested();
        return std::ranges::find(asked, std::string("lumen.test/l.png")) != asked.end();
    }));
    ASSERT_TRUE(wait_for([&] { return settled(fetcher); }));
    EXPECT_EQ(fetcher->seen_revision(), current().revision);
}

}  // namespace
}  // namespace kestrava::testing_support
