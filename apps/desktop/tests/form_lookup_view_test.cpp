// The lookups on screen: the phone-country picker in Portuguese and a login's site icon in the
// header, drawn from the controller's record.
#include <QBuffer>
#include <QTest>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "command/form/country_picker.hpp"
#include "command/form/suggestions.hpp"
#include "command_view/form/lookup_rows.hpp"
#include "form_lookup_view_support.hpp"
#include "form_test_support.hpp"
#include "kestrava/vault/db/icon_rows.hpp"

namespace kestrava::testing_support {
namespace {

using namespace command::form;
using command_view::form::ItemFormView;

TEST_F(FormFixture, CountryPickerInPortuguese) {
    i18n::set_current_locale("pt-BR");
    auto s = services();
    s.draft_context = {"BR", true};
    ItemFormView view(watch(open_new_item_form(vault::kKindIdentity, false, s)));
    show_view(view);
    auto* button = view.findChild<QPushButton*>("phone-country");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "+55");
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    ASSERT_TRUE(view.form().country_search);
    const auto rows = rows_named(view, "phone-country-option-");
    ASSERT_FALSE(rows.empty());
    const auto choices = country_choices(view.form());
    EXPECT_EQ(choices[view.form().country_choice].code, "BR");
    for (auto* r : rows) EXPECT_TRUE(plain_text_only(r));
    save_shot(view, "form-phone-country-pt.png");

    auto* search = qobject_cast<QLineEdit*>(view.input_widget({FocusKind::CountrySearch, 0}));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), "Buscar país ou código");
    QTest::keyClicks(search, "portug");
    settle();
    search = qobject_cast<QLineEdit*>(view.input_widget({FocusKind::CountrySearch, 0}));
    ASSERT_NE(search, nullptr);
    QTest::keyClick(search, Qt::Key_Return);
    settle();
    EXPECT_EQ(view.form().phone_region, "PT");
    EXPECT_FALSE(view.form().country_search);
    EXPECT_TRUE(events.empty());
    i18n::set_current_locale("en");
}

QByteArray png_of(QColor color) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST_F(FormFixture, LoginShowsItsSiteIconAndDecodesOnlyKnownTypes) {
    vault::SiteIcon icon;
    icon.site = "github.com";
    icon.media_type = "image/png";
    const QByteArray png = png_of(QColor(36, 41, 47));
    icon.data.assign(png.begin(), png.end());
    icon.name = "GitHub";
    icon.fetched_at = now;
    icon.tile = 2;
    ASSERT_TRUE(vault->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::store_site_icon(v, icon); }));

    struct Case {
        const char* name;
        std::string media_type;
        QByteArray data;
        bool drawn;
    };
    const Case cases[] = {
        {"png", "image/png", png, true},
        {"gif is kept without an image", "image/gif", png, false},
        {"png bytes under another type", "image/jpeg", png, false},
        {"svg", "image/svg+xml", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8"/></svg>)", true},
        {"broken svg", "image/svg+xml", "<svg", false},
        {"empty", "image/png", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vault::SiteIcon probe = icon;
        probe.media_type = c.media_type;
        probe.data.assign(c.data.begin(), c.data.end());
        EXPECT_EQ(!command_view::form::site_icon_pixmap(probe, 24).isNull(), c.drawn);
    }

    ItemFormView view(watch(open_new_item_form(vault::kKindLogin, false, services())));
    show_view(view);
    auto* site = qobject_cast<QLineEdit*>(view.input_widget({FocusKind::Site, view.form().site_inputs.at(0).id}));
    ASSERT_NE(site, nullptr);
    site->setFocus();
    QTest::keyClicks(site, "https://github.com/login");
    settle();
    timers.advance(600);
    settle();
    ASSERT_TRUE(view.form().site_icon);
    EXPECT_NE(view.findChild<QWidget*>("form-site-icon"), nullptr);
    save_shot(view, "form-login-site-icon.png");
}

}  // namespace
}  // namespace kestrava::testing_support
