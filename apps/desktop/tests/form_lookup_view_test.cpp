// The lookups on screen: e-mail rows under a login's username and an identity's e-mail, the
// phone-country picker in Portuguese and a login's site icon in the header, drawn from the
// controller's record.
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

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

// What an e-mail row shows: its labels' texts in order.
QStringList row_texts(QWidget* row) {
    // A highlighted row carries one more label with the text ↵, so the tests read the highlight
    // from this list as well as the address.
    QStringList out;
    for (auto* l : row->findChildren<QLabel*>()) out << l->text();
    return out;
}

// The widget drawn at the middle of `w` is `w` or one of its children: nothing lies on top.
bool on_top(QWidget& view, QWidget* w) {
    // childAt gives the topmost visible child at that point, or null when there is none. A label
    // inside the row is hit before the row itself, which is why descendants count too.
    QWidget* hit = view.childAt(w->mapTo(&view, w->rect().center()));
    return hit && (hit == w || w->isAncestorOf(hit));
}

// The field's line edit as the view holds it now; rebuilds replace it.
QLineEdit* field(ItemFormView& view, std::uint8_t code) {
    // The result is null when the view holds no input for that code, or holds one that is not a
    // line edit. Fetch it again after each settle() instead of keeping the pointer.
    return qobject_cast<QLineEdit*>(view.input_widget({FocusKind::Field, code}));
}

// Types one key at a time into whatever holds the focus, letting the view redraw between
// keys as it does for a person, and checks that the field keeps the focus and the caret.
void type(ItemFormView& view, std::uint8_t code, const QString& text) {
    // A failed ASSERT here leaves only this helper, so callers test HasFatalFailure() before going
    // on. The text must be Latin-1, because each key is sent through toLatin1(), and the caret
    // must start at the end for the text check to hold.
    for (const QChar c : text) {
        auto* focused = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(focused, nullptr) << "the focus left the inputs before " << c.toLatin1();
        ASSERT_EQ(focused, field(view, code)) << "the focus moved away before " << c.toLatin1();
        // Copied before the key goes out, since the redraw that follows may replace the widget it
        // was read from.
        const QString before = focused->text();
        QTest::keyClick(focused, c.toLatin1());
        settle();
        // Looked up again after the redraw: the focus has to be on the input that the view holds
        // now, not on the one that took the key.
        QLineEdit* now = field(view, code);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->text(), before + c);
        EXPECT_EQ(now->cursorPosition(), now->text().size()) << "the caret stays at the end";
        EXPECT_EQ(QApplication::focusWidget(), now);
    }
}

// Counts: ana@example.com 3 (one of them an identity's e-mail), ana.b@example.com 2, the others
// 1 each with later seeds newer. Six start with "an", so the list stops after five.
class EmailViewFixture : public FormFixture {
  protected:
    // Seeds 1, 2 and 3 make one address with a count of 3, although seed 2 has a leading space and
    // capitals. With "an" typed the order is ana (3), ana.b (2), then seeds 9, 8 and 7 from newest
    // to oldest; seed 6, anabela, is the sixth and drops out.
    void SetUp() override {
        FormFixture::SetUp();
        store(login_item(1, "a", "ana@example.com"));
        store(login_item(2, "b", " ANA@example.com"));
        store(identity_item(3, "ana@example.com"));
        store(login_item(4, "c", "ana.b@example.com"));
        store(login_item(5, "d", "ana.b@example.com"));
        store(login_item(6, "e", "anabela@work.org"));
        store(login_item(7, "f", "andre@x.io"));
        store(login_item(8, "g", "antonia@z.io"));
        // Markup inside an address: the row has to show these characters literally, which the text
        // and plain-text checks confirm.
        store(login_item(9, "h", "an<b>x</b>@x.io"));
        // Does not start with "an", so it stays out of those lists; the Escape test types it in
        // full as a complete known address.
        store(login_item(10, "i", "bob@example.com"));
    }

    // One form that offers e-mail rows: the name for the failure trace, the item kind to open and
    // the code of its e-mail field.
    struct Form {
        const char* name;
        std::uint8_t kind;
        std::uint8_t code;
    };
    static constexpr Form kForms[] = {
        {"login username", vault::kKindLogin, 0},
        {"identity e-mail", vault::kKindIdentity, 13},
    };

    // A member, so the theme is set before a test body builds its view and is put back after that
    // view is gone.
    ThemePalette palette;

    // Opens a new item of the given kind and returns its view with the e-mail field focused. The
    // view is shown and made active first because the rows depend on focus events, and the last
    // settle() lets the redraw caused by the focus finish before a test types.
    std::unique_ptr<ItemFormView> open(const Form& f) {
        auto view = std::make_unique<ItemFormView>(watch(open_new_item_form(f.kind, false, services())));
        show_view(*view);
        QWidget* in = view->input_widget({FocusKind::Field, f.code});
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // If the input is missing, the first check in type() stops the test.
        EXPECT_NE(in, nullptr);
        if (in) in->setFocus();
        settle();
        return view;
    }
};

TEST_F(EmailViewFixture, RowsShowUnderTheFieldInRankOrderAsPlainText) {
    for (const auto& f : kForms) {
        SCOPED_TRACE(f.name);
        auto view = open(f);
        // Capitals in the second form must give the same five rows, so the match ignores case.
        type(*view, f.code, f.code == 0 ? "an" : "AN");
        if (HasFatalFailure()) return;
        const auto rows = rows_named(*view, "email-suggestion-");
        ASSERT_EQ(rows.size(), 5u) << "six addresses start with the text; five rows at most";
        // The ↵ in the first entry shows that typing highlights the top row at once. "1 item"
        // against "2 items" also covers the singular form.
        const QStringList expected[] = {
            {"ana@example.com", "3 items", "↵"},
            {"ana.b@example.com", "2 items"},
            {"an<b>x</b>@x.io", "1 item"},
            {"antonia@z.io", "1 item"},
            {"andre@x.io", "1 item"},
        };
        QLineEdit* in = field(*view, f.code);
        // The lowest edge reached so far, in view coordinates. It starts at the bottom of the
        // field and moves to the bottom of each row, so an overlap or a wrong order makes the next
        // top too small.
        int below = in->mapTo(view.get(), QPoint(0, in->height())).y();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(rows[i]->isVisible());
            EXPECT_TRUE(on_top(*view, rows[i]));
            EXPECT_EQ(row_texts(rows[i]), expected[i]);
            EXPECT_TRUE(plain_text_only(rows[i]));
            const int top = rows[i]->mapTo(view.get(), QPoint(0, 0)).y();
            EXPECT_GE(top, below) << "each row under the one before, the first under the field";
            below = top + rows[i]->height();
        }
        // One form is enough for the picture; saving in both passes would write the second over
        // the first under the same name.
        if (f.code == 0) save_shot(*view, "form-email-suggestions.png");
    }
}

TEST_F(EmailViewFixture, DownAndUpMoveTheHighlightAndEnterFillsWithoutSaving) {
    for (const auto& f : kForms) {
        SCOPED_TRACE(f.name);
        auto view = open(f);
        type(*view, f.code, "an");
        if (HasFatalFailure()) return;
        // Returns every highlighted index and not just the first, so that no highlight or two at
        // once fails the comparison with a single row.
        const auto highlighted = [&] {
            std::vector<std::size_t> out;
            const auto rows = rows_named(*view, "email-suggestion-");
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (row_texts(rows[i]).contains("↵")) out.push_back(i);
            }
            return out;
        };
        struct Step {
            Qt::Key key;
            std::size_t row;
        };
        // From the first row: down, then up past the first to the last, then down round to the first.
        const Step steps[] = {
            {Qt::Key_Down, 1}, {Qt::Key_Up, 0}, {Qt::Key_Up, 4}, {Qt::Key_Down, 0}, {Qt::Key_Up, 4}};
        // Starting at row 0 the highlight goes 1, 0, 4, 0, 4, which wraps once downwards and twice
        // upwards and ends on the last row for the Enter below.
        for (const auto& s : steps) {
            QTest::keyClick(QApplication::focusWidget(), s.key);
            settle();
            EXPECT_EQ(highlighted(), std::vector<std::size_t>{s.row});
            EXPECT_EQ(QApplication::focusWidget(), field(*view, f.code));
        }
        // The login saved below counts in the identity form's ranking, so the last row differs.
        const QString last = row_texts(rows_named(*view, "email-suggestion-").back()).value(0);
        EXPECT_EQ(last, f.code == 0 ? "andre@x.io" : "antonia@z.io");
        // Taken before Enter so that filling the field can be shown to leave the pending changes
        // as they were.
        const auto pending_before = pending();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        settle();
        ASSERT_NE(field(*view, f.code), nullptr);
        EXPECT_EQ(field(*view, f.code)->text(), last);
        EXPECT_EQ(field(*view, f.code)->cursorPosition(), last.size());
        EXPECT_EQ(QApplication::focusWidget(), field(*view, f.code));
        EXPECT_TRUE(rows_named(*view, "email-suggestion-").empty()) << "a complete address closes the list";
        EXPECT_TRUE(events.empty()) << "Enter on a row does not save";
        EXPECT_EQ(pending(), pending_before);

        // The same key again: the first Enter was used up by the highlighted row, and this one
        // finds no list and reaches the form.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        settle();
        ASSERT_EQ(events.size(), 1u) << "with the list gone Enter saves";
        EXPECT_TRUE(std::holds_alternative<FormSaved>(events[0]));
        // Both passes share the fixture's events, and the next one expects to start with none.
        events.clear();
    }
}

TEST_F(EmailViewFixture, EscapeClosesTheRowsUntilTheNextEdit) {
    for (const auto& f : kForms) {
        SCOPED_TRACE(f.name);
        auto view = open(f);
        type(*view, f.code, "ana");
        if (HasFatalFailure()) return;
        ASSERT_EQ(rows_named(*view, "email-suggestion-").size(), 3u);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settle();
        EXPECT_TRUE(rows_named(*view, "email-suggestion-").empty());
        // monostate means no question is open, so this Escape went to the list and not on to the
        // form.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(view->form().confirmation))
            << "only the list closed";
        EXPECT_TRUE(events.empty());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        settle();
        EXPECT_TRUE(rows_named(*view, "email-suggestion-").empty()) << "keys do not bring it back";

        type(*view, f.code, ".");
        if (HasFatalFailure()) return;
        const auto rows = rows_named(*view, "email-suggestion-");
        ASSERT_EQ(rows.size(), 1u) << "the next edit opens the list again";
        EXPECT_EQ(row_texts(rows[0]).value(0), "ana.b@example.com");
    }
}

TEST_F(EmailViewFixture, EscapeWithoutRowsGoesOnToTheForm) {
    struct Case {
        const char* name;
        QString typed;
    };
    // Text typed in the field: Escape has no list to close and asks about the changes.
    const Case cases[] = {
        {"no known address starts with it", "zed"},
        {"a complete known address", "bob@example.com"},
        {"a space inside", "an a"},
    };
    // Each case gets a new view, because the previous one ends with the discard question open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = open(kForms[0]);
        // Rows may show on the way, as after "bob", but they must be gone once the last character
        // is in; the check below confirms this before Escape is sent.
        type(*view, 0, c.typed);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(rows_named(*view, "email-suggestion-").empty());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settle();
        EXPECT_FALSE(std::holds_alternative<std::monostate>(view->form().confirmation))
            << "the discard question opens at the first Escape";
    }
}

TEST_F(EmailViewFixture, ClickingARowFillsTheField) {
    for (const auto& f : kForms) {
        SCOPED_TRACE(f.name);
        auto view = open(f);
        type(*view, f.code, "an");
        if (HasFatalFailure()) return;
        const auto rows = rows_named(*view, "email-suggestion-");
        ASSERT_EQ(rows.size(), 5u);
        QTest::mouseClick(rows[3], Qt::LeftButton);
        settle();
        ASSERT_NE(field(*view, f.code), nullptr);
        EXPECT_EQ(field(*view, f.code)->text(), "antonia@z.io");
        EXPECT_EQ(QApplication::focusWidget(), field(*view, f.code)) << "the field keeps the focus";
        EXPECT_TRUE(rows_named(*view, "email-suggestion-").empty());
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(EmailViewFixture, TheRowsStayUntilTheClickThatTookTheFocusIsReleased) {
    auto view = open(kForms[0]);
    type(*view, 0, "an");
    if (HasFatalFailure()) return;
    ASSERT_EQ(rows_named(*view, "email-suggestion-").size(), 5u);
    ASSERT_FALSE(view->form().site_inputs.empty());
    const FocusTarget website{FocusKind::Site, view->form().site_inputs.front().id};
    QWidget* site = view->input_widget(website);
    ASSERT_NE(site, nullptr);
    // The website input must be uncovered while the rows are open, otherwise the press would not
    // stand for a real click on it.
    ASSERT_TRUE(on_top(*view, site));
    // Kept in view coordinates because the widgets may be rebuilt between press and release, while
    // the pointer stays where it is.
    const QPoint aimed = site->mapTo(view.get(), site->rect().center());
    // The press alone takes the focus from the username. If the rows went away now, the inputs
    // below would move up and the release would fall on something else.
    QTest::mousePress(site, Qt::LeftButton, {}, site->rect().center());
    settle();
    // Between the press and its release nothing under the pointer moves.
    QWidget* under = view->childAt(aimed);
    ASSERT_NE(under, nullptr);
    EXPECT_TRUE(under == view->input_widget(website) || view->input_widget(website)->isAncestorOf(under))
        << "the layout moved under the press";
    EXPECT_EQ(rows_named(*view, "email-suggestion-").size(), 5u);
    // Sent to whatever lies under the pointer now, with the aimed point mapped into that widget,
    // as a real release would be.
    QTest::mouseRelease(under, Qt::LeftButton, {}, under->mapFrom(view.get(), aimed));
    settle();
    EXPECT_TRUE(rows_named(*view, "email-suggestion-").empty()) << "the rows go once the click is done";
    EXPECT_EQ(QApplication::focusWidget(), view->input_widget(website))
        << "the click landed where it was aimed";
}

TEST_F(EmailViewFixture, RowsShowOnlyUnderTheFocusedField) {
    auto view = open(kForms[0]);
    type(*view, 0, "an");
    if (HasFatalFailure()) return;
    ASSERT_EQ(rows_named(*view, "email-suggestion-").size(), 5u);
    QWidget* title = view->input_widget({FocusKind::Title, 0});
    ASSERT_NE(title, nullptr);
    // A full click, press and release, since the rows stay until the release.
    QTest::mouseClick(title, Qt::LeftButton);
    settle();
    EXPECT_TRUE(rows_named(*view, "email-suggestion-").empty());
    EXPECT_EQ(QApplication::focusWidget(), view->input_widget({FocusKind::Title, 0}));
    QTest::mouseClick(field(*view, 0), Qt::LeftButton);
    settle();
    const auto rows = rows_named(*view, "email-suggestion-");
    ASSERT_EQ(rows.size(), 5u) << "back in the field, the list shows again";
    // Typing put the mark on row 0 earlier; after coming back by a click, Enter has no marked row
    // to take.
    EXPECT_FALSE(row_texts(rows[0]).contains("↵")) << "focusing clears the highlight";
    EXPECT_EQ(QApplication::focusWidget(), field(*view, 0));
}

// Field 17 is the first address line and 18 is another input of the same form, used to take the
// focus away. The suggestions belong to the form, while the view decides from the focus whether to
// draw them.
TEST_F(FormFixture, AddressRowsShowOnlyWhileLineOneHasTheFocus) {
    ThemePalette palette;
    ItemFormView view(watch(open_new_item_form(vault::kKindIdentity, false, services())));
    show_view(view);
    QWidget* line1 = view.input_widget({FocusKind::Field, 17});
    ASSERT_NE(line1, nullptr);
    line1->setFocus();
    settle();
    type(view, 17, "Rua A");
    if (HasFatalFailure()) return;
    // The place request waits on a timer, and moving the fixture's timers on by 300 is enough for
    // it to go out without a real wait.
    timers.advance(300);
    ASSERT_FALSE(places.requests.empty());
    // Answers the newest request by hand, so the test chooses when the rows arrive. The second
    // place has an empty second line, to cover the shorter row.
    places.requests.back().done(
        std::vector<PlaceSuggestion>{{"Rua Augusta", "Lisboa, Portugal", "p1"}, {"Rua Aurora", "", "p2"}});
    settle();
    auto rows = rows_named(view, "address-suggestion-");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(row_texts(rows[0]), (QStringList{"Rua Augusta", "Lisboa, Portugal", "↵"}));
    EXPECT_EQ(row_texts(rows[1]), QStringList{"Rua Aurora"}) << "no second line when it is empty";
    const auto sources = rows_named(view, "address-source");
    ASSERT_EQ(sources.size(), 1u);
    auto* source = qobject_cast<QLabel*>(sources[0]);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->text(), "Addresses from Google Maps");
    // The source label must begin at or below the bottom edge of the last row.
    EXPECT_GE(source->mapTo(&view, QPoint(0, 0)).y(),
              rows[1]->mapTo(&view, QPoint(0, rows[1]->height())).y());
    EXPECT_EQ(QApplication::focusWidget(), field(view, 17)) << "the rows arriving leave the focus in line 1";

    QTest::mouseClick(field(view, 18), Qt::LeftButton);
    settle();
    // Losing the focus hides the rows but does not drop the results, so coming back needs no new
    // request.
    EXPECT_EQ(view.form().address_lookup.suggestions.size(), 2u) << "the form keeps them";
    EXPECT_TRUE(rows_named(view, "address-suggestion-").empty());
    EXPECT_TRUE(rows_named(view, "address-source").empty());
    EXPECT_EQ(QApplication::focusWidget(), field(view, 18));

    QTest::mouseClick(field(view, 17), Qt::LeftButton);
    settle();
    // Fetched again, because the rows from before the focus moved may no longer exist.
    rows = rows_named(view, "address-suggestion-");
    ASSERT_EQ(rows.size(), 2u) << "back in line 1 they show again";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    settle();
    rows = rows_named(view, "address-suggestion-");
    ASSERT_EQ(rows.size(), 2u);
    // This row has no second line, so the mark comes straight after the name, at index 1. In a row
    // with both lines it would be at index 2.
    EXPECT_EQ(row_texts(rows[1]).value(1), "↵");
    EXPECT_EQ(QApplication::focusWidget(), field(view, 17));
}

TEST_F(FormFixture, CountryPickerInPortuguese) {
    ThemePalette palette;
    // Set before the form and its view are built, so that their texts are made in Portuguese. The
    // locale outlives this test, which is why English is set again at the end.
    i18n::set_current_locale("pt-BR");
    auto s = services();
    // Region BR is what makes the new form start with +55 on the country button.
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
    // country_choice is an index into this list, so the list has to be worked out from the form in
    // its present state.
    const auto choices = country_choices(view.form());
    EXPECT_EQ(choices[view.form().country_choice].code, "BR");
    for (auto* r : rows) EXPECT_TRUE(plain_text_only(r));
    save_shot(view, "form-phone-country-pt.png");

    auto* search = qobject_cast<QLineEdit*>(view.input_widget({FocusKind::CountrySearch, 0}));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), "Buscar país ou código");
    QTest::keyClicks(search, "portug");
    settle();
    // Typing filters the list and redraws the picker, so the search input is looked up again
    // before Enter is sent to it.
    search = qobject_cast<QLineEdit*>(view.input_widget({FocusKind::CountrySearch, 0}));
    ASSERT_NE(search, nullptr);
    QTest::keyClick(search, Qt::Key_Return);
    settle();
    EXPECT_EQ(view.form().phone_region, "PT");
    EXPECT_FALSE(view.form().country_search);
    // Enter in the search picks the country and closes the picker without also saving the form.
    EXPECT_TRUE(events.empty());
    i18n::set_current_locale("en");
}

TEST_F(FormFixture, ClickingACountryRowPicksTheRowShown) {
    ThemePalette palette;
    auto s = services();
    s.draft_context = {"BR", true};
    ItemFormView view(watch(open_new_item_form(vault::kKindIdentity, false, s)));
    show_view(view);
    auto* button = view.findChild<QPushButton*>("phone-country");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    auto* search = qobject_cast<QLineEdit*>(view.input_widget({FocusKind::CountrySearch, 0}));
    ASSERT_NE(search, nullptr);
    // Opening the picker moves the focus to its search input, so a person can type at once.
    ASSERT_EQ(QApplication::focusWidget(), search);
    QTest::keyClicks(search, "portu");
    settle();
    const auto rows = rows_named(view, "phone-country-option-");
    ASSERT_FALSE(rows.empty());
    const auto choices = country_choices(view.form());
    // The click below uses an index from the choices to pick a row, which works only if rows and
    // choices match one to one.
    ASSERT_EQ(rows.size(), choices.size());
    // Finds Portugal's place by its code, so the test does not depend on how many countries match
    // "portu" or in what order.
    const auto it = std::ranges::find(choices, std::string("PT"), &CountryChoice::code);
    ASSERT_NE(it, choices.end());
    QTest::mouseClick(rows[static_cast<std::size_t>(it - choices.begin())], Qt::LeftButton);
    settle();
    EXPECT_EQ(view.form().phone_region, "PT");
    EXPECT_FALSE(view.form().country_search);
}

// Encodes a 32 by 32 image of one colour as PNG in memory, so the icon test needs no image file.
// The buffer writes straight into the returned byte array.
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
    // Stored before the form is opened, so that the lookup can find a record for github.com in the
    // vault.
    ASSERT_TRUE(
        vault->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::store_site_icon(v, icon); }));

    struct Case {
        const char* name;
        std::string media_type;
        QByteArray data;
        bool drawn;
    };
    // The declared type chooses the decoder: the same PNG bytes are drawn as image/png but not as
    // image/jpeg or image/gif. Broken or empty data gives a null pixmap and not a failure.
    const Case cases[] = {
        {"png", "image/png", png, true},
        {"gif is kept without an image", "image/gif", png, false},
        {"png bytes under another type", "image/jpeg", png, false},
        {"svg", "image/svg+xml",
         R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8"/></svg>)",
         true},
        {"broken svg", "image/svg+xml", "<svg", false},
        {"empty", "image/png", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so the cases change the type and the data without touching the record stored
        // above.
        vault::SiteIcon probe = icon;
        probe.media_type = c.media_type;
        probe.data.assign(c.data.begin(), c.data.end());
        EXPECT_EQ(!command_view::form::site_icon_pixmap(probe, 24).isNull(), c.drawn);
    }

    ThemePalette palette;
    ItemFormView view(watch(open_new_item_form(vault::kKindLogin, false, services())));
    show_view(view);
    auto* site =
        qobject_cast<QLineEdit*>(view.input_widget({FocusKind::Site, view.form().site_inputs.at(0).id}));
    ASSERT_NE(site, nullptr);
    site->setFocus();
    // A full address with a path: the icon is stored under the bare host github.com, so the lookup
    // has to reduce the text to its site.
    QTest::keyClicks(site, "https://github.com/login");
    settle();
    // The icon lookup also waits on a timer; 600 takes it past the delay, and the settle() after
    // it lets the header redraw.
    timers.advance(600);
    settle();
    // Checks the form's record first and the drawn widget second, so a failure tells whether the
    // lookup or the drawing went wrong.
    ASSERT_TRUE(view.form().site_icon);
    EXPECT_NE(view.findChild<QWidget*>("form-site-icon"), nullptr);
}

}  // namespace
}  // namespace kestrava::testing_support
