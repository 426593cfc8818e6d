// The details pane's widgets: value runs, card groups, the code's ring and split, the site
// check before the desktop opens an address, plain-text titles, the bottom bar, and the
// screenshots for docs/ when KESTRAVA_DOCS_DIR is set.
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <numbers>

#include "command_view/details/details_binding.hpp"
#include "command_view/details/details_view.hpp"
#include "details_fixture.hpp"
#include "keymap/default_bindings.hpp"
#include "keymap/keymap.hpp"
#include "screenshot_sheet.hpp"

namespace kestrava::command_view {
namespace {

using namespace testing_support;
using command::details::DetailsPane;
using command::details::DetailsServices;

TEST(DetailsValues, RevealedTextRunsByCharacterClass) {
    const std::vector<TextRun> runs = text_runs("ab12!?c");
    EXPECT_EQ(runs, (std::vector<TextRun>{{0, 2, 0}, {2, 2, 1}, {4, 2, 2}, {6, 1, 0}}));
    EXPECT_EQ(text_runs("é 9"), (std::vector<TextRun>{{0, 3, 0}, {3, 1, 1}}));
    EXPECT_TRUE(text_runs("").empty());
}

TEST(DetailsValues, CardNumbersGroupByFourAndCodesSplitInHalves) {
    EXPECT_EQ(grouped_card_number("4111 11 111111\t1234").view(), "4111 1111 1111 1234");
    EXPECT_EQ(grouped_card_number("4222222222222").view(), "4222 2222 2222 2");
    struct Case {
        const char* code;
        const char* shown;
    };
    for (const auto& c : {Case{"123456", "123 456"}, Case{"12345678", "1234 5678"}, Case{"12345", "12345"},
                          Case{"1234567", "123 4567"}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(command::details::split_code_for_display(c.code).view(), c.shown);
    }
    EXPECT_DOUBLE_EQ(countdown_angle(30, 30), 0.9999 * 2 * std::numbers::pi);
    EXPECT_DOUBLE_EQ(countdown_angle(15, 30), std::numbers::pi);
    EXPECT_DOUBLE_EQ(countdown_angle(0, 30), 0.0);
    EXPECT_DOUBLE_EQ(countdown_angle(5, 0), 0.9999 * 2 * std::numbers::pi);
}

TEST(DetailsSites, OnlyAddressesBothParsersReadAlikeAreOpened) {
    struct Case {
        const char* href;
        bool opened;
    };
    const Case cases[] = {
        {"https://mail.example/inbox", true},
        {"http://[::1]:8080/", true},
        {"ftp://files.example", false},
        {"javascript:alert(1)", false},
        {"https://example.com/%zz", false},
        {"https://exa mple.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        EXPECT_EQ(site_to_open(c.href).has_value(), c.opened);
    }
}

class DetailsViewTest : public DetailsVault {
  protected:
    std::unique_ptr<DetailsView> view_of(const vault::ItemId& id, bool show = true) {
        auto pane = std::make_unique<DetailsPane>();
        pane->item_id = id;
        DetailsServices services;
        services.vault = &shared;
        services.now = [] { return kDetailsNow; };
        services.send_event = [this](const command::details::DetailsEvent& e) { events.push_back(e.kind); };
        auto* p = pane.get();
        auto view = std::make_unique<DetailsView>(std::move(pane), std::move(services), &keys());
        EXPECT_TRUE(command::details::reload_details(*p, view->services()));
        p->selected_row = p->state.primary_row;
        view->resize(440, 620);
        view->redraw();
        if (show) view->show();
        QApplication::processEvents();
        return view;
    }
    static const keymap::KeyMap& keys() {
        static const keymap::KeyMap map = [] {
            keymap::KeyMap m;
            EXPECT_TRUE(keymap::bind_all(m).has_value());
            return m;
        }();
        return map;
    }
    std::vector<command::details::DetailsEventKind> events;
};

TEST_F(DetailsViewTest, TitlesAreShownAsPlainTextAndTheBarFollowsTheRow) {
    save(login_item(1, "<b>Shared</b> & <i>bold</i>", "ana", {"mail.example"}, "Tq7#vLm2!pZr9@wKs4"));
    auto view = view_of(test_id(1));
    auto* title = view->findChild<QLabel*>("details-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), "<b>Shared</b> & <i>bold</i>");
    auto* reveal = view->findChild<QPushButton*>("reveal");
    ASSERT_NE(reveal, nullptr);  // the password row is selected
    EXPECT_TRUE(reveal->text().startsWith("Reveal"));
    reveal->click();
    QApplication::processEvents();
    EXPECT_EQ(view->pane().revealed.size(), 1u);
    reveal = view->findChild<QPushButton*>("reveal");
    ASSERT_NE(reveal, nullptr);
    EXPECT_TRUE(reveal->text().startsWith("Hide"));
    EXPECT_TRUE(view->findChild<QPushButton*>("copy")->text().startsWith("Copy password"));

    ASSERT_TRUE(view->key_action("command_window::SelectNext"));
    QApplication::processEvents();
    EXPECT_TRUE(view->findChild<QPushButton*>("copy")->text().startsWith("Open and fill"));
    EXPECT_NE(view->findChild<QPushButton*>("copy-site"), nullptr);
    EXPECT_EQ(view->findChild<QPushButton*>("reveal"), nullptr);

    // Dropping the view wipes what it showed in clear.
    view.reset();
}

TEST_F(DetailsViewTest, PopupAndConfirmationAreDrawnOverThePane) {
    save(login_item(1, "Mail", "ana", {}, "Tq7#vLm2!pZr9@wKs4"));
    auto view = view_of(test_id(1));
    ASSERT_TRUE(view->key_action("item_details::OpenActions"));
    QApplication::processEvents();
    EXPECT_NE(view->findChild<QWidget*>("details-popup"), nullptr);
    ASSERT_TRUE(view->key_action("command_window::Dismiss"));
    ASSERT_TRUE(view->key_action("command_window::Delete"));
    QApplication::processEvents();
    EXPECT_EQ(view->findChild<QWidget*>("details-popup"), nullptr);
    auto* confirm = view->findChild<QPushButton*>("remove-field-confirm");
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    QApplication::processEvents();
    EXPECT_EQ(events, std::vector<command::details::DetailsEventKind>{command::details::DetailsEventKind::FieldRemoved});
}

QImage shot(QWidget& w) {
    QApplication::processEvents();
    QTest::qWait(30);
    QApplication::processEvents();
    return w.grab().toImage();
}

TEST_F(DetailsViewTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    load_bundled_fonts();
    vault::Item mail = with_tags(login_item(1, "GitHub", "ana@example.com", {"https://github.com/login"},
                                            "Tq7#vLm2!pZr9@wKs4"),
                                 {"work", "code"});
    vault::TotpRecord totp;
    totp.secret = vault::SecretBytes{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};
    std::get<vault::Login>(mail.content).totp = totp;
    mail.notes = "Recovery codes are in the safe.";
    save(mail);
    vault::Item visa = card_item(2, "Nubank", "Ana Souza", "4111 1111 1111 1234");
    auto& c = std::get<vault::CreditCard>(visa.content);
    c.expiry = vault::CardExpiry{8, 2029};
    c.security_code = "123";
    save(visa);
    save(login_item(3, "Old forum", "ana", {"forum.example"}, "Tq7#vLm2!pZr9@wKs4"));
    trash(test_id(3), kDetailsNow - 3 * 86'400'000);
    save(login_item(4, "Router", "admin", {"192.168.0.1"}, "password1"));
    save(login_item(5, "Wiki", "admin", {}, "password1"));

    std::vector<QImage> first;
    {
        auto view = view_of(test_id(1));
        view->pane().selected_row = 1;
        command::details::toggle_reveal(view->pane(), view->services());
        view->redraw();
        first.push_back(shot(*view));
    }
    {
        auto view = view_of(test_id(2));
        first.push_back(shot(*view));
    }
    {
        auto view = view_of(test_id(3));
        first.push_back(shot(*view));
    }
    ASSERT_TRUE(save_side_by_side(first, QString::fromUtf8(docs) + "/details-login-card-trash.png"));

    std::vector<QImage> second;
    {
        auto view = view_of(test_id(4));
        second.push_back(shot(*view));
        command::details::toggle_details_actions(view->pane(), view->services(), true);
        view->redraw();
        second.push_back(shot(*view));
        command::details::close_details_actions(view->pane(), view->services());
        view->pane().selected_row = 0;
        ASSERT_TRUE(view->key_action("command_window::Delete"));
        view->redraw();
        second.push_back(shot(*view));
    }
    ASSERT_TRUE(save_side_by_side(second, QString::fromUtf8(docs) + "/details-notices-menu-confirm.png"));
}

}  // namespace
}  // namespace kestrava::command_view
