// The details pane's widgets: value runs, card groups, the code's ring and split, the site
// check before the desktop opens an address, plain-text titles, the bottom bar, the keep
// dialogs over the pane and what the window hands them, and the screenshots for docs/ when
// KESTRAVA_DOCS_DIR is set.
#include "command_view/details/details_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <numbers>

#include "accessibility_tree.hpp"
#include "account/call_error.hpp"
#include "backup/keeper_state.hpp"
#include "command/details/keep_dialogs.hpp"
#include "command_view/details/details_binding.hpp"
#include "command_view/details/keep_binding.hpp"
#include "controls/menu.hpp"
#include "controls/secret_input.hpp"
#include "controls/tracked_text.hpp"
#include "details_fixture.hpp"
#include "keymap/default_bindings.hpp"
#include "keymap/keymap.hpp"
#include "people/known_people.hpp"
#include "screenshot_sheet.hpp"

namespace kestrava::command_view {
namespace {

using namespace testing_support;
using command::details::DetailsPane;
using command::details::DetailsServices;

// Each run is {start, length, class}: class 0 for letters, 1 for digits and 2 for the rest, so
// "!?" at offset 4 gives {4, 2, 2}. The runs follow one another without gaps, and a class may come
// back, as the last "c" does.
TEST(DetailsValues, RevealedTextRunsByCharacterClass) {
    const std::vector<TextRun> runs = text_runs("ab12!?c");
    EXPECT_EQ(runs, (std::vector<TextRun>{{0, 2, 0}, {2, 2, 1}, {4, 2, 2}, {6, 1, 0}}));
    // Offsets count UTF-8 bytes, not characters: "é" takes two bytes and the space one, so the
    // first run is 3 long and the digit starts at 3. The space joins the letters' run instead of
    // starting one of class 2.
    EXPECT_EQ(text_runs("é 9"), (std::vector<TextRun>{{0, 3, 0}, {3, 1, 1}}));
    EXPECT_TRUE(text_runs("").empty());
}

TEST(DetailsValues, CardNumbersGroupByFourAndCodesSplitInHalves) {
    // Spaces and tabs in the stored number are dropped before grouping, so its uneven groups of 4,
    // 2, 6 and 4 digits come out as four equal ones.
    EXPECT_EQ(grouped_card_number("4111 11 111111\t1234").view(), "4111 1111 1111 1234");
    // Thirteen digits leave a last group of one, with no space after it.
    EXPECT_EQ(grouped_card_number("4222222222222").view(), "4222 2222 2222 2");
    struct Case {
        const char* code;
        const char* shown;
    };
    // Six to eight digits are split at half the length rounded down, so 7 gives 3 and 4 with the
    // shorter part first. Five digits stay in one piece.
    for (const auto& c : {Case{"123456", "123 456"}, Case{"12345678", "1234 5678"}, Case{"12345", "12345"},
                          Case{"1234567", "123 4567"}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(command::details::split_code_for_display(c.code).view(), c.shown);
    }
    // A full period stops just short of a whole turn, at 0.9999 of it, since an arc that ends
    // where it starts can be drawn as nothing. Below that the angle is in proportion: 15 of 30
    // seconds is half a turn, pi.
    EXPECT_DOUBLE_EQ(countdown_angle(30, 30), 0.9999 * 2 * std::numbers::pi);
    EXPECT_DOUBLE_EQ(countdown_angle(15, 30), std::numbers::pi);
    EXPECT_DOUBLE_EQ(countdown_angle(0, 30), 0.0);
    // A period of zero cannot be divided by, so it gives the same nearly full ring as a code that
    // has just started.
    EXPECT_DOUBLE_EQ(countdown_angle(5, 0), 0.9999 * 2 * std::numbers::pi);
}

TEST(DetailsSites, OnlyAddressesBothParsersReadAlikeAreOpened) {
    struct Case {
        const char* href;
        bool opened;
    };
    // The ftp and javascript rows fail on their scheme. The last two have an accepted scheme and
    // fail on their form: "zz" is not a pair of hex digits after the percent sign, and a host
    // cannot hold a space. A bracketed IPv6 host with a port is accepted.
    const Case cases[] = {
        {"https://mail.example/inbox", true}, {"http://[::1]:8080/", true},
        {"ftp://files.example", false},       {"javascript:alert(1)", false},
        {"https://example.com/%zz", false},   {"https://exa mple.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        EXPECT_EQ(site_to_open(c.href).has_value(), c.opened);
    }
}

// Opens a real DetailsView on the fixture's vault, with a fixed clock, the default key bindings
// and a record of the events the pane sends. Items have to be saved before view_of is called,
// because it loads the pane's state once while building the view.
class DetailsViewTest : public DetailsVault {
  protected:
    // Builds the pane and its services, hands both to the view, and only then loads the item. The
    // order matters: the reload fills the rows, the selection is taken from them, and the redraw
    // turns both into the widgets that tests look up by object name.
    std::unique_ptr<DetailsView> view_of(const vault::ItemId& id, bool show = true) {
        auto pane = std::make_unique<DetailsPane>();
        pane->item_id = id;
        DetailsServices services;
        services.vault = &shared;
        // A constant time keeps whatever depends on the clock, such as how long ago an item was
        // trashed, the same in each run.
        services.now = [] { return kDetailsNow; };
        // The handler writes to the fixture, which outlives the views because they are locals of
        // the test bodies. Only the kind of an event is kept.
        services.send_event = [this](const command::details::DetailsEvent& e) { events.push_back(e.kind); };
        // Taken before the move below empties the unique_ptr; the pane object itself stays where
        // it is.
        auto* p = pane.get();
        auto view = std::make_unique<DetailsView>(std::move(pane), std::move(services), &keys());
        // The local services were moved into the view and must not be used any more, so the reload
        // goes through the view's own copy.
        EXPECT_TRUE(command::details::reload_details(*p, view->services()));
        // The primary row is known only after the reload. For a login with a password it is the
        // password row, which the tests of the bottom bar count on.
        p->selected_row = p->state.primary_row;
        view->resize(440, 620);
        view->redraw();
        if (show) view->show();
        QApplication::processEvents();
        return view;
    }
    // Built on first use and shared by all views in the process. Each view is given a pointer to
    // this map, so it is a static that outlives them rather than a member of the fixture, which is
    // made anew for each test. The check inside runs only for the first caller.
    static const keymap::KeyMap& keys() {
        static const keymap::KeyMap map = [] {
            keymap::KeyMap m;
            EXPECT_TRUE(keymap::bind_all(m).has_value());
            return m;
        }();
        return map;
    }
    // Kinds of the events sent so far, oldest first. It starts empty in each test, so comparing
    // the whole vector also shows that nothing else was sent.
    std::vector<command::details::DetailsEventKind> events;
};

TEST_F(DetailsViewTest, HeaderDrawsNamedIconsWithKeyTooltipsAndNoGlyphs) {
    save(login_item(1, "Bank", "ana", {"bank.example"}, "Tq7#vLm2!pZr9@wKs4"));
    save(login_item(2, "Old", "ana", {"old.example"}, "Tq7#vLm2!pZr9@wKs4"));
    // 86'400'000 milliseconds is one day, so the second item went to the trash a day before the
    // fixed clock.
    trash(test_id(2), kDetailsNow - 86'400'000);
    struct Case {
        const char* name;
        std::uint8_t seed;
        // Decides the share button as well as the favorite one: a trashed item's header has
        // neither, while Back and Pin are there in both cases.
        bool favorite_shown;
    };
    for (const auto& c : {Case{"own item", 1, true}, Case{"trashed item", 2, false}}) {
        SCOPED_TRACE(c.name);
        auto view = view_of(test_id(c.seed));
        auto* header = view->findChild<QWidget*>("details-header");
        ASSERT_NE(header, nullptr);
        auto* back = header->findChild<QPushButton*>("back");
        auto* pin = header->findChild<QPushButton*>("pin");
        ASSERT_NE(back, nullptr);
        ASSERT_NE(pin, nullptr);
        // A QIcon does not give back the path it was loaded from, so the buttons carry the path in
        // a dynamic property that can be compared here.
        EXPECT_EQ(back->property("kestrava.icon").toString(), "icons/chevron-left.svg");
        EXPECT_EQ(back->toolTip(), "Back");
        EXPECT_EQ(pin->property("kestrava.icon").toString(), "icons/pin.svg");
        EXPECT_TRUE(pin->toolTip().startsWith("Pin window  ")) << pin->toolTip().toStdString();
        // The prefix check alone would pass with nothing after the two spaces; the longer size
        // proves that some key text follows.
        EXPECT_GT(pin->toolTip().size(), QString("Pin window  ").size())
            << "the key binding follows the label";
        auto* favorite = header->findChild<QPushButton*>("favorite");
        EXPECT_EQ(favorite != nullptr, c.favorite_shown);
        if (favorite != nullptr) {
            EXPECT_EQ(favorite->property("kestrava.icon").toString(), "icons/star.svg");
            EXPECT_TRUE(favorite->toolTip().startsWith("Favorite"));
        }
        auto* share = header->findChild<QPushButton*>("share");
        EXPECT_EQ(share != nullptr, c.favorite_shown);
        if (share != nullptr) {
            EXPECT_EQ(share->property("kestrava.icon").toString(), "icons/share-2.svg");
        }
        // Goes over whatever buttons the header holds, so a button added later is held to the same
        // rule without being named here.
        for (auto* b : header->findChildren<QPushButton*>()) {
            for (const char* glyph : {"←", "★", "☆", "◆", "◇"})
                EXPECT_FALSE(b->text().contains(QString::fromUtf8(glyph)));
        }
        auto* title = header->findChild<QWidget*>("details-title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->sizeHint().height(), 28);
    }
}

TEST_F(DetailsViewTest, TitlesAreShownAsPlainTextAndTheBarFollowsTheRow) {
    save(login_item(1, "<b>Shared</b> & <i>bold</i>", "ana", {"mail.example"}, "Tq7#vLm2!pZr9@wKs4"));
    auto view = view_of(test_id(1));
    // The title is drawn glyph by glyph, so markup in it stays text.
    auto* title = view->findChild<controls::TrackedLabel*>("details-title");
    ASSERT_NE(title, nullptr);
    // One entry in the list also means that the title was not wrapped at this width.
    EXPECT_EQ(title->text_layout().lines, QStringList{"<b>Shared</b> & <i>bold</i>"});
    auto* reveal = view->findChild<QPushButton*>("reveal");
    ASSERT_NE(reveal, nullptr);  // the password row is selected
    EXPECT_TRUE(reveal->text().startsWith("Reveal"));
    reveal->click();
    QApplication::processEvents();
    EXPECT_EQ(view->pane().revealed.size(), 1u);
    // Buttons are looked up again after each change, because a redraw may replace them and leave
    // the earlier pointer dangling.
    reveal = view->findChild<QPushButton*>("reveal");
    ASSERT_NE(reveal, nullptr);
    EXPECT_TRUE(reveal->text().startsWith("Hide"));
    EXPECT_TRUE(view->findChild<QPushButton*>("copy")->text().startsWith("Copy password"));

    // Moves the selection from the password row to the site row. The bar is made for the selected
    // row, so its main button now opens the site, a button to copy the site appears, and Reveal
    // goes away even though the password is still revealed.
    ASSERT_TRUE(view->key_action("command_window::SelectNext"));
    QApplication::processEvents();
    EXPECT_TRUE(view->findChild<QPushButton*>("copy")->text().startsWith("Open and fill"));
    EXPECT_NE(view->findChild<QPushButton*>("copy-site"), nullptr);
    EXPECT_EQ(view->findChild<QPushButton*>("reveal"), nullptr);

    // Dropping the view wipes what it showed in clear.
    view.reset();
}

// A screen reader keeps the pane while the pointer rests on it: parked over a row, then a click
// there, then a second pane opened under the same pointer. Each moment reads every row (over
// AT-SPI too, in the screen reader's scene), and while only the pointer's place changes the
// pane's parts stay the ones a reader was handed.
TEST_F(DetailsViewTest, RowsStayReadableAfterAClickAndUnderAPointerAtRest) {
    using namespace std::chrono_literals;
    // Declared before the views and held to the end of the test, so that each view is built, used
    // and destroyed while a screen reader counts as present.
    testing_support::ScreenReaderOn reader;
    save(login_item(1, "Mail", "ana@mail.example", {"mail.example"}, "Tq7#vLm2!pZr9@wKs4"));
    save(login_item(2, "Bank", "ana.silva", {"bank.example"}, "Tq7#vLm2!pZr9@wKs4"));
    // Takes the expected rows from the pane's state and looks for each in the accessible tree by
    // role and label, so a row that is drawn but not exposed fails and is named in the message.
    const auto rows_read = [](DetailsView& view) {
        const auto nodes = testing_support::accessible_tree(&view);
        for (const auto& row : view.pane().state.rows) {
            const QString label = QString::fromStdString(std::string(row.label));
            EXPECT_TRUE(std::any_of(
                nodes.begin(), nodes.end(),
                [&](const auto& n) { return n.role == QAccessible::ListItem && n.name == label; }))
                << "no row \"" << row.label << "\" for a screen reader";
        }
    };
    // Tells whether the pane's widgets were replaced within half a second, judged by the header.
    // The QPointer turns null when the old header is destroyed, which keeps the comparison right
    // even if a new header is allocated at the same address; a raw pointer could then look
    // unchanged. False means that the full wait passed with the same header.
    const auto rebuilt_at_rest = [](DetailsView& view) {
        QPointer<QWidget> header = view.findChild<QWidget*>("details-header");
        return wait_with_events([&] { return view.findChild<QWidget*>("details-header") != header.data(); },
                                500ms);
    };
    // The second pass opens another item while the pointer is still where the first pass left it.
    // It checks the hover and the rows but leaves out the click.
    for (const std::uint8_t seed : {1, 2}) {
        SCOPED_TRACE(int(seed));
        auto view = view_of(test_id(seed));
        view->setWindowTitle("Kestrava \u2014 Details");
        // Hover events and global coordinates depend on the window really being on screen, so
        // nothing is measured before it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_GE(view->pane().state.rows.size(), 2u);
        // A row other than the selected one, so that the click changes the selection.
        const std::size_t other = view->pane().selected_row == 0 ? 1 : 0;
        const QString other_id = QString("field-%1").arg(other);
        auto* row = view->findChild<QWidget*>(other_id);
        ASSERT_NE(row, nullptr);
        // Kept as a screen position and not as a place in the row, because the row widget may be
        // replaced while the pointer stays where it is.
        const QPoint rest = row->mapToGlobal(row->rect().center());
        QCursor::setPos(rest);
        ASSERT_TRUE(
            wait_with_events([&] { return view->pane().hovered_row == std::optional<std::size_t>(other); },
                             5s, {"the row under the pointer to be hovered"}));
        EXPECT_FALSE(rebuilt_at_rest(*view)) << "the pointer at rest rebuilt the pane";
        rows_read(*view);
        if (seed != 1) continue;
        // The click selects the row under the pointer, which stays where it clicked.
        row = view->findChild<QWidget*>(other_id);
        // The row is found again after the wait, and the click below is mapped from the saved
        // screen position, so it lands exactly under the resting pointer whichever widget is there
        // now.
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton, {}, row->mapFromGlobal(rest));
        ASSERT_TRUE(wait_with_events([&] { return view->pane().selected_row == other; }, 5s,
                                     {"the clicked row to be selected"}));
        QApplication::processEvents();
        EXPECT_FALSE(rebuilt_at_rest(*view)) << "the pointer at rest after the click rebuilt the pane";
        rows_read(*view);
    }
}

TEST_F(DetailsViewTest, PopupAndConfirmationAreDrawnOverThePane) {
    save(login_item(1, "Mail", "ana", {}, "Tq7#vLm2!pZr9@wKs4"));
    auto view = view_of(test_id(1));
    // Opens the actions menu, closes it, then asks to delete the selected field. Delete alone
    // removes nothing: it only brings up the confirmation, and the removal follows from its
    // button.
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
    // A single event in the whole record shows that opening and dismissing the menu, and asking
    // for the confirmation, sent none.
    EXPECT_EQ(events, std::vector<command::details::DetailsEventKind>{
                          command::details::DetailsEventKind::FieldRemoved});
}

// A view-only item's menu says why it cannot be moved, in a line longer than the pane's menu card
// is wide: every row stays inside the card, and the line, cut short on the screen, is read in
// full by screen readers and in the row's tooltip.
TEST_F(DetailsViewTest, AViewOnlyItemsMenuKeepsItsRowsInsideTheCard) {
    save(login_item(1, "Team wiki", "ana", {}, "Tq7#vLm2!pZr9@wKs4"));
    // Gives the item an owner other than the user and only View access, which is what makes the
    // menu explain why it cannot be moved.
    server_row(test_id(1), {.owner = kDetailsOther, .level = vault::ShareLevel::View});
    auto view = view_of(test_id(1));
    ASSERT_TRUE(view->key_action("item_details::OpenActions"));
    QApplication::processEvents();
    auto* popup = view->findChild<QWidget*>("details-popup");
    ASSERT_NE(popup, nullptr);
    auto* menu = popup->findChild<controls::MenuWidget*>();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(view->rect().contains(popup->geometry()));
    const QString note = QString::fromStdString(i18n::tr("details.moveOnlyManagers"));
    // Maps a position among the menu's items to a row number, with no value for items that are not
    // rows. Accessible rows are counted by row number, so an item's position cannot be passed to
    // accessible_row directly.
    const auto rows = controls::menu_row_indices(menu->menu());
    std::optional<std::size_t> move;
    // Does two jobs in one pass: it checks each item against the card's right edge less 8 px, and
    // it remembers the item whose detail is the reason for not moving.
    for (std::size_t i = 0; i < menu->menu().items.size(); ++i) {
        const QRectF& r = menu->menu_layout().rects[i];
        EXPECT_LE(r.right(), menu->width() - 8) << "item " << i << " runs past the card's right edge";
        if (const auto* e = controls::menu_entry(menu->menu().items[i]); e != nullptr && e->detail == note)
            move = i;
    }
    ASSERT_TRUE(move) << "the view-only item offers a move it cannot make, with its reason";
    const controls::MenuEntry& entry = *controls::menu_entry(menu->menu().items[*move]);
    const QRectF& rect = menu->menu_layout().rects[*move];
    const auto shown = controls::shown_texts(menu->menu().items[*move], rect);
    // There has to be a detail before it is read below. It must be marked as cut and also end in
    // the ellipsis character U+2026, so that the flag and the drawn text agree.
    ASSERT_TRUE(shown.detail);
    EXPECT_TRUE(shown.elided);
    EXPECT_TRUE(shown.detail->endsWith(QChar(0x2026))) << shown.detail->toStdString();
    // The accessible name and description come from the whole entry, not from the shortened text
    // on the screen.
    EXPECT_EQ(menu->accessible_row(int(*rows[*move])).name, entry.label);
    EXPECT_EQ(menu->accessible_row(int(*rows[*move])).description, note);

    // The tooltip a pointer resting there gets; none when the menu leaves the event unanswered.
    const auto tooltip_at = [&](QPointF point) -> std::optional<QString> {
        // Sent straight to the menu, so no hover delay or real pointer is involved. A QEvent
        // starts out accepted; a row without a tooltip is therefore recognised only because the
        // menu ignores the event.
        QHelpEvent help(QEvent::ToolTip, point.toPoint(), menu->mapToGlobal(point.toPoint()));
        QApplication::sendEvent(menu, &help);
        if (!help.isAccepted()) return std::nullopt;
        return QToolTip::text();
    };
    EXPECT_EQ(tooltip_at(rect.center()), entry.label + "\n" + note);
    EXPECT_EQ(tooltip_at(menu->menu_layout().rects.front().center()), std::nullopt)
        << "a row that fits has none";
    // The tooltip belongs to the whole application, so it is hidden to keep its text from reaching
    // a later test.
    QToolTip::hideText();
}

TEST_F(DetailsViewTest, ALongNoteKeepsTheDescendersOfItsLastLine) {
    // The last line ends in "jpgqy", five letters that reach below the baseline, so a row even
    // slightly too short would cut them.
    vault::Item note = note_item(1, "Trip");
    note.notes =
        "Pack the passports, the gym bag and the spare keys; ring Jaqueline Gray about "
        "the parking spot by Quay Gate before going, quickly typing jpgqy.\nLast: jpgqy";
    save(note);
    auto view = view_of(test_id(1));
    QWidget* row = nullptr;
    for (std::size_t i = 0; i < view->pane().state.rows.size(); ++i)
        if (view->pane().state.rows[i].notes) row = view->findChild<QWidget*>(QString("field-%1").arg(i));
    // Still null if no row is marked as notes, in which case there is nothing to measure.
    ASSERT_NE(row, nullptr);
    const QImage image = row->grab().toImage();
    // The value is drawn in the light foreground; the label, the face and the background are darker.
    int lowest = -1;
    // Away from the rounded corners, whose see-through pixels carry no colour of the row.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 12; x < image.width() - 12; ++x)
            if (const QColor c = image.pixelColor(x, y); c.alpha() == 255 && c.lightness() > 200) lowest = y;
    ASSERT_GE(lowest, 0);
    // The value's box ends 4 px above the row's bottom; a clipped line would reach its last row.
    EXPECT_LT(lowest, image.height() - 6) << "row height " << image.height();
}

// Events are handled once, then for 30 ms more, then again, so that updates queued by the first
// pass are also painted before the picture is taken. The result is an image of its own and stays
// valid after the widget is gone.
QImage grab_details(QWidget& w) {
    QApplication::processEvents();
    QTest::qWait(30);
    QApplication::processEvents();
    return w.grab().toImage();
}

TEST_F(DetailsViewTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    // Without a target folder the test is skipped rather than passed, so an ordinary run writes no
    // files.
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    load_bundled_fonts();
    vault::Item mail = with_tags(
        login_item(1, "GitHub", "ana@example.com", {"https://github.com/login"}, "Tq7#vLm2!pZr9@wKs4"),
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
    // This item is never opened. It is saved because it has the same password as the router, whose
    // pane is pictured below.
    save(login_item(5, "Wiki", "admin", {}, "password1"));

    std::vector<QImage> first;
    {
        // Each view lives in its own block and is destroyed before the next one opens; only the
        // images are kept for the sheet.
        auto view = view_of(test_id(1));
        // toggle_reveal takes no row, so the selection is set first. Both calls change the pane
        // directly and not through the view, which is why the redraw has to be asked for.
        view->pane().selected_row = 1;
        command::details::toggle_reveal(view->pane(), view->services());
        view->redraw();
        first.push_back(grab_details(*view));
    }
    {
        auto view = view_of(test_id(2));
        first.push_back(grab_details(*view));
    }
    {
        auto view = view_of(test_id(3));
        first.push_back(grab_details(*view));
    }
    ASSERT_TRUE(save_side_by_side(first, QString::fromUtf8(docs) + "/details-login-card-trash.png"));

    std::vector<QImage> second;
    {
        // One view gives three pictures: the plain pane, the open menu and the delete
        // confirmation. The menu is closed before Delete so that the last picture shows the
        // confirmation alone.
        auto view = view_of(test_id(4));
        second.push_back(grab_details(*view));
        command::details::toggle_details_actions(view->pane(), view->services(), true);
        view->redraw();
        second.push_back(grab_details(*view));
        command::details::close_details_actions(view->pane(), view->services());
        view->pane().selected_row = 0;
        ASSERT_TRUE(view->key_action("command_window::Delete"));
        view->redraw();
        second.push_back(grab_details(*view));
    }
    {
        // Shared to view only: the menu's reason for not moving it is cut to the card.
        save(login_item(6, "Team wiki", "ana", {"wiki.example"}, "Tq7#vLm2!pZr9@wKs4"));
        server_row(test_id(6), {.owner = kDetailsOther, .level = vault::ShareLevel::View});
        auto view = view_of(test_id(6));
        command::details::toggle_details_actions(view->pane(), view->services(), true);
        view->redraw();
        second.push_back(grab_details(*view));
    }
    ASSERT_TRUE(save_side_by_side(second, QString::fromUtf8(docs) + "/details-notices-menu-confirm.png"));
}

// Counts the mouse presses that reach one widget itself.
class PressCounter : public QObject {
  public:
    explicit PressCounter(QObject* watched) : watched_(watched) { watched->installEventFilter(this); }
    int presses = 0;

  protected:
    // Qt passes a mouse press that a child ignores on to its parent, so a filter on the parent
    // sees the presses its children let through. Returning false lets the event go on as usual:
    // counting changes nothing for the widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == watched_ && event->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }

  private:
    // Only compared with the event's target; the widget is not owned here.
    QObject* watched_;
};

TEST_F(DetailsViewTest, TheKeepDialogStandsOverThePaneAndKeepsItsPresses) {
    save(spare_key_item(1, "ana@example.com", vault::kRecoveryCodePrefix));
    auto view = view_of(test_id(1));
    auto& pane = view->pane();
    std::vector<std::string> started;
    // Stands in for the real removal: it notes the e-mail and the password, or "-" when there is
    // none, and never calls the KeepDone it is given. The operation therefore stays pending, which
    // the busy state checked at the end depends on.
    view->services().operations.remove_keeper = [&started](const command::details::KeeperToRemove& keeper,
                                                           std::optional<vault::SecretString> password,
                                                           command::details::KeepDone) {
        started.push_back(keeper.email + " " + std::string(password ? password->view() : "-"));
    };
    command::details::open_details_dialog(
        pane, view->services(), command::details::KeeperToRemove{"bia@example.com", "Bia Lima", {}}, true);
    QApplication::processEvents();
    auto* card = view->findChild<QWidget*>("keep-dialog");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->width(), 400);
    auto* title = view->findChild<QLabel*>("keep-title");
    ASSERT_NE(title, nullptr);
    // The title contains a person's name, so it has to be plain text; otherwise markup in a name
    // would be rendered.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    // Only the first word of "Bia Lima" is used in the title.
    EXPECT_EQ(title->text(), "Remove Bia?");
    auto* option = view->findChild<QCheckBox*>("keep-new-code");
    ASSERT_NE(option, nullptr);
    EXPECT_TRUE(option->isChecked());
    auto* input = view->findChild<controls::SecretInput*>("keep-password");
    ASSERT_NE(input, nullptr);

    // A press inside the card, and one beside it over the notice's "Make new" link, stop at the
    // dialog: the link under it would replace the dialog by the new-code one.
    PressCounter counter(view.get());
    // The counter filters the view itself, so it goes up only if the dialog lets a press through
    // to the pane behind it.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 6));
    auto* link = view->findChild<QPushButton*>("notice-link-0");
    ASSERT_NE(link, nullptr);
    const QPoint over_link = link->mapTo(view.get(), link->rect().center());
    // The point has to lie outside the card, or the second click would only repeat the first one
    // and say nothing about the area beside it.
    ASSERT_FALSE(card->geometry().contains(card->parentWidget()->mapFrom(view.get(), over_link)));
    // QTest delivers a click to the widget it is given, whatever lies on top. Asking childAt for
    // the topmost widget finds the one a real pointer would hit, which must be something other
    // than the link.
    QWidget* hit = view->childAt(over_link);
    ASSERT_NE(hit, nullptr);
    EXPECT_NE(hit, link);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(view.get(), over_link));
    QApplication::processEvents();
    EXPECT_EQ(counter.presses, 0);
    ASSERT_TRUE(pane.sheet_dialog);
    // The dialog is not only still open but still the one for removing a keeper, so the link did
    // not run.
    EXPECT_TRUE(std::holds_alternative<command::details::KeeperToRemove>(pane.sheet_dialog->kind));

    // Typing keys stay in the field: "space" reveals no row under the dialog; Enter still reaches
    // the pane, which carries the dialog out.
    const auto chain = keymap::context_chain(input);
    // Both keystrokes are resolved in the contexts that apply to the password field. A null result
    // means that no action takes the key, so "space" is left to be typed; Enter resolves to the
    // pane's own action.
    const auto space = keymap::parse_keystroke("space");
    const auto enter = keymap::parse_keystroke("enter");
    ASSERT_TRUE(space && enter);
    EXPECT_EQ(keys().resolve(chain, *space), nullptr);
    const auto* on_enter = keys().resolve(chain, *enter);
    ASSERT_NE(on_enter, nullptr);
    EXPECT_EQ(on_enter->name(), "item_details::CopySelected");

    // The typed password lives in the dialog's record; the button carries the dialog out.
    QTest::keyClicks(input, "pw 1");
    // The space within "pw 1" shows that a key which has a meaning in the pane outside the dialog
    // really arrives as text.
    EXPECT_EQ(pane.sheet_dialog->password.view(), "pw 1");
    auto* confirm = view->findChild<QPushButton*>("keep-confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Remove");
    confirm->click();
    QApplication::processEvents();
    // Exactly one call was started, and it was given the password typed above.
    EXPECT_EQ(started, std::vector<std::string>{"bia@example.com pw 1"});
    // Found again because the dialog changed when the operation began; the button now carries the
    // busy text, and the option can no longer be changed.
    confirm = view->findChild<QPushButton*>("keep-confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Removing…");
    EXPECT_FALSE(view->findChild<QCheckBox*>("keep-new-code")->isEnabled());
    view->findChild<QPushButton*>("keep-cancel")->click();
    QApplication::processEvents();
    EXPECT_TRUE(pane.sheet_dialog);  // busy: Cancel does nothing
}

TEST_F(DetailsViewTest, KeepDialogScreenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    load_bundled_fonts();
    save(spare_key_item(1, "ana@example.com", vault::kRecoveryCodePrefix));
    save(login_item(2, "Team wiki", "ana", {"wiki.example"}, "Tq7#vLm2!pZr9@wKs4"));
    // Another owner together with Edit access makes this an item the user can leave; the contact
    // below supplies that owner's e-mail.
    server_row(test_id(2), {.owner = kDetailsOther, .level = vault::ShareLevel::Edit});
    contact(kDetailsOther, "bob@example.com");
    {
        auto view = view_of(test_id(1));
        command::details::open_details_dialog(
            view->pane(), view->services(),
            command::details::KeeperToRemove{"bia@example.com", "Bia Lima", {}}, true);
        view->redraw();
        ASSERT_TRUE(
            save_side_by_side({grab_details(*view)}, QString::fromUtf8(docs) + "/details-keep-dialog.png"));
    }
    {
        auto view = view_of(test_id(2));
        // Takes the way a click on the notice's link would, so the leave dialog is set up by the
        // pane and not by the test.
        command::details::run_notice_action(view->pane(), view->services(), command::details::kNoticeLeave);
        view->redraw();
        ASSERT_TRUE(
            save_side_by_side({grab_details(*view)}, QString::fromUtf8(docs) + "/details-leave-dialog.png"));
    }
}

TEST(DetailsContextOfState, TheItemsSpareKeyEntryNamesItsKeepersOrItsAsker) {
    // The expected texts are English, so the locale is fixed rather than taken from the machine.
    i18n::set_current_locale("en");
    const vault::ItemId own = test_id(1), kept = test_id(2), other = test_id(3), stale = test_id(4);
    backup::State state;
    // The number after each id has to match the last number in that item's keeper record for the
    // record to be believed. It matches for own (3 and 3) and kept (2 and 2), but not for stale (4
    // and 2).
    state.spare_keys = {{own, 3, 1, true}, {kept, 2, 0, false}, {stale, 4, 1, true}};
    state.keeper_records[own] = {
        std::nullopt, {{"bia@example.com", "Bia Lima", {}}, {"carl@example.com", {}, {}}}, 3};
    state.keeper_records[kept] = {backup::Keeper{"bob@example.com", "Bob Smith", test_id16(0xb0)}, {}, 2};
    state.keeper_records[stale] = {std::nullopt, {{"bia@example.com", "Bia", {}}}, 2};
    // The backup part is optional and must exist before invitations can be added to it.
    state.backup.emplace();
    // Two invitations are for the own key and one is for another item, so a count that ignored the
    // item would give 3 instead of 2.
    for (const auto& [item, email] :
         {std::pair{own, "dan@example.com"}, {other, "eve@example.com"}, {own, "fay@example.com"}}) {
        sync::CheckedInvitation invitation;
        invitation.item = item.bytes;
        invitation.email = email;
        state.backup->invitations.push_back(invitation);
    }

    const auto mine = details_context_of(&state, own);
    // A keeper without a name is listed by e-mail, and the order of the record is kept.
    EXPECT_EQ(mine.keepers_text, "Bia Lima, carl@example.com");
    EXPECT_EQ(mine.keeper_count, 2u);
    EXPECT_EQ(mine.waiting_invitations, 2u);  // the other item's invitation is not this key's
    EXPECT_EQ(mine.keepers, (std::vector<command::details::KeeperPerson>{{"bia@example.com", "Bia Lima"},
                                                                         {"carl@example.com", {}}}));
    EXPECT_FALSE(mine.asker_email);

    // A record written at another access count names nobody; the count still shows.
    const auto older = details_context_of(&state, stale);
    // The text is one fewer than the entry's access count of 4, just as own has two keepers at a
    // count of 3. Bia is left out although the old record names her.
    EXPECT_EQ(older.keepers_text, "3 people");
    EXPECT_TRUE(older.keepers.empty());

    const auto asked = details_context_of(&state, kept);
    // This record has its first part filled in, the person who asked, and no list of keepers, so
    // the asker's fields are set and the keepers' text stays empty.
    EXPECT_EQ(asked.asker_email, "bob@example.com");
    EXPECT_EQ(asked.asker_name, "Bob Smith");
    EXPECT_EQ(asked.asker_id, test_id16(0xb0));
    EXPECT_FALSE(asked.keepers_text);

    // An item that has an invitation but no spare key entry gives the default context, the same as
    // having no state at all.
    EXPECT_EQ(details_context_of(&state, other), command::details::DetailsContext{});
    EXPECT_EQ(details_context_of(nullptr, own), command::details::DetailsContext{});
}

TEST(DetailsKeepFailures, OnlyAWrongPasswordGoesUnderTheField) {
    i18n::set_current_locale("en");
    struct Case {
        const char* name;
        account::CallError error;
        std::string text;
        bool wrong_password;
    };
    // Only the first error concerns what was typed. The last two arise once a removal has begun,
    // so their texts tell the user what became of the new code instead of asking for the password
    // again.
    const Case cases[] = {
        {"wrong password", account::CallError::wrong_password(), "Wrong master password.", true},
        {"internal", account::CallError::internal(), "Something went wrong. Try again.", false},
        {"code not made", account::CallError::of_code("removed_without_code"),
         "The person was removed, but the new code wasn't made. Try again.", false},
        {"code unconfirmed", account::CallError::of_code("code_unconfirmed"),
         "Couldn't confirm the new code. Make another one to be sure.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = keep_failure(c.error);
        EXPECT_EQ(failure.text, c.text);
        EXPECT_EQ(failure.wrong_password, c.wrong_password);
    }
}

TEST(KeepRowsOfState, InvitationsAreNamedOnlyAsTheVaultKnowsThePeople) {
    const vault::ItemId key = test_id(1);
    backup::State state;
    state.keeper_records[key] = {std::nullopt, {{"bia@example.com", "Bia Lima", test_id16(0xb1)}}, 2};
    state.backup.emplace();
    // Adds an invitation for the one key under test. The order of these calls is the order of the
    // invitation rows checked below.
    const auto invite = [&](std::string email, std::optional<sync::CheckedPerson> person) {
        sync::CheckedInvitation invitation;
        invitation.item = key.bytes;
        invitation.email = std::move(email);
        invitation.person = std::move(person);
        state.backup->invitations.push_back(std::move(invitation));
    };
    sync::CheckedPerson carl;
    carl.id = test_id16(0xc1);
    carl.email = "carl@example.com";
    carl.name = "Name the invitation carries";
    invite("carl@example.com", carl);
    // Dora's address belongs to a known person, but her invitation carries no account. A name
    // taken by matching the address would show up here.
    invite("dora@example.com", std::nullopt);
    sync::CheckedPerson eve;
    eve.id = test_id16(0xe1);
    eve.email = "eve@example.com";
    eve.name = "Eve";
    invite("eve@example.com", eve);
    people::People known;
    known.people.emplace();
    (*known.people)[carl.id] = {carl.id, "carl@example.com", "Carl Souza", std::nullopt};
    (*known.people)[test_id16(0xd1)] = {test_id16(0xd1), "dora@example.com", "Dora", std::nullopt};

    // The keeper who already holds the key comes first, then the three invitations as they were
    // added: Carl, Dora, Eve.
    const auto rows = keep_rows_of(&state, &known, key);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[0].invitation);
    EXPECT_EQ(rows[0].name, "Bia Lima");
    // Carl's id is in the known people, so the name kept there wins over the one his invitation
    // carries.
    EXPECT_EQ(rows[1].name, "Carl Souza") << "by the account the invitation found";
    EXPECT_FALSE(rows[2].name) << "no account yet, even with a known person of that address";
    // Eve's invitation brings both an account and a name, but her id is not among the known
    // people, so the name she came with is not shown.
    EXPECT_FALSE(rows[3].name) << "an account the vault does not know";
    EXPECT_FALSE(keep_rows_of(&state, nullptr, key)[1].name) << "no known people: the e-mail alone";
}

}  // namespace
}  // namespace kestrava::command_view
