// The keep pane's widgets offscreen: its element ids, the field that keeps what is typed across
// redraws, presses behind and inside it, a row's menu, and the screenshots for docs/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "command/details/keep/keep_pane.hpp"
#include "command_view/details/details_view.hpp"
#include "details_fixture.hpp"
#include "keymap/default_bindings.hpp"
#include "keymap/keymap.hpp"
#include "screenshot_sheet.hpp"

namespace kestrava::command_view {
namespace {

namespace keep = command::details::keep;
using command::details::DetailsPane;
using command::details::DetailsServices;
using namespace testing_support;

// Events run before and after the 30 ms wait, so that layout and painting queued by a redraw, and
// work a short timer starts meanwhile, have happened before the picture is taken.
QImage grab_keep(QWidget& w) {
    QApplication::processEvents();
    QTest::qWait(30);
    QApplication::processEvents();
    return w.grab().toImage();
}

// The item stored in SetUp and the pane made by view_of are tied by id 1: change one and the
// reload in view_of no longer finds its spare key.
class KeepPaneViewTest : public DetailsVault {
  protected:
    void SetUp() override {
        DetailsVault::SetUp();
        save(spare_key_item(1, "ana@example.com", vault::kRecoveryCodePrefix));
    }
    // Builds a shown view on closures in place of a network. Two of them capture members of the
    // fixture, so the view has to go before the test object does.
    std::unique_ptr<DetailsView> view_of() {
        auto pane = std::make_unique<DetailsPane>();
        pane->item_id = test_id(1);
        DetailsServices services;
        services.vault = &shared;
        services.now = [] { return kDetailsNow; };
        // The order matters, since tests address rows by index: 0 is a keeper with a name, 1 a
        // keeper without one whose address begins outside ASCII, 2 an invitation still waiting.
        services.keep.rows = [](const vault::ItemId&) {
            sync::CheckedInvitation waiting;
            waiting.email = "dora@example.com";
            return std::vector<keep::KeeperRow>{
                {false, "bea@example.com", "Bea Lima", test_id16(2), std::nullopt},
                {false, "élan@example.com", std::nullopt, test_id16(3), std::nullopt},
                {true, "dora@example.com", std::nullopt, {}, waiting}};
        };
        services.keep.fetch_holders = [this](const vault::ItemId&) { ++fetches; };
        services.context = [] {
            command::details::DetailsContext context;
            context.keeper_count = 3;  // two keepers and the waiting invitation
            return context;
        };
        // Taken before the move below, which empties the unique_ptr; the pane itself stays at the
        // same address.
        auto* p = pane.get();
        // Static, because the view gets a plain pointer to it: the map is built on the first call
        // and outlives each view.
        static const keymap::KeyMap keys = [] {
            keymap::KeyMap m;
            EXPECT_TRUE(keymap::bind_all(m).has_value());
            return m;
        }();
        auto v = std::make_unique<DetailsView>(std::move(pane), std::move(services), &keys);
        EXPECT_TRUE(command::details::reload_details(*p, v->services()));
        EXPECT_EQ(p->state.spare_key_state, 0);
        v->resize(440, 640);
        v->redraw();
        v->show();
        QApplication::processEvents();
        return v;
    }
    int fetches = 0;
};

TEST_F(KeepPaneViewTest, ThePaneDrawsItsRowsKeepsItsFieldAndClosesFromBehind) {
    auto v = view_of();
    keep::open_keep_pane(v->pane(), v->services());
    v->redraw();
    QApplication::processEvents();
    // Opening the pane asks for the holders once, and the redraw after it must not ask again.
    EXPECT_EQ(fetches, 1);
    for (const char* id : {"keep-sheet", "keep-pane", "keep-invite", "keep-list", "keep-bea@example.com",
                           "keep-élan@example.com", "keep-dora@example.com", "keep-hint"}) {
        SCOPED_TRACE(id);
        EXPECT_NE(v->findChild<QWidget*>(QString::fromUtf8(id)), nullptr);
    }
    EXPECT_EQ(v->findChild<QWidget*>("keep-error"), nullptr);
    const auto look = keep::keep_pane_look(v->pane(), v->services());
    ASSERT_TRUE(look);
    // Without a name the avatar comes from the address. The é of "élan" is two bytes in UTF-8, so
    // taking or upper-casing a single byte would break it.
    EXPECT_EQ(look->rows[1].avatar, "É");
    EXPECT_FALSE(look->rows[1].name);

    QLineEdit* field = v->keep_field();
    ASSERT_TRUE(field->isVisible());
    field->setFocus();
    QTest::keyClicks(field, "ana@example.com");
    EXPECT_EQ(v->pane().keep_field, "ana@example.com");
    // Return submits the field. The refusal lands in the pane's state first; the error widget
    // appears with the redraw that follows.
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(v->pane().keep_pane->message, "That's your own e-mail. Pick someone else.");
    v->redraw();
    QApplication::processEvents();
    EXPECT_NE(v->findChild<QWidget*>("keep-error"), nullptr);
    // The field is asked for again, because a redraw may have put another widget in place of the
    // earlier pointer's.
    EXPECT_EQ(v->keep_field()->text(), "ana@example.com");

    QTest::mouseClick(v->findChild<QWidget*>("keep-bea@example.com"), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(v->pane().keep_pane->menu_open);
    v->redraw();
    QApplication::processEvents();
    EXPECT_NE(v->findChild<QWidget*>("keep-option0"), nullptr);
    QTest::mouseClick(v->findChild<QWidget*>("keep-option1"), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(v->pane().sheet_dialog);
    EXPECT_TRUE(v->pane().sheet_dialog->new_code);
    // The dialog is dropped from the state directly, so that the redraw takes it away before the
    // presses below.
    v->pane().sheet_dialog.reset();
    v->redraw();
    QApplication::processEvents();

    // Positions are relative to the clicked widget: (4, 4) lies inside the pane and must leave it
    // open, while (10, 600) lands on the sheet around it and closes it.
    QTest::mouseClick(v->findChild<QWidget*>("keep-pane"), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(v->pane().keep_pane);
    QTest::mouseClick(v->findChild<QWidget*>("keep-sheet"), Qt::LeftButton, {}, QPoint(10, 600));
    EXPECT_FALSE(v->pane().keep_pane);
}

TEST_F(KeepPaneViewTest, ARowsMenuCastsAShadowBelowIt) {
    auto v = view_of();
    v->resize(560, 720);
    keep::open_keep_pane(v->pane(), v->services());
    keep::open_keeper_menu(v->pane(), v->services(), 0);
    v->redraw();
    const QImage with_menu = grab_keep(*v);
    auto* panel = v->findChild<QWidget*>("keep-menu");
    ASSERT_NE(panel, nullptr);
    // Measured while the menu is open, since the panel may be gone after the redraw without it,
    // and both pictures are compared at this spot.
    const QRect box(panel->mapTo(v.get(), QPoint(0, 0)), panel->size());
    keep::close_keeper_menu(v->pane(), v->services());
    v->redraw();
    const QImage without = grab_keep(*v);
    ASSERT_EQ(with_menu.size(), without.size());
    // Just under the panel's middle, where nothing else changes, the shadow darkens the pane.
    const qreal dpr = with_menu.devicePixelRatio();
    // Widget coordinates become image pixels through the ratio: at 2.0, a point at (100, 50) is
    // pixel (200, 100).
    const QPoint under(int((box.center().x()) * dpr), int((box.bottom() + 8) * dpr));
    ASSERT_TRUE(with_menu.rect().contains(under));
    EXPECT_LT(with_menu.pixelColor(under).lightness(), without.pixelColor(under).lightness());
}

TEST_F(KeepPaneViewTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    load_bundled_fonts();
    auto v = view_of();
    keep::open_keep_pane(v->pane(), v->services());
    v->redraw();
    ASSERT_TRUE(save_side_by_side({grab_keep(*v)}, QString::fromUtf8(docs) + "/details-keep-pane.png"));
    keep::open_keeper_menu(v->pane(), v->services(), 0);
    v->redraw();
    // Held in memory while the same view moves on to row 2, the invitation, so that both menus end
    // up in one picture.
    const QImage keeper_menu = grab_keep(*v);
    keep::close_keeper_menu(v->pane(), v->services());
    keep::open_keeper_menu(v->pane(), v->services(), 2);
    v->redraw();
    ASSERT_TRUE(save_side_by_side({keeper_menu, grab_keep(*v)},
                                  QString::fromUtf8(docs) + "/details-keep-pane-menu.png"));
}

}  // namespace
}  // namespace kestrava::command_view
