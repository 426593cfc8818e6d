// The move-to-space pane on screen (offscreen): its element ids, the keys through the
// application's dispatcher inside a command window's key context, the confirmation over it,
// clicks, the block shown without a space, the people counts from a fetch, and the screenshots
// for docs/ when KESTRAVA_DOCS_DIR is set.
#include "command_view/move_to_space_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "accessibility_tree.hpp"
#include "account/server.hpp"
#include "command_view/trash_dialog.hpp"
#include "globals/globals.hpp"
#include "keymap/keymap.hpp"
#include "locale_guard.hpp"
#include "move_to_support.hpp"
#include "qt_waits.hpp"
#include "screenshot_sheet.hpp"
#include "window_keys_support.hpp"

namespace kestrava::command_view {
namespace {

namespace mt = command::move_to;
using namespace testing_support::moving;
using testing_support::test_id;

// The item id shared by the tests. Its place comes from vault.places; a test that leaves it out of
// that map has a personal item.
const vault::ItemId kItem = test_id(1);

// Every test fills vault first and then calls make(), which opens the pane's state from it.
// Members are destroyed in reverse order, so host, which owns the view, goes before the vault,
// keys and globals that the view may still reach.
class MoveToSpaceViewTest : public ::testing::Test {
  protected:
    // The key context sits on the parent widget and the view is its child, so keys pressed in the
    // view are looked up as they would be in a command window. The fixed size is passed on to the
    // view in make().
    void SetUp() override {
        keymap::set_key_context(&host, "CommandWindow");
        host.resize(760, 520);
    }

    // Returns a view owned by host; a test must not delete it. The view is shown and focused on
    // return.
    MoveToSpaceView* make(std::vector<vault::ItemId> items) {
        auto state = mt::open_move_to_space(items, nullptr, vault.reading());
        EXPECT_TRUE(state.has_value());
        // The reading holds closures over the fixture's vault, not a copy of its data. A test that
        // changes vault after make() therefore changes what the view reads next.
        auto* view = new MoveToSpaceView(std::move(*state), vault.reading(), false, &host);
        view->on_event = [this](const mt::MoveToSpaceEvent& e) { events.push_back(e); };
        // The dispatcher comes from globals, where the fixture's keys member was set up, so a key
        // press runs through the bindings and not through direct calls to the view.
        view->listen(*globals.get<startup::KeyBindings>().dispatcher);
        view->resize(host.size());
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        view->show();
        view->setFocus();
        return view;
    }
    // Focus is set again before each key because an earlier click or the dialog may have taken it.
    // Processing events afterwards lets queued work finish before the test looks at the state.
    void press(MoveToSpaceView& view, Qt::Key key) {
        view.setFocus();
        QTest::keyClick(&view, key);
        QApplication::processEvents();
    }
    // The dialog object exists while hidden, so its visibility has to be asked. isVisibleTo judges
    // it relative to the view and does not depend on the window itself being on screen.
    static bool dialog_up(MoveToSpaceView& view) { return view.dialog()->isVisibleTo(&view); }
    // A label that is absent reads as "(none)", which keeps it apart from a label that is there
    // with an empty text.
    static QString label(MoveToSpaceView& view, const char* id) {
        auto* l = view.findChild<QLabel*>(id);
        return l != nullptr ? l->text() : QStringLiteral("(none)");
    }

    // The tests compare English sentences, so the locale is fixed before any widget is built.
    testing_support::LocaleGuard locale{"en"};
    globals::Globals globals;
    testing_support::InstalledKeys keys{globals};
    FakeVault vault;
    QWidget host;
    // Events in the order the view sent them. The view only reports: after a Back it stays up and
    // goes on taking keys, which the tests rely on.
    std::vector<mt::MoveToSpaceEvent> events;
};

TEST_F(MoveToSpaceViewTest, KeysChooseConfirmAndGoBackOneLayerAtATime) {
    vault.places = {{kItem, in_space(kA, "Family")}};
    vault.spaces.push_back({kC, "Club", true});
    auto* view = make({kItem});
    EXPECT_EQ(view->objectName(), "move-to-space");
    // The item is in Family, so that space is no destination. Three rows remain: 0 My items, 1
    // Work, 2 Club.
    for (const char* id : {"move-back", "move-primary", "move-space0", "move-space1", "move-space2"})
        EXPECT_NE(view->findChild<QWidget*>(id), nullptr) << id;
    EXPECT_EQ(view->findChild<QWidget*>("create-space"), nullptr);
    EXPECT_EQ(label(*view, "move-from-label"), "Family");
    EXPECT_EQ(label(*view, "move-here"), "It's here");

    press(*view, Qt::Key_Down);
    EXPECT_EQ(view->state().chosen, 1u);
    EXPECT_EQ(label(*view, "move-description"),
              "Everyone in Work will see this item, and people only in Family lose access. The item's key "
              "changes.");
    press(*view, Qt::Key_Up);
    press(*view, Qt::Key_Up);
    EXPECT_EQ(view->state().chosen, 2u) << "up from the first row wraps to the last";

    // A digit key does two things at once: 1 chooses row 0 and opens the confirmation without a
    // Return.
    press(*view, Qt::Key_1);
    ASSERT_TRUE(dialog_up(*view));
    EXPECT_EQ(view->state().chosen, 0u);
    EXPECT_EQ(view->dialog()->title()->text(), "Move to My items?");
    EXPECT_EQ(view->dialog()->description()->text(),
              "People in Family lose access. Only you and the people you invited directly keep seeing it.");
    EXPECT_EQ(view->findChild<QPushButton*>("move-confirm")->text(), "Move");
    EXPECT_EQ(view->findChild<QPushButton*>("move-cancel")->text(), "Cancel");
    press(*view, Qt::Key_Down);
    press(*view, Qt::Key_2);
    EXPECT_EQ(view->state().chosen, 0u) << "the dialog holds the choice";

    // Escape and Left close only the dialog while it is up and send nothing. Once it is down, the
    // next Escape leaves the pane and sends the one Back.
    press(*view, Qt::Key_Escape);
    EXPECT_FALSE(dialog_up(*view));
    EXPECT_TRUE(events.empty());
    press(*view, Qt::Key_Return);
    EXPECT_TRUE(dialog_up(*view));
    press(*view, Qt::Key_Left);
    EXPECT_FALSE(dialog_up(*view));
    press(*view, Qt::Key_Escape);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], mt::MoveToSpaceEvent(mt::Back{}));

    // The first Return opens the confirmation and the second confirms it. The personal destination
    // has no space id, hence the nullopt in the move.
    press(*view, Qt::Key_Return);
    press(*view, Qt::Key_Return);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], mt::MoveToSpaceEvent(mt::MoveOne{{kItem, "My items", std::nullopt, true}}));
}

TEST_F(MoveToSpaceViewTest, ClicksOnRowsAndButtons) {
    // No places are set, so all three items are personal. My items is then left out of the rows,
    // which makes row 0 Family and row 1 Work.
    auto* view = make({kItem, test_id(2), test_id(3)});
    EXPECT_EQ(label(*view, "move-subtitle"), "3 items");
    EXPECT_EQ(label(*view, "move-from-label"), "My items");
    EXPECT_EQ(label(*view, "move-here"), "They're here");

    QTest::mouseClick(view->findChild<QWidget*>("move-space1"), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(dialog_up(*view));
    EXPECT_EQ(view->dialog()->description()->text(),
              "Everyone in Work will see these 3 items. You can limit it later in Share.");
    // Cancel closes the dialog but keeps row 1 chosen, so the primary button below asks about Work
    // again.
    QTest::mouseClick(view->findChild<QPushButton*>("move-cancel"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(dialog_up(*view));
    EXPECT_EQ(view->state().chosen, 1u);

    QTest::mouseClick(view->findChild<QPushButton*>("move-primary"), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(dialog_up(*view));
    vault.places = {{test_id(2), in_space(kB, "Work")}};  // moved there meanwhile
    QTest::mouseClick(view->findChild<QPushButton*>("move-confirm"), Qt::LeftButton);
    QApplication::processEvents();
    // Places are read again at the confirmation, not taken from the opening. Item 2 is already in
    // Work by then, so of the three items only 1 and 3 are sent.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], mt::MoveToSpaceEvent(
                             mt::MoveMany{{{kItem, "Work", kB, false}, {test_id(3), "Work", kB, false}}}));

    view->back_clicked();
    QApplication::processEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], mt::MoveToSpaceEvent(mt::Back{}));
}

// To a screen reader the destinations are a list of items named by their places, the chosen
// one selected, and every control of the pane is named.
TEST_F(MoveToSpaceViewTest, DestinationsReadAsAListWithTheChosenOneSelected) {
    testing_support::ScreenReaderOn reader;
    vault.places = {{kItem, in_space(kA, "Family")}};
    vault.spaces.push_back({kC, "Club", true});
    auto* view = make({kItem});
    // The choice starts at row 0, so one Down reaches row 1 and another reaches row 2. Checking
    // two choices shows that the selected state follows the choice and leaves the old row.
    for (const std::size_t chosen : {std::size_t(1), std::size_t(2)}) {
        SCOPED_TRACE(chosen);
        while (view->state().chosen != chosen) press(*view, Qt::Key_Down);
        const auto nodes = testing_support::accessible_tree(view);
        testing_support::expect_named_controls(nodes);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto* row = testing_support::node_named(nodes, QString("move-space%1").arg(i));
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->role, QAccessible::ListItem);
            EXPECT_FALSE(row->name.isEmpty());
            EXPECT_EQ(bool(row->state.selected), i == chosen);
        }
        EXPECT_EQ(testing_support::node_named(nodes, "move-space0")->name, "My items");
    }
}

TEST_F(MoveToSpaceViewTest, WithoutASpaceTheBlockOffersToCreateOne) {
    vault.spaces.clear();
    auto* view = make({kItem});
    EXPECT_NE(view->findChild<QWidget*>("move-no-space"), nullptr);
    for (const char* id : {"move-primary", "move-space0", "move-from"})
        EXPECT_EQ(view->findChild<QWidget*>(id), nullptr) << id;
    // The button and the Return key lead to the same event here, so two OpenSpaces are expected
    // and no confirmation comes up.
    QTest::mouseClick(view->findChild<QPushButton*>("create-space"), Qt::LeftButton);
    QApplication::processEvents();
    press(*view, Qt::Key_Return);
    EXPECT_EQ(events, (std::vector<mt::MoveToSpaceEvent>{mt::OpenSpaces{}, mt::OpenSpaces{}}));
    EXPECT_FALSE(dialog_up(*view));
}

TEST_F(MoveToSpaceViewTest, PeopleCountsArriveFromTheFetchAndAFailureShowsNone) {
    auto* view = make({kItem});
    // Gives an empty string when the row, its label or the label's visibility is missing, so a
    // count that is hidden and one that was never made read the same.
    const auto counted = [&](std::size_t row) {
        auto* r = view->findChild<QWidget*>(QStringLiteral("move-space%1").arg(row));
        auto* l = r != nullptr ? r->findChild<QLabel*>("move-people") : nullptr;
        return l != nullptr && l->isVisibleTo(view) ? l->text() : QString();
    };
    EXPECT_EQ(counted(0), "");
    view->start_people_counts([]() -> account::CallResult<std::vector<sync::SpaceSummary>> {
        return std::unexpected(account::CallError::offline());
    });
    // A failed fetch shows nothing that could be waited for, so events run for a fixed 100 ms
    // before the count is checked to be still empty.
    QTest::qWait(100);
    EXPECT_EQ(counted(0), "");

    // The item is personal, so row 0 is Family and row 1 is Work. The listing holds Family alone,
    // with one member, which also checks the singular "1 person".
    sync::SpaceSummary family;
    family.id = kA;
    family.members = 1;
    // A second fetch on the same view must still deliver after the first one failed.
    view->start_people_counts(
        [family]() -> account::CallResult<std::vector<sync::SpaceSummary>> { return std::vector{family}; });
    testing_support::wait_with_events([&] { return !counted(0).isEmpty(); }, std::chrono::seconds(2),
                                      {"the people count of the first space"});
    EXPECT_EQ(counted(0), "1 person");
    EXPECT_EQ(counted(1), "") << "Work is not in the listing";
}

// Lets pending events and a further 30 ms pass before rendering, so that layout and late repaints
// are in the image.
QImage grab(QWidget& w) {
    w.show();
    QApplication::processEvents();
    QTest::qWait(30);
    return w.grab().toImage();
}

TEST_F(MoveToSpaceViewTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    testing_support::load_bundled_fonts();
    const QString dir = QString::fromUtf8(docs);
    // The vault has to be complete before make(), since the state is opened there. With the item
    // in Family the rows are My items, Work and Book club.
    vault.first = {"GitHub", 0, 255};
    vault.places = {{kItem, in_space(kA, "Family")}};
    vault.spaces = {{kA, "Family", true}, {kB, "Work", true}, {kC, "Book club", true}};
    auto* view = make({kItem});
    sync::SpaceSummary work, club;
    work.id = kB;
    work.members = 12;
    club.id = kC;
    club.members = 1;
    // The counts are handed straight to the view, so there is no fetch to wait for before the
    // picture is taken.
    view->apply_people_counts({work, club});
    // Moves from row 0 to Work for the first picture. Going back to row 0 afterwards makes the
    // second picture ask about My items.
    view->select_next();
    ASSERT_TRUE(grab(host).save(dir + "/move-to-space.png"));
    view->select_previous();
    view->confirm();
    ASSERT_TRUE(grab(host).save(dir + "/move-to-space-confirm.png"));
}

}  // namespace
}  // namespace kestrava::command_view
