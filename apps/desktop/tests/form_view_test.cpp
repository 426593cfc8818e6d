// The picker and the item form on screen: keys reach the controllers and a typed login lands
// in vault.sqlite.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "accessibility_tree.hpp"
#include "command/form/form_confirm.hpp"
#include "command_view/form/item_form_view.hpp"
#include "command_view/form/new_item_view.hpp"
#include "controls/look.hpp"
#include "controls/secret_input.hpp"
#include "form_test_support.hpp"

namespace kestrava::testing_support {
namespace {

using namespace command::form;
using command_view::form::ItemFormView;
using command_view::form::NewItemView;

// Drives the new-item picker and the item form as live widgets: keys and clicks go in, and the
// checks read the controllers' state, the stored items, the accessibility tree and drawn pixels.
// The picker passes a kind number to its callback, the callback opens a form for that kind, and
// saving the form writes to the fixture's vault and its event list. Checks that depend on a redraw
// or on queued work come after settle_form, which makes five passes because events handled in one
// pass can queue more for the next.
void settle_form() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

TEST_F(FormFixture, PickerOneThenTitleUserAndEnterSavesALogin) {
    // Declared ahead of the picker because the callback fills it by reference; the form then also
    // outlives the picker view.
    std::unique_ptr<ItemFormView> view;
    picker::NewItem p;
    p.on_event = [&](std::uint8_t kind) {
        view = std::make_unique<ItemFormView>(watch(open_new_item_form(kind, false, services())));
        view->show();
    };
    NewItemView picker_view(std::move(p));
    picker_view.show();
    QTest::keyClick(&picker_view, Qt::Key_1);
    // No event pass stands between the key and this check, so the callback has to run while the
    // key is being delivered.
    ASSERT_NE(view, nullptr);
    settle_form();
    EXPECT_EQ(view->form().kind, vault::kKindLogin);

    auto* title = qobject_cast<QLineEdit*>(view->input_widget({FocusKind::Title, 0}));
    auto* user = qobject_cast<QLineEdit*>(view->input_widget({FocusKind::Field, 0}));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(user, nullptr);
    EXPECT_NE(qobject_cast<controls::SecretInput*>(view->input_widget({FocusKind::Field, 1})), nullptr);
    QTest::keyClicks(title, "Mail");
    QTest::keyClicks(user, "ana@example.com");
    settle_form();
    // Keys sent straight to a widget do not move the keyboard focus, so the form's own record is
    // told which input Return belongs to.
    focus_on(view->form(), {FocusKind::Field, 0});
    QTest::keyClick(user, Qt::Key_Return);
    settle_form();

    auto all = items();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].title.view(), "Mail");
    EXPECT_EQ(std::get<vault::Login>(all[0].content).username.view(), "ana@example.com");
    EXPECT_EQ(pending(), 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<FormSaved>(events[0]));
}

// What was typed into the plain fields is zeroed where the fields kept it when the form goes,
// not only handed back to the allocator.
TEST_F(FormFixture, ClosingTheFormWipesWhatItsPlainFieldsHeld) {
    // Held by pointer so that the test decides when the form is destroyed.
    auto view =
        std::make_unique<ItemFormView>(watch(open_new_item_form(vault::kKindLogin, false, services())));
    view->show();
    settle_form();
    auto* title = qobject_cast<QLineEdit*>(view->input_widget({FocusKind::Title, 0}));
    auto* user = qobject_cast<QLineEdit*>(view->input_widget({FocusKind::Field, 0}));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(user, nullptr);
    QTest::keyClicks(title, "Planted title");
    QTest::keyClicks(user, "planted.user@example.com");
    settle_form();
    EXPECT_EQ(view->form().title_input.text.view(), "Planted title");
    // Copies that share the fields' buffers, as the fields' own layouts do.
    const QString held_title = title->text();
    // QString copies are reference counted, so these add an owner and not a new buffer. An
    // ordinary write through the field would detach first and leave them with the old text, so
    // only a wipe done in place on the shared characters shows up here.
    const QString held_user = user->text();
    ASSERT_EQ(held_title, "Planted title");
    ASSERT_EQ(held_user, "planted.user@example.com");
    // The two copies keep the buffers allocated, so they can still be read after the fields are
    // gone.
    view.reset();
    for (const QString* held : {&held_title, &held_user}) {
        // all_of is true for an empty range, so without this check a string that merely lost its
        // length would pass as wiped.
        ASSERT_FALSE(held->isEmpty());
        EXPECT_TRUE(std::all_of(held->cbegin(), held->cend(), [](QChar c) { return c.unicode() == 0; }))
            << held->toStdString();
    }
}

TEST_F(FormFixture, PickerKeysAndEscape) {
    std::vector<std::uint8_t> emitted;
    picker::NewItem p;
    p.on_event = [&](std::uint8_t k) { emitted.push_back(k); };
    NewItemView view(std::move(p));
    for (int key = Qt::Key_1; key <= Qt::Key_6; ++key) QTest::keyClick(&view, static_cast<Qt::Key>(key));
    QTest::keyClick(&view, Qt::Key_Escape);
    // Keys 1 to 5 give kinds 0 to 4, but key 6 gives 6, so a kind is not simply the key minus one.
    // Escape arrives through the same callback as kGoBack, which a handler must tell apart from a
    // kind.
    EXPECT_EQ(emitted, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 6, picker::kGoBack}));
}

// To a screen reader the picker is a list of its six kinds, each a named list item with its
// hint, the chosen one selected; the arrows move what it tells.
TEST_F(FormFixture, PickerKindsReadAsNamedListItemsWithTheChosenOneSelected) {
    testing_support::ScreenReaderOn reader;
    picker::NewItem p;
    p.on_event = [](std::uint8_t) {};
    NewItemView view(std::move(p));
    view.resize(480, 520);
    view.show();
    settle_form();
    // From the first kind, wherever a pointer left in the test's screen put the choice.
    view.picker().selected = 0;
    // The line above writes the selection behind the view's back, so the view has to be told to
    // redraw from it.
    view.refresh();
    // The first round checks row 0, the Down key at its end moves the choice, and the second round
    // checks row 1.
    for (const std::size_t chosen : {std::size_t(0), std::size_t(1)}) {
        SCOPED_TRACE(chosen);
        ASSERT_EQ(view.picker().selected, chosen);
        const auto nodes = testing_support::accessible_tree(&view);
        testing_support::expect_named_controls(nodes);
        for (std::size_t row = 0; row < picker::kRowCount; ++row) {
            SCOPED_TRACE(row);
            const auto* node = testing_support::node_named(nodes, QString("kind-%1").arg(row));
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->role, QAccessible::ListItem);
            EXPECT_EQ(node->name, QString::fromStdString(picker::row_label(row)));
            EXPECT_EQ(node->description, QString::fromStdString(picker::row_hint(row)));
            EXPECT_TRUE(node->state.selectable);
            // Compared for each row, so the second round also proves that row 0 lost its selected
            // state.
            EXPECT_EQ(bool(node->state.selected), row == chosen);
        }
        QTest::keyClick(&view, Qt::Key_Down);
        settle_form();
    }
}

TEST_F(FormFixture, KindChangeQuestionIsDrawnAndAnswered) {
    store(login_item(1, "Mail", "ana", {"https://mail.example.com"}));
    ItemFormView view(watch(load_item_for_form(test_id(1), false, services())));
    view.show();
    settle_form();
    // The request goes to the controller and not through a widget; the view has to pick up the
    // open question and draw its button.
    kind_change_check(view.form(), vault::kKindSecureNote);
    settle_form();
    auto* confirm = view.findChild<QPushButton*>("confirm-ask");
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    settle_form();
    EXPECT_EQ(view.form().kind, vault::kKindSecureNote);
    // Looked up afresh, since the button behind `confirm` should be gone by now and the old
    // pointer must not be used.
    EXPECT_EQ(view.findChild<QPushButton*>("confirm-ask"), nullptr);
    EXPECT_NE(view.input_widget({FocusKind::Notes, 0}), nullptr);
    EXPECT_EQ(view.input_widget({FocusKind::Field, 0}), nullptr);
}

TEST_F(FormFixture, IdentityEmailShowsAnAddressAndTheChosenEntityReadsAsChosen) {
    i18n::set_current_locale("en");
    ItemFormView view(watch(open_new_item_form(vault::kKindIdentity, false, services())));
    view.resize(640, 900);
    view.show();
    settle_form();
    // Inputs are addressed by position within the kind, so reordering the identity's fields would
    // move the email away from 13.
    auto* email = qobject_cast<QLineEdit*>(view.input_widget({FocusKind::Field, 13}));
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->placeholderText(), "name@example.com") << "an example address, not a username hint";

    auto* person = view.findChild<QPushButton*>("person");
    auto* company = view.findChild<QPushButton*>("company");
    ASSERT_NE(person, nullptr);
    ASSERT_NE(company, nullptr);
    // A new identity starts with the person chosen, and the colour checks below rest on that.
    ASSERT_TRUE(person->isChecked());
    // The face just inside the border: the chosen chip takes the primary face, the other the
    // plain one, and the chosen chip's label stays readable on it.
    const auto face = [](QPushButton* b) {
        const QImage img = b->grab().toImage();
        return img.pixelColor(4, img.height() / 2);
    };
    const auto& lk = controls::look();
    EXPECT_EQ(face(person).rgb(), lk(controls::Ink::Foreground).rgb());
    EXPECT_NE(face(company).rgb(), face(person).rgb());
    // Relative luminance as the web accessibility guidelines define it: each sRGB channel is made
    // linear, then weighted by how bright it looks.
    const auto luminance = [](QColor c) {
        const auto lin = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double a = luminance(lk(controls::Ink::Foreground)), b = luminance(lk(controls::Ink::Background));
    // The larger luminance goes on top, so the check works for light and dark themes alike. Black
    // on white would give 1.05 / 0.05 = 21; 4.5 is the guidelines' minimum for normal text.
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5);
}

}  // namespace
}  // namespace kestrava::testing_support
