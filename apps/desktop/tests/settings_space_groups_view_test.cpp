// The Groups and Rules tabs' widgets and the space's own dialogs in the settings window,
// offscreen: the cards with their menu, chips and add-person field under ids of their card, the
// empty panel, the rule switches, the switch control's colours in its three states, and the
// screenshots and the Groups tab's accessibility listing for docs/ when KESTRAVA_DOCS_DIR is set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "accessibility_tree.hpp"
#include "controls/chips.hpp"
#include "controls/look.hpp"
#include "controls/switch.hpp"
#include "filled_button_look.hpp"
#include "profile/account_stores.hpp"
#include "screenshot_look.hpp"
#include "settings_view/settings_window_view.hpp"
#include "settings_view/space_section.hpp"
#include "space_widgets_fixture.hpp"

namespace kestrava::settings_view::groups_view_tests {
namespace {

using space::Role;
using space_fixtures::row_of;
using space_fixtures::vid;

// Each test loads a page through show() and then looks its widgets up by object name, since a
// redraw may replace them. Pointers found before a click or a redraw should be fetched again after
// it.
class GroupsWidgets : public space_fixtures::SpaceWidgetsTest {
  protected:
    void SetUp() override {
        SpaceWidgetsTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests use view without
        // checking it for null.
        view = open_team_window();
        ASSERT_NE(view, nullptr);
    }
    // The viewer's role is the caller's choice, for the page and for the first row alike. The
    // third person has no name, so that row is labelled by its e-mail. Finance has two members and
    // Design none, which gives the tests a filled card and an empty one.
    static space::SpacePage page(Role own, bool with_groups = true) {
        space::SpacePage p;
        p.name = "Team";
        p.own_role = own;
        p.members = {row_of(1, "ana@example.com", "Ana Lima", own),
                     row_of(2, "bea@example.com", "Bea Souza", Role::Admin),
                     row_of(3, "cy@example.com", std::nullopt, Role::Member),
                     row_of(4, "dan@example.com", "Dan Melo", Role::Member)};
        p.members[0].is_me = true;
        if (with_groups) p.groups = {{"Finance", {vid(1), vid(2)}, vid(0x40)}, {"Design", {}, vid(0x41)}};
        // RulesAndTheSpacesDialogs reads the first two back as rule-confirm on and rule-export
        // off.
        p.rules = {true, false, true};
        return p;
    }
    // Selecting comes first, because the page is applied to the record of the selected space.
    // apply_loaded_space is given only the state and the record, not the view, so redraw() is
    // needed before the widgets show the page. The last settle() lets the redraw finish before a
    // test looks anything up.
    void show(space::SpacePage p, space::SpaceTab tab) {
        view->spaces()->select(vid(0xA0));
        settle();
        space::apply_loaded_space(view->state(), view->spaces()->record(), vid(0xA0), std::move(p));
        view->spaces()->select_tab(tab);
        view->redraw();
        settle();
    }
    // Gives null when the menu has no entry with that label, which the suggestion checks rely on.
    QWidget* entry(const char* menu, const QString& label) const { return menu_entry(view, menu, label); }
    // An absent title gives an empty string, so a dialog that did not open fails the text
    // comparison instead of crashing the test.
    QString title() const {
        auto* t = view->findChild<QLabel*>("dialog-title");
        return t != nullptr ? t->text() : QString();
    }
    // With KESTRAVA_DOCS_DIR set, the shown nodes of the Groups tab as a screen reader gets
    // them, one a line, indented by depth: the role, the name and the element id after "#".
    static void write_tab_listing(const std::vector<testing_support::AccessibleNode>& tree,
                                  const char* name) {
        const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
        if (docs.isEmpty()) return;
        const auto tab = std::ranges::find_if(
            tree, [](const testing_support::AccessibleNode& n) { return n.object_name == "space-groups"; });
        // A fatal failure here leaves only this helper; the calling test goes on.
        ASSERT_NE(tab, tree.end());
        // Depth is the number of slashes in a node's path. With the tab at "0/2" (one slash), a
        // node at "0/2/1/0" (three) is two levels down and gets four spaces.
        const auto depth = [](const std::string& path) { return std::ranges::count(path, '/'); };
        std::ofstream out(std::filesystem::path(docs.toStdString()) / name);
        // The walk relies on the tree listing a node's descendants right after it: the first path
        // that doesn't begin with the tab's ends the listing.
        for (auto n = tab; n != tree.end() && n->path.starts_with(tab->path); ++n) {
            if (n->state.invisible) continue;
            // valueToKey gives null for a value without a key in the enum, and such a role is
            // written as "?".
            const char* role = QMetaEnum::fromType<QAccessible::Role>().valueToKey(n->role);
            // The difference can't be negative, since the paths that get here begin with the tab's
            // own path. That makes the cast to an unsigned size sound.
            out << std::string(std::size_t(depth(n->path) - depth(tab->path)) * 2, ' ')
                << QString(role != nullptr ? role : "?").toLower().toStdString() << " \""
                << n->name.toStdString() << "\"";
            if (!n->object_name.isEmpty()) out << " #" << n->object_name.toStdString();
            out << "\n";
        }
    }

    // Null until SetUp has run; this class doesn't delete it.
    SettingsWindowView* view = nullptr;
};

TEST_F(GroupsWidgets, CardsMenusAndTheirDialogs) {
    show(page(Role::Owner), space::SpaceTab::Groups);
    EXPECT_EQ(view->findChildren<QWidget*>("group-card").size(), 2);
    EXPECT_TRUE(view->findChild<QPushButton*>("new-group"));
    // Cards are told apart by their group's id: 0x40 is Finance and 0x41 is Design.
    QTest::mouseClick(of_row<QPushButton>(view, "group-more", vid(0x40)), Qt::LeftButton);
    settle();
    auto* menu = view->findChild<QWidget*>("group-menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->width(), 200);
    shot(view, "space-groups.png");
    QTest::mouseClick(entry("group-menu", "Rename group…"), Qt::LeftButton);
    settle();
    EXPECT_EQ(title(), "Rename group");
    // Renaming starts from the present name as real text, while the new group's dialog below has
    // "Finance" only as a placeholder in an empty field.
    EXPECT_EQ(view->findChild<QLineEdit*>("name-field")->text(), "Finance");
    shot(view, "space-dialog-rename-group.png");
    // Closed before the next dialog opens, so that title() and the name-field lookups can only
    // find the new one.
    view->spaces()->close_dialog();
    settle();
    // The second card is used this time: the title must name Design, which shows that the menu
    // acts on the card it was opened from.
    QTest::mouseClick(of_row<QPushButton>(view, "group-more", vid(0x41)), Qt::LeftButton);
    settle();
    QTest::mouseClick(entry("group-menu", "Delete group…"), Qt::LeftButton);
    settle();
    EXPECT_EQ(title(), "Delete the group Design?");
    shot(view, "space-dialog-delete-group.png");
    view->spaces()->close_dialog();
    settle();
    QTest::mouseClick(view->findChild<QPushButton*>("new-group"), Qt::LeftButton);
    settle();
    EXPECT_EQ(title(), "New group");
    EXPECT_EQ(view->findChild<QLineEdit*>("name-field")->placeholderText(), "Finance");
    shot(view, "space-dialog-new-group.png");
}

TEST_F(GroupsWidgets, TheAddPersonFieldAndItsSuggestions) {
    show(page(Role::Owner), space::SpaceTab::Groups);
    // Design has no members, so the press lands on an empty people area, and that alone must open
    // the field.
    QTest::mouseClick(keyed<QWidget>(view, "group-people", vid(0x41)), Qt::LeftButton);
    settle();
    auto* input = view->findChild<QLineEdit*>("group-input");
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(of_row<QWidget>(view, "group-field", vid(0x41)));
    auto* list = view->findChild<QWidget*>("group-suggestions");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->width(), 240);
    QTest::keyClicks(input, "D");
    settle();
    // Fetched again because typing can redraw the card and replace the field, which would leave
    // the earlier pointer dangling.
    input = view->findChild<QLineEdit*>("group-input");
    EXPECT_EQ(input->text(), "D");
    // "D" finds Dan Melo. Bea Souza has no d anywhere in her name, so she must drop out of the
    // list.
    EXPECT_TRUE(entry("group-suggestions", "Dan Melo"));
    EXPECT_FALSE(entry("group-suggestions", "Bea Souza"));
    shot(view, "space-groups-field.png");
    // The suggestions never take the focus: the field stays open with its text.
    EXPECT_TRUE(view->spaces()->record().selected->group_field);

    // Another tab drops the half-typed name: back on Groups the field is closed.
    QTest::mouseClick(view->findChild<QPushButton*>("tab-people"), Qt::LeftButton);
    settle();
    QTest::mouseClick(view->findChild<QPushButton*>("tab-groups"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->spaces()->record().selected->group_field);
    EXPECT_FALSE(of_row<QWidget>(view, "group-field", vid(0x41)));
    // Every line edit in the window is searched, because the typed text could have stayed in a
    // field under another id.
    for (auto* line : view->findChildren<QLineEdit*>()) EXPECT_NE(line->text(), "D");

    // A member sees the cards only.
    show(page(Role::Member), space::SpaceTab::Groups);
    // The buttons' ids end in their group's key, so the search goes by prefix; the bare name would
    // match nothing and the check would pass for any role.
    EXPECT_TRUE(view->findChildren<QPushButton*>(QRegularExpression("^group-more")).isEmpty());
    EXPECT_FALSE(view->findChild<QPushButton*>("new-group"));
}

TEST_F(GroupsWidgets, EachCardsMenuFieldAndChipsHaveIdsOfTheirOwn) {
    // Declared before the page is drawn and kept to the end of the test, so it covers the tree
    // read below.
    testing_support::ScreenReaderOn reader;
    auto two = page(Role::Owner);
    // Members are given against their label order, Bea before Ana and Dan before Cy, so the chip
    // positions checked below can't come from the input order.
    two.groups = {{"Finance", {vid(2), vid(1)}, vid(0x40)}, {"Design", {vid(4), vid(3)}, vid(0x41)}};
    show(two, space::SpaceTab::Groups);
    // The ids end in the row key as a decimal number; this builds the same ending for the lookups
    // by exact id.
    const auto key = [](std::uint8_t group) {
        return QString::number(qulonglong(space::row_key(vid(group))));
    };
    auto* more_finance = of_row<QPushButton>(view, "group-more", vid(0x40));
    auto* more_design = of_row<QPushButton>(view, "group-more", vid(0x41));
    ASSERT_NE(more_finance, nullptr);
    ASSERT_NE(more_design, nullptr);
    EXPECT_NE(more_finance->objectName(), more_design->objectName());

    // A press on a chip's label opens its card's field; the chips stay elements of their own.
    auto* cy = view->findChild<QWidget*>("group-chip-" + key(0x41) + "-0");
    ASSERT_NE(cy, nullptr);
    // The click is placed 12 pixels from the left edge, on the label; without a point it would go
    // to the chip's centre.
    QTest::mouseClick(cy, Qt::LeftButton, {}, QPoint(12, cy->height() / 2));
    settle();
    auto* field = of_row<QWidget>(view, "group-field", vid(0x41));
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(of_row<QWidget>(view, "group-field", vid(0x40)));

    // The chips sorted by label, each under its group and place, named by its label.
    struct Case {
        std::uint8_t group;
        int position;
        const char* label;
    };
    const Case chips[] = {
        {0x40, 0, "Ana Lima"},
        {0x40, 1, "Bea Souza"},
        {0x41, 0, "cy@example.com"},
        {0x41, 1, "Dan Melo"},
    };
    // Taken after the click, because the open field and its input exist only from then on. The
    // pointers that node() returns point into this tree, so it must outlive them.
    const auto tree = testing_support::accessible_tree(view);
    // Invisible nodes are passed over, so a hidden widget with the right id counts as missing.
    const auto node = [&](const QString& id) -> const testing_support::AccessibleNode* {
        for (const auto& n : tree)
            if (n.object_name == id && !n.state.invisible) return &n;
        return nullptr;
    };
    for (const auto& c : chips) {
        const QString id = QString("group-chip-%1-%2").arg(key(c.group)).arg(c.position);
        SCOPED_TRACE(id.toStdString());
        const auto* n = node(id);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->name, c.label);
    }
    for (const QString& id :
         {"group-more-" + key(0x40), "group-more-" + key(0x41), "group-field-" + key(0x41)}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_NE(node(id), nullptr);
    }
    EXPECT_EQ(node("group-field-" + key(0x40)), nullptr) << "one field open at a time";
    const auto* input = node("group-input");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->name, "Add person");
    testing_support::expect_named_controls(tree);

    // The suggestions hang from the field's left edge.
    auto* list = view->findChild<QWidget*>("group-suggestions");
    ASSERT_NE(list, nullptr);
    // Both corners are turned into global coordinates, as the list and the field need not share a
    // parent. The list must begin 48 pixels below the field's top.
    const QPoint list_at = list->mapToGlobal(QPoint(0, 0));
    const QPoint field_at = field->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(list_at.x(), field_at.x());
    EXPECT_EQ(list_at.y(), field_at.y() + 48);
    write_tab_listing(tree, "accessibility-groups-tab.txt");
}

TEST_F(GroupsWidgets, NoGroupsYet) {
    show(page(Role::Owner, false), space::SpaceTab::Groups);
    ASSERT_TRUE(view->findChild<QWidget*>("groups-empty"));
    EXPECT_TRUE(view->findChild<QPushButton*>("new-group-empty"));
    testing_support::expect_filled_button(view->findChild<QWidget*>("new-group-empty"));
    shot(view, "space-groups-empty.png");
    // The same empty page for a plain member must lose the button for creating the first group.
    show(page(Role::Member, false), space::SpaceTab::Groups);
    EXPECT_FALSE(view->findChild<QPushButton*>("new-group-empty"));
}

TEST_F(GroupsWidgets, RulesAndTheSpacesDialogs) {
    show(page(Role::Owner), space::SpaceTab::Rules);
    for (const char* id : {"rule-confirm", "rule-export", "rule-default"}) {
        auto* s = view->findChild<controls::Switch*>(id);
        ASSERT_NE(s, nullptr) << id;
        EXPECT_TRUE(s->isEnabled());
    }
    EXPECT_TRUE(view->findChild<controls::Switch*>("rule-confirm")->isChecked());
    EXPECT_FALSE(view->findChild<controls::Switch*>("rule-export")->isChecked());
    shot(view, "space-rules.png");

    // The name menu: rename and delete for an owner.
    QTest::mouseClick(view->findChild<QPushButton*>("space-name"), Qt::LeftButton);
    settle();
    QTest::mouseClick(entry("space-name-menu", "Rename space…"), Qt::LeftButton);
    settle();
    auto* name = view->findChild<QLineEdit*>("name-field");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "Team");
    // Blanks only count as no name: confirming keeps the dialog open and puts the message at the
    // field.
    name->setText("   ");
    view->spaces()->confirm_dialog();
    settle();
    EXPECT_EQ(view->findChild<QLabel*>("field-message")->text(), "Type a name.");
    shot(view, "space-dialog-rename-space.png");
    view->spaces()->close_dialog();
    settle();
    QTest::mouseClick(view->findChild<QPushButton*>("space-name"), Qt::LeftButton);
    settle();
    QTest::mouseClick(entry("space-name-menu", "Delete space…"), Qt::LeftButton);
    settle();
    EXPECT_EQ(title(), "Delete Team?");
    expect_typed_into_secret_input(view, "plant-Mp-7");
    shot(view, "space-dialog-delete-space.png");
}

TEST(SwitchControl, ColoursOfItsThreeStates) {
    const auto& lk = controls::look();
    // Draws one switch into an image without showing a window. The switch has no parent, so it is
    // deleted by hand once its pixels are in the image.
    const auto drawn = [](bool checked, bool enabled) {
        // The fourth argument means disabled, hence the negation.
        auto* s = controls::switch_control("s", "s", checked, !enabled, {});
        s->resize(s->sizeHint());
        QImage image(s->size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, and DrawChildren alone paints no window background,
        // so the image is cleared first.
        image.fill(Qt::transparent);
        s->render(&image, {}, {}, QWidget::DrawChildren);
        delete s;
        return image;
    };
    struct Case {
        const char* name;
        bool checked;
        bool enabled;
        QPoint knob;
        controls::Ink knob_ink;
        QPoint track;
        controls::Ink track_ink;
        std::optional<controls::Ink> border;
    };
    // The track is sampled on the side away from the knob: at x 10 when the knob is at 32, and at
    // x 32 when it is at 12.
    const Case cases[] = {
        {"on",
         true,
         true,
         {32, 12},
         controls::Ink::KeyForeground,
         {10, 12},
         controls::Ink::Key,
         std::nullopt},
        {"off",
         false,
         true,
         {12, 12},
         controls::Ink::SubtleForeground,
         {32, 12},
         controls::Ink::MutedBackground,
         controls::Ink::InputBorder},
        {"disabled",
         false,
         false,
         {12, 12},
         controls::Ink::InputBorder,
         {32, 12},
         controls::Ink::MutedBackground,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = drawn(c.checked, c.enabled);
        // The sample points are fixed pixels, so the size is checked before they are read.
        ASSERT_EQ(image.size(), QSize(44, 24));
        EXPECT_EQ(image.pixelColor(c.knob).rgb(), lk(c.knob_ink).rgb());
        EXPECT_EQ(image.pixelColor(c.track).rgb(), lk(c.track_ink).rgb());
        // The middle of the top edge, 44 / 2 = 22, is clear of the rounded ends. A state without a
        // border shows the track's colour there.
        const QColor edge = image.pixelColor(22, 0);
        EXPECT_EQ(edge.rgb(), lk(c.border ? *c.border : c.track_ink).rgb());
    }
    // Disabled looks the same whether checked or not, so the table needs just one disabled row.
    EXPECT_EQ(drawn(true, false), drawn(false, false));

    // A click asks for the other value and changes nothing by itself.
    std::optional<bool> asked;
    auto* s = controls::switch_control("s", "s", false, false, [&](bool v) { asked = v; });
    s->resize(s->sizeHint());
    QTest::mouseClick(s, Qt::LeftButton);
    EXPECT_EQ(asked, true);
    EXPECT_FALSE(s->isChecked());
    delete s;
}

}  // namespace
}  // namespace kestrava::settings_view::groups_view_tests
