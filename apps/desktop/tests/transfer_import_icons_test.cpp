// Importing logins brings their icons in: a CSV of five logins on sites of the local HTTPS
// server, read and written through the import window while the background fetcher runs. The
// Icons step counts the sites; each login ends with its site's icon and each site with its row
// in the icon cache. With KESTRAVA_DOCS_DIR set, the Icons step is saved as import-icons.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "i18n/translations.hpp"
#include "icons/fetch_site_icon.hpp"
#include "icons/icon_globals.hpp"
#include "kestrava/standin/https_fixture.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "qt_waits.hpp"
#include "screenshot_sheet.hpp"
#include "session_fixture.hpp"
#include "settings/stores.hpp"
#include "site_fetch_fixture.hpp"
#include "startup/site_icons_start.hpp"
#include "transfer_import_support.hpp"
#include "transfer_view/import_window.hpp"

namespace kestrava::transfer_view {
namespace {

// Drives a real import window from file choice to its last step while five host names are served
// from this machine. The fixture starts the server and builds a client whose routes lead to it.
// The test then registers each site's answers, adopts a vault, installs the fetcher and lets it go
// idle before the window opens. After that it pumps events, clicks, samples the window's state on
// each poll and finally reads the vault. One index ties a host to its colour, its delay and its
// login.
const char* const kHosts[] = {"alpha.test", "bravo.test", "charlie.test", "delta.test", "echo.test"};

class ImportIcons : public testing_support::SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        i18n::set_current_locale("en");
        auto started = standin::HttpsFixtureServer::start({{std::begin(kHosts), std::end(kHosts)}, {}});
        ASSERT_TRUE(started.has_value()) << started.error();
        server = std::move(*started);
        site_fetch::SiteClientOptions options;
        options.app_version = "1.2.3";
        options.policy = site_fetch::AddressPolicy::PublicAndLoopback;
        options.ca_file = server->ca_file();
        // The URLs in the CSV carry no port; the route supplies the one the server got when it
        // started.
        for (const char* host : kHosts) options.routes.push_back({host, "127.0.0.1", server->port()});
        client = site_fetch::SiteHttpClient::create(std::move(options));
        ASSERT_TRUE(client);
    }
    // Waits for work on both pools, then handles the events queued for this thread, all while the
    // session, server and client still exist. The base teardown has to come last.
    void TearDown() override {
        icons::site_fetch_pool().waitForDone();
        settings::stores::api_pool().waitForDone();
        QCoreApplication::processEvents();
        SessionTest::TearDown();
    }
    // Declared before the client, so it is destroyed after it.
    std::unique_ptr<standin::HttpsFixtureServer> server;
    std::shared_ptr<site_fetch::SiteHttpClient> client;
};

TEST_F(ImportIcons, FiveLoginsEndWithTheirIconsAndTheIconsStepCountsTheSites) {
    const char* colours[] = {"#0f766e", "#b45309", "#7c3aed", "#be123c", "#1d4ed8"};
    std::string csv(testing_support::kCsvHeader);
    for (int i = 0; i < 5; ++i) {
        const std::string host = kHosts[i];
        standin::FixtureAnswer page;
        page.headers.emplace_back("content-type", "text/html; charset=utf-8");
        page.body =
            "<html><head><link rel=\"icon\" type=\"image/png\" sizes=\"64x64\" "
            "href=\"/i.png\"></head></html>";
        server->answer(host, "/", std::move(page));
        standin::FixtureAnswer icon;
        icon.headers.emplace_back("content-type", "image/png");
        icon.body = testing_support::square_png(QColor(colours[i]));
        // Two sites answer slowly, so the step is seen part way.
        if (i >= 3) icon.head_delay = std::chrono::milliseconds(1500);
        server->answer(host, "/i.png", std::move(icon));
        csv += "Login " + std::to_string(i) + ",https://" + host + "/login,ana,pw" + std::to_string(i) + "\n";
    }
    session::adopt_account_items(*globals, make_vault(), {1'700'000'000'000, std::chrono::seconds(2000)});
    startup::install_site_icon_fetcher(*globals, client);
    const auto fetcher = globals->get<icons::IconFetcher>().fetcher;
    // Lets the fetcher settle before the import, so progress sampled later isn't left over from
    // the vault's adoption.
    ASSERT_TRUE(testing_support::wait_with_events(
        [&] { return !fetcher->running() && !globals->get<icons::IconProgress>().value; },
        std::chrono::milliseconds(20000)));

    const auto file = folder.path() / "passwords.csv";
    testing_support::write_bytes(file, csv);
    // The last argument stands in for a file dialog: it answers at once with the CSV's path,
    // captured by value.
    auto window = std::make_unique<ImportWindow>(
        *globals, QPointer<QWidget>(),
        [file](QWidget*, std::function<void(std::optional<std::filesystem::path>)> done) { done(file); });
    // The unique_ptr owns the window; deletion on close would free it a second time.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    // Looks the button up afresh on each call and gives null when none has that name, hence the
    // check before each click.
    const auto button = [&](const char* id) -> QPushButton* {
        for (auto* b : window->findChildren<QPushButton*>())
            if (b->objectName() == id) return b;
        return nullptr;
    };
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (!docs.isEmpty()) {
        testing_support::load_bundled_fonts();
        QFont font("Rubik");
        font.setPixelSize(14);
        QApplication::setFont(font);
    }
    QTest::qWait(20);
    ASSERT_NE(button("choose-file"), nullptr);
    button("choose-file")->click();
    ASSERT_TRUE(testing_support::wait_with_events(
        [&] { return std::holds_alternative<transfer::StepPreview>(window->state().step); },
        std::chrono::milliseconds(20000)));
    QTest::qWait(20);
    ASSERT_NE(button("import"), nullptr);
    button("import")->click();

    // Every Icons step seen on the way to Done, as (done, total), and what the window wrote.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    QStringList texts;
    bool saved = false;
    // The condition also records: it runs on every poll, so a state that comes and goes between
    // two polls isn't seen.
    ASSERT_TRUE(testing_support::wait_with_events(
        [&] {
            if (const auto* s = std::get_if<transfer::StepIcons>(&window->state().step)) {
                // Repeated polls of an unchanged count add one entry: (3, 5) polled four times is
                // stored once.
                if (seen.empty() || seen.back() != std::pair(s->done, s->total)) {
                    seen.emplace_back(s->done, s->total);
                    for (auto* l : window->findChildren<QLabel*>())
                        if (l->isVisible() && l->text().startsWith("Icons:")) texts << l->text();
                }
                // Takes the picture only at 3 or 4 of 5, and tries again on a later poll if saving
                // failed.
                if (!saved && !docs.isEmpty() && s->total == 5 && s->done >= 3 && s->done < 5) {
                    // This wait runs the event loop, which can replace the step, so `s` must not
                    // be read after it.
                    QTest::qWait(50);
                    saved = window->grab().toImage().save(QString::fromUtf8(docs) + "/import-icons.png");
                }
            }
            return std::holds_alternative<transfer::StepDone>(window->state().step);
        },
        std::chrono::milliseconds(30000)))
        << seen.size();
    ASSERT_FALSE(seen.empty()) << "the window went to Done without an Icons step";
    // Only the total is checked, since the window may reach Done before a poll sees 5 of 5.
    EXPECT_EQ(seen.back().second, 5u);
    EXPECT_TRUE(texts.contains("Icons: 3 of 5 sites")) << texts.join(" | ").toStdString();
    if (!docs.isEmpty()) {
        EXPECT_TRUE(saved);
    }

    auto items = current().vault->with_unlocked(
        [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 5u);
    for (const auto& item : *items) {
        ASSERT_TRUE(item.site_icon.has_value()) << item.title.view();
        EXPECT_EQ(item.site_icon->tile, 2);
    }
    auto cached =
        current().vault->with_unlocked([](vault::db::OpenVault& v) { return vault::db::list_site_icons(v); });
    ASSERT_TRUE(cached.has_value());
    // Each login has its own host, so five logins mean five cache rows.
    EXPECT_EQ(cached->size(), 5u);
}

}  // namespace
}  // namespace kestrava::transfer_view
