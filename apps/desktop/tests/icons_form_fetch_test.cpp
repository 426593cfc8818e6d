// The item form with the real fetch behind its hook: typing a fixture site's address shows the
// icon found on the local HTTPS server and proposes the site's name; answers reach the form
// on the main thread and only while their context lives.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QPromise>
#include <QTest>

#include "command/form/form_save.hpp"
#include "command/form/form_state.hpp"
#include "command_view/form/lookup_services.hpp"
#include "form_lookup_view_support.hpp"
#include "form_test_support.hpp"
#include "icons/fetch_site_icon.hpp"
#include "icons/show_fetched_icon.hpp"
#include "qt_waits.hpp"
#include "settings/stores.hpp"
#include "site_fetch_fixture.hpp"
#include "startup/site_icons_start.hpp"

namespace kestrava::testing_support {
namespace {

using namespace command::form;
using command_view::form::ItemFormView;

// A 180 × 180 touch icon: a lens on a rounded teal square.
std::string touch_icon_png() {
    QImage img(180, 180, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 180, 180);
        g.setColorAt(0, QColor(20, 184, 166));
        g.setColorAt(1, QColor(14, 90, 140));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(0, 0, 180, 180), 40, 40);
        p.setBrush(QColor(255, 255, 255, 235));
        p.drawEllipse(QPointF(90, 90), 46, 46);
        p.setBrush(QColor(250, 204, 21));
        p.drawEllipse(QPointF(90, 90), 22, 22);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes.toStdString();
}

bool wait_until(const std::function<bool()>& done, int ms = 15000,
                std::source_location where = std::source_location::current()) {
    return testing_support::wait_with_events(done, std::chrono::milliseconds(ms), {}, where);
}

class FormFetchFixture : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        server_fixture.SetUp();
    }
    void TearDown() override {
        // The fetch ran on the site fetch pool: its threads end here, so their TLS library state
        // is freed before the leak check at exit rather than raced by it.
        icons::site_fetch_pool().waitForDone();
        settings::stores::api_pool().waitForDone();
        FormFixture::TearDown();
    }
    struct Server : SiteServerFixture {
        void TestBody() override {}
        using SiteServerFixture::SetUp;
    } server_fixture;
};

TEST_F(FormFetchFixture, TypingASiteShowsItsFetchedIconAndProposesItsName) {
    auto& s = server_fixture;
    s.page("lumen.test", R"(<html><head><title>Lumen</title>
        <meta property="og:site_name" content="  Lumen   Bank ">
        <link rel="apple-touch-icon" sizes="180x180" href="/touch.png"></head></html>)");
    s.good_icon("lumen.test", "/touch.png", touch_icon_png());

    globals::Globals globals;
    startup::install_site_icon_fetcher(globals, s.client);
    FormServices with_fetch = services();
    command_view::form::add_lookup_services(with_fetch, globals);
    with_fetch.places = &places;

    ThemePalette palette;
    ItemFormView view(watch(open_new_item_form(vault::kKindLogin, false, std::move(with_fetch))));
    show_view(view);
    auto* site =
        qobject_cast<QLineEdit*>(view.input_widget({FocusKind::Site, view.form().site_inputs.at(0).id}));
    ASSERT_NE(site, nullptr);
    site->setFocus();
    QTest::keyClicks(site, "https://lumen.test/login");
    settle();
    timers.advance(600);
    ASSERT_TRUE(wait_until([&] { return view.form().site_icon.has_value(); }));
    settle();

    const vault::SiteIcon& icon = *view.form().site_icon;
    EXPECT_EQ(icon.site, "lumen.test");
    EXPECT_EQ(icon.media_type, "image/png");
    EXPECT_EQ(icon.name, "Lumen Bank");
    EXPECT_EQ(icon.tile, 2);
    EXPECT_EQ(icon.fetched_at.has_value(), true);
    EXPECT_LE(icon.data.size(), 8192u);
    EXPECT_EQ(QImage::fromData(icon.data.data(), int(icon.data.size()), "PNG").size(), QSize(128, 128));
    EXPECT_EQ(site_name_title(view.form(), current_draft(view.form())), "Lumen Bank");
    // The site's image fills the header's tile, the size of the kind tile it replaces.
    const QWidget* tile = view.findChild<QWidget*>("form-site-icon");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->size(), QSize(36, 36));
    EXPECT_EQ(s.requested(), (std::vector<std::string>{"lumen.test/", "lumen.test/touch.png"}));
    save_shot(view, "form-login-site-icon.png");
}

TEST(ShowFetchedIcon, AnswersOnceOnTheMainThreadWhileItsContextLives) {
    vault::SiteIcon icon;
    icon.site = "lumen.test";
    int answered = 0;
    std::optional<vault::SiteIcon> got;
    {
        QObject context;
        icons::show_fetched_icon(QtFuture::makeReadyFuture(icons::SiteFetch{icon, false}), &context,
                                 [&](icons::SiteFetch i) {
                                     ++answered;
                                     got = std::move(i.icon);
                                     EXPECT_EQ(QThread::currentThread(), qApp->thread());
                                 });
        ASSERT_TRUE(wait_until([&] { return answered > 0; }, 2000));
    }
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(got, icon);

    // A context gone before the fetch ends hears nothing.
    QPromise<icons::SiteFetch> promise;
    {
        QObject context;
        icons::show_fetched_icon(promise.future(), &context, [&](icons::SiteFetch) { ++answered; });
    }
    promise.start();
    promise.addResult(icons::SiteFetch{icon, false});
    promise.finish();
    QTest::qWait(50);
    QApplication::processEvents();
    EXPECT_EQ(answered, 1);
}

}  // namespace
}  // namespace kestrava::testing_support
