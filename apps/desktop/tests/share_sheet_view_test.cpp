// The share sheet's widgets offscreen: the element ids the sheet draws, the field that keeps
// what is typed across redraws, presses behind and inside the sheet, the open menu, names drawn
// as plain text, and the screenshots for docs/.
#include "command_view/details/share_sheet_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "accessibility_tree.hpp"
#include "command/details/share/share_look.hpp"
#include "command/details/share/share_operations.hpp"
#include "command_view/details/details_view.hpp"
#include "details_fixture.hpp"
#include "keymap/default_bindings.hpp"
#include "keymap/keymap.hpp"
#include "locale_guard.hpp"
#include "screenshot_sheet.hpp"

namespace kestrava::command_view {
namespace {

namespace share = command::details::share;
using command::details::DetailsPane;
using command::details::DetailsServices;
using namespace testing_support;

// Every byte gets the same value, so ids with different seeds never compare equal. Tests can
// rebuild an id from its seed, as the removal of Olaf does with seed16(21).
share::Id16 seed16(std::uint8_t seed) {
    share::Id16 out{};
    out.fill(seed);
    return out;
}

// Ana's item in the space Family, reached by everyone, the group Kids and two people.
// `met`: whether the account met Bea and Olaf itself.
share::LoadedAccess family(std::string bea_name = "Bea Lima", bool met = true) {
    // The answer holds four entries with access: everyone, one group and two people. Tests rely on
    // that number and order, the share button showing 4 and the level menu finding Olaf at index
    // 3, so a new entry here shifts both.
    share::LoadedAccess loaded;
    auto& a = loaded.access;
    a.in_space = true;
    a.space = seed16(1);
    a.members = 3;
    a.everyone = vault::ShareLevel::View;
    // Kids has the same id, seed16(11), here and among the space's groups below, which makes it a
    // group that already has access. Finance and Field trips are left as groups without it.
    a.groups = {{"Kids", seed16(11), vault::ShareLevel::Edit}};
    // Bea has a name and Olaf has none, so the two rows differ in height. The last value tells
    // them apart as well: Olaf is the one outside the space, which mutes Manages in his menu.
    a.people = {{"bea@example.com", std::move(bea_name), seed16(20), false, false, false, true, false, met,
                 vault::ShareLevel::Manage, true},
                {"olaf@example.com", std::nullopt, seed16(21), false, false, false, met, false, met,
                 vault::ShareLevel::Edit, false}};
    loaded.context = share::SpaceShareContext{
        "Family", {{seed16(10), "Finance"}, {seed16(11), "Kids"}, {seed16(12), "Field trips"}}, seed16(13)};
    return loaded;
}

// Events are run, given 30 ms and run again so that layout, paints and short timers can settle
// before the widget is rendered to an image.
QImage grab_sheet(QWidget& w) {
    QApplication::processEvents();
    QTest::qWait(30);
    QApplication::processEvents();
    return w.grab().toImage();
}

class ShareSheetViewTest : public DetailsVault {
  protected:
    void SetUp() override {
        DetailsVault::SetUp();
        // The base set-up runs first because the item and its server row are put into what it
        // prepares. Both use test_id(1), the id view_of opens.
        save(login_item(1, "Home router", "admin", {"192.168.0.1"}, "Tq7#vLm2!pZr9@wKs4"));
        server_row(test_id(1), Row{.access_count = 4});
    }
    std::unique_ptr<DetailsView> view_of(bool show = true) {
        auto pane = std::make_unique<DetailsPane>();
        pane->item_id = test_id(1);
        DetailsServices services;
        services.vault = &shared;
        services.now = [] { return kDetailsNow; };
        services.show_toast = [this](const std::string& t) { toasts.push_back(t); };
        auto& s = services.share;
        s.accounts_ready = [] { return true; };
        // The member is read at each call, so a test can change the invitations while the view
        // exists and the next call sees the change.
        s.pending_invitations = [this](const vault::ItemId&) { return invitations; };
        // The callback is kept instead of called, which leaves the sheet waiting. A test can look
        // at the loading state first and give the answer when it chooses.
        s.load_access = [this](const vault::ItemId&,
                               std::function<void(share::CallResult<share::LoadedAccess>)> done) {
            loads.push_back(std::move(done));
        };
        // The action is only recorded and its callback dropped, so no outcome ever reaches the
        // sheet.
        s.run_action = [this](const vault::ItemId&, const share::ShareAction& a,
                              std::function<void(share::ShareOutcome)>) { sent.push_back(a); };
        // The pane is moved into the view on the next line; this plain pointer is how the reload
        // still reaches it afterwards.
        auto* p = pane.get();
        auto v = std::make_unique<DetailsView>(std::move(pane), std::move(services), &keys());
        EXPECT_TRUE(command::details::reload_details(*p, v->services()));
        v->resize(440, 640);
        v->redraw();
        // Checks with isVisible() need the shown view, since a child of a hidden window never
        // counts as visible.
        if (show) v->show();
        QApplication::processEvents();
        return v;
    }
    static const keymap::KeyMap& keys() {
        // Built once and kept until the program ends, because views are given a pointer to it. A
        // failed binding is therefore reported only in the test that first builds a view.
        static const keymap::KeyMap map = [] {
            keymap::KeyMap m;
            EXPECT_TRUE(keymap::bind_all(m).has_value());
            return m;
        }();
        return map;
    }
    // Opens the sheet and answers its load.
    void open(DetailsView& v, share::LoadedAccess access = family()) {
        share::toggle_share_sheet(v.pane(), v.services());
        // An ASSERT in a helper leaves only the helper, not the test that called it. Here it keeps
        // back() from being called on an empty vector.
        ASSERT_FALSE(loads.empty());
        // The newest request is the one to answer. Where a test makes several views in turn, the
        // earlier callbacks belong to views that are already gone.
        loads.back()(std::move(access));
        v.redraw();
        QApplication::processEvents();
    }
    template <typename W = QWidget>
    W* find(QWidget& v, const char* id) {
        // Looks the element up by object name and by type, so the result is also null when the id
        // exists on a widget that is not a W.
        return v.findChild<W*>(QString::fromUtf8(id));
    }
    // The point is in the widget's own coordinates. The default is near the top left corner; a
    // null point would make QTest click the centre instead.
    void press(QWidget* w, QPoint at = {4, 4}) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }

    std::vector<sync::CheckedInvitation> invitations = [] {
        sync::CheckedInvitation invitation;
        invitation.email = "cleo@example.com";
        invitation.share = true;
        return std::vector<sync::CheckedInvitation>{invitation};
    }();
    std::vector<std::function<void(share::CallResult<share::LoadedAccess>)>> loads;
    std::vector<share::ShareAction> sent;
    std::vector<std::string> toasts;
};

TEST_F(ShareSheetViewTest, TheSheetDrawsItsElementsAndKeepsTheFieldAcrossRedraws) {
    auto v = view_of();
    // Before the access list arrives the item is known to be shared: loading marks in the button
    // and, with no invitation to list either, in the sheet.
    v->pane().state.others_with_access = 2;
    // Cleo's invitation is taken away for the loading check, as with an invitation to list the
    // sheet would draw a list, and is put back before the sheet is opened again.
    const auto saved = std::exchange(invitations, {});
    share::toggle_share_sheet(v->pane(), v->services());
    v->redraw();
    QApplication::processEvents();
    EXPECT_NE(find(*v, "share-loading"), nullptr);
    EXPECT_EQ(find(*v, "share-list"), nullptr);
    auto* count = find<QPushButton>(*v, "share");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->accessibleName(), "share-count-loading");
    // Opening the sheet anew with the invitation restored lets the checks below find Cleo's row
    // beside those of the loaded access.
    share::close_share_sheet(v->pane(), v->services());
    invitations = saved;
    share::toggle_share_sheet(v->pane(), v->services());
    loads.back()(family());
    v->redraw();
    QApplication::processEvents();
    EXPECT_EQ(find(*v, "share-loading"), nullptr);
    // The count comes to 1 + 1 + 2 = 4. Cleo, who is only invited, does not add to it, and the 2
    // set above no longer shows.
    EXPECT_EQ(find<QPushButton>(*v, "share")->text(), "4");  // everyone, Kids, Bea, Olaf

    // The ids follow the data: the group Kids appears in lower case, people by address after a
    // colon, and invitations by address after a hyphen.
    for (const char* id : {"share-sheet", "share-popover", "share-send", "share-level", "share-list",
                           "share-space", "share-group:kids", "share-person:bea@example.com",
                           "share-person:olaf@example.com", "share-invited-cleo@example.com"}) {
        SCOPED_TRACE(id);
        EXPECT_NE(find(*v, id), nullptr);
    }
    EXPECT_EQ(find(*v, "share-error"), nullptr);

    // Typing goes through the field into the record, and the field stays across a redraw.
    QLineEdit* field = v->share_field();
    ASSERT_TRUE(field->isVisible());
    field->setFocus();
    // "fi" begins both Finance and Field trips, whatever the case, and not Kids, so exactly these
    // two are looked for as suggestions 0 and 1.
    QTest::keyClicks(field, "fi");
    EXPECT_EQ(v->pane().share_field, "fi");
    v->redraw();
    QApplication::processEvents();
    // The field is asked for again after the redraw, so the check covers what the view now shows
    // and not an old pointer.
    EXPECT_EQ(v->share_field()->text(), "fi");
    EXPECT_TRUE(v->share_field()->isVisible());
    ASSERT_NE(find(*v, "share-suggestions"), nullptr);
    EXPECT_NE(find(*v, "share-suggestion0"), nullptr);  // Finance
    EXPECT_NE(find(*v, "share-suggestion1"), nullptr);  // Field trips

    // A press inside the popover keeps the sheet; one behind it closes the sheet.
    press(find(*v, "share-popover"), {2, 200});
    EXPECT_TRUE(v->pane().share_sheet);
    // This point lies low at the left of a view 640 high, clear of the popover. Changing the size
    // in view_of or the popover's place can move it onto something else.
    press(find(*v, "share-sheet"), {10, 600});
    EXPECT_FALSE(v->pane().share_sheet);
    v->redraw();
    QApplication::processEvents();
    EXPECT_EQ(find(*v, "share-popover"), nullptr);
    // The field is hidden, not destroyed, so share_field() can still be called once the sheet is
    // closed.
    EXPECT_FALSE(v->share_field()->isVisible());
}

TEST_F(ShareSheetViewTest, ARowsPressOpensItsMenuWhoseOptionsChooseAndAnOutsidersManagesIsMuted) {
    auto v = view_of();
    open(*v);
    // The press only sets the menu in the pane's state; its widgets are there to find after the
    // redraw.
    press(find(*v, "share-person:olaf@example.com"));
    ASSERT_TRUE(v->pane().share_sheet->menu);
    v->redraw();
    QApplication::processEvents();
    ASSERT_NE(find(*v, "share-level-menu"), nullptr);
    const auto look = share::share_sheet_look(v->pane(), false);
    ASSERT_TRUE(look && look->menu);
    // The order matters to the indexes below: 1 is Edit, the level family() gives Olaf and so the
    // checked one, 2 is Manages and 3 is Remove.
    ASSERT_EQ(look->menu->options.size(), 4u);
    EXPECT_EQ(look->menu->options[2].tone, share::OptionTone::Muted);
    EXPECT_FALSE(look->menu->options[2].enabled);
    EXPECT_EQ(look->menu->options[3].tone, share::OptionTone::Danger);
    EXPECT_TRUE(look->menu->options[1].checked);
    // A press on the muted Manages does nothing; Remove sends the removal.
    press(find(*v, "share-level-option2"));
    EXPECT_TRUE(v->pane().share_sheet->menu);
    EXPECT_TRUE(sent.empty());
    press(find(*v, "share-level-option3"));
    ASSERT_EQ(sent.size(), 1u);
    // seed16(21) is Olaf's id in family(), so this proves that the removal names the person whose
    // row was pressed.
    EXPECT_EQ(sent[0], (share::ShareAction{share::RemovePerson{seed16(21)}}));
}

// The sheet as a screen reader meets it: the field named by what it asks, each person's and
// circle's row a menu button named by its title that also tells its level and any note, the
// level menu's options named with the current one checked.
TEST_F(ShareSheetViewTest, TheSheetReadsToAScreenReaderWithItsLevelsAndNotes) {
    // The reader and the locale are set before the view is built, so its widgets and English texts
    // are made under both.
    testing_support::ScreenReaderOn reader;
    LocaleGuard locale("en");
    auto v = view_of();
    open(*v, family("Bea Lima", false));
    auto nodes = testing_support::accessible_tree(v.get());
    testing_support::expect_named_controls(nodes);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(v->share_field())->text(QAccessible::Name).isEmpty());
    // Nodes are looked up by element id, while the node's name is what is read out, here "Bea
    // Lima".
    const auto* bea = testing_support::node_named(nodes, "share-person:bea@example.com");
    ASSERT_NE(bea, nullptr);
    EXPECT_EQ(bea->role, QAccessible::ButtonMenu);
    EXPECT_EQ(bea->name, "Bea Lima");
    EXPECT_TRUE(bea->description.contains("Still needs to be confirmed as the right person."))
        << bea->description.toStdString();
    const auto* kids = testing_support::node_named(nodes, "share-group:kids");
    ASSERT_NE(kids, nullptr);
    EXPECT_FALSE(kids->name.isEmpty());

    press(find(*v, "share-person:olaf@example.com"));
    v->redraw();
    QApplication::processEvents();
    // The options were drawn after the first tree was taken, so a new one is needed. The pointers
    // found in the old tree are not used past this line.
    nodes = testing_support::accessible_tree(v.get());
    testing_support::expect_named_controls(nodes);
    QStringList checked;
    for (int i = 0; i < 4; ++i) {
        const auto* option = testing_support::node_named(nodes, QString("share-level-option%1").arg(i));
        ASSERT_NE(option, nullptr) << i;
        EXPECT_EQ(option->role, QAccessible::MenuItem);
        EXPECT_FALSE(option->name.isEmpty());
        // Names are collected instead of counted so that the size check catches both no checked
        // option and more than one. For Olaf the single one is Edit.
        if (option->state.checked) checked << option->name;
    }
    EXPECT_EQ(checked.size(), 1) << "the person's level, alone";
}

TEST_F(ShareSheetViewTest, NamesAndAddressesAreDrawnAsTheyAreWritten) {
    auto v = view_of();
    open(*v, family("<b>Bea</b> <img src=\"http://127.0.0.1:9/x.png\">"));
    const auto look = share::share_sheet_look(v->pane(), false);
    ASSERT_TRUE(look);
    const auto row = std::find_if(look->rows.begin(), look->rows.end(),
                                  [](const auto& r) { return r.id == "share-person:bea@example.com"; });
    ASSERT_NE(row, look->rows.end());
    EXPECT_EQ(row->title, "<b>Bea</b> <img src=\"http://127.0.0.1:9/x.png\">");
    // The avatar takes the first character as written. Had the tags been stripped, it would be
    // "B".
    EXPECT_EQ(row->avatar, "<");
    // The row paints the text itself; nothing reads it as rich text.
    const auto labels = v->findChildren<QLabel*>();
    // A label left at Qt's default format would guess that this text is rich. The check passes if
    // no label holds the tag, or if those that do are set to plain text.
    EXPECT_TRUE(std::none_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text().contains("<b>") && l->textFormat() != Qt::PlainText;
    }));
}

// People the account knows only from the service's answers carry the note under their lines,
// and their rows grow by it; the others keep their heights.
TEST_F(ShareSheetViewTest, PeopleNeverMetShowThatTheyStillNeedToBeConfirmed) {
    struct Case {
        const char* locale;
        bool met;
        std::optional<std::string> note;
    };
    // The first two cases show the note in two languages; the third has both people met and
    // expects no note at all, not an empty one.
    const Case cases[] = {{"en", false, "Still needs to be confirmed as the right person."},
                          {"pt-BR", false, "Ainda precisa ser confirmado como a pessoa certa."},
                          {"en", true, std::nullopt}};
    for (const auto& c : cases) {
        LocaleGuard locale(c.locale);
        // Each round builds a new view after its locale is set, and the view is destroyed before
        // the locale guard.
        auto v = view_of();
        open(*v, family("Bea Lima", c.met));
        const auto look = share::share_sheet_look(v->pane(), false);
        ASSERT_TRUE(look);
        // The rows do not grow alike: Bea's goes from 48 to 64 and Olaf's from 40 to 48, so each
        // height is written out.
        for (const auto& [id, height] : {std::pair{"share-person:bea@example.com", c.met ? 48 : 64},
                                         std::pair{"share-person:olaf@example.com", c.met ? 40 : 48}}) {
            const auto row =
                std::find_if(look->rows.begin(), look->rows.end(), [&](const auto& r) { return r.id == id; });
            ASSERT_NE(row, look->rows.end()) << id;
            EXPECT_EQ(row->note, c.note) << id;
            EXPECT_EQ(row->height, height) << id;
            auto* widget = find(*v, id);
            ASSERT_NE(widget, nullptr) << id;
            // The look gives the height and the widget has to be laid out to it, so a change to
            // only one of them fails here.
            EXPECT_EQ(widget->height(), height) << id;
        }
    }
}

TEST_F(ShareSheetViewTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    // Without a target directory the test is skipped, so ordinary runs write no files.
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    // The fonts are loaded before the first view is made, since they affect how its text is
    // measured and drawn.
    load_bundled_fonts();
    {
        auto v = view_of();
        open(*v);
        v->share_field()->setFocus();
        QTest::keyClicks(v->share_field(), "fi");
        v->redraw();
        ASSERT_TRUE(
            save_side_by_side({grab_sheet(*v)}, QString::fromUtf8(docs) + "/details-share-sheet.png"));
    }
    {
        auto v = view_of();
        open(*v, family("Bea Lima", false));
        v->redraw();
        ASSERT_TRUE(save_side_by_side({grab_sheet(*v)},
                                      QString::fromUtf8(docs) + "/details-share-sheet-unconfirmed.png"));
    }
    {
        auto v = view_of();
        open(*v);
        // The menu is opened through the state, without a press. Rows count from 0: everyone,
        // Kids, Bea, then Olaf at 3.
        share::open_share_level_menu(v->pane(), v->services(), share::kMenuAccessRow, 3);  // Olaf, outside
        v->redraw();
        // The image is taken before the menu is closed, because the same view then shows the
        // invitation's menu for the second half of the picture.
        const QImage outsider = grab_sheet(*v);
        share::close_share_level_menu(v->pane(), v->services());
        // Index 0 is Cleo, the only pending invitation in the fixture.
        share::open_share_level_menu(v->pane(), v->services(), share::kMenuInvitation, 0);
        v->redraw();
        ASSERT_TRUE(save_side_by_side({outsider, grab_sheet(*v)},
                                      QString::fromUtf8(docs) + "/details-share-level-menu.png"));
    }
}

}  // namespace
}  // namespace kestrava::command_view
