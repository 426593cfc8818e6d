// The generator and security panes on screen (offscreen): focus, the exclude input's Return,
// the panel following its owner, and the screenshots for docs/ when KESTRAVA_DOCS_DIR is set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "accessibility_tree.hpp"
#include "command/generator/generator.hpp"
#include "command/security_list/security_list.hpp"
#include "command_test_support.hpp"
#include "command_view/form_generator_panel.hpp"
#include "command_view/generator_pane.hpp"
#include "command_view/generator_panel_view.hpp"
#include "command_view/security_list_pane.hpp"
#include "command_view/strength_label.hpp"
#include "controls/slider.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/security/vault_security.hpp"
#include "keymap/default_bindings.hpp"
#include "screenshot_sheet.hpp"
#include "temp_folder.hpp"

namespace kestrava::command_view {
namespace {

using command::generator::FocusSlot;
using command::generator::Generator;
using command::generator::GeneratorDeps;
using command::generator::GeneratorEvent;

// Each test drives a pane from one side and reads the result from the other: key clicks and slider
// moves are checked in the generator's recipe, and changes made on the generator are checked in
// the widgets. make_pane returns a pane that is shown and active, because keyboard focus needs an
// active window. Between a change and a check or a picture the tests run the event loop, so that
// pending updates land first. The two Screenshot tests end early without their environment
// variable; otherwise they collect pictures through grab_pane and join them with save_sheet.
std::unique_ptr<GeneratorPane> make_pane(const keymap::KeyMap* keys = nullptr) {
    GeneratorDeps deps;
    deps.copied_timer = std::make_unique<QtOneShotTimer>();
    auto pane = std::make_unique<GeneratorPane>(std::make_unique<Generator>(false, std::move(deps)), keys);
    pane->resize(560, 600);
    pane->show();
    pane->activateWindow();
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    return pane;
}

TEST(GeneratorPaneView, a_new_pane_focuses_the_slider_and_tab_walks_the_stops) {
    i18n::set_current_locale("en");
    auto pane = make_pane();
    pane->focus_first();
    QApplication::processEvents();
    EXPECT_EQ(pane->panel()->focused_slot(), FocusSlot::Slider);
    pane->move_focus(+1);
    EXPECT_EQ(pane->panel()->focused_slot(), FocusSlot::Lowercase);
    // Focus is put straight on Exclude to test the step from there: +1 leads to RandomSegment, and
    // -1 leads back to Exclude.
    pane->panel()->focus_widget(FocusSlot::Exclude)->setFocus();
    pane->move_focus(+1);
    EXPECT_EQ(pane->panel()->focused_slot(), FocusSlot::RandomSegment);
    pane->move_focus(-1);
    EXPECT_EQ(pane->panel()->focused_slot(), FocusSlot::Exclude);
}

TEST(GeneratorPaneView, return_in_the_exclude_input_copies_unless_ctrl_is_held) {
    auto pane = make_pane();
    std::vector<GeneratorEvent> events;
    pane->generator().on_event = [&](GeneratorEvent e) { events.push_back(e); };
    QLineEdit* input = pane->panel()->exclude_input();
    input->setFocus();
    // The keys arrive one by one as key events, and the recipe holds "abc" before Return is
    // pressed, so typing alone applies the exclusions.
    QTest::keyClicks(input, "abc");
    EXPECT_EQ(pane->generator().options().recipe.excluded, "abc");
    // Ctrl+Return goes first, while the event list is still empty. The comparison after the plain
    // Return then proves that exactly one Copy came from both presses.
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(events.empty());
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(events, std::vector<GeneratorEvent>{GeneratorEvent::Copy});
}

TEST(GeneratorPaneView, the_easy_slider_springs_back_on_screen) {
    auto pane = make_pane();
    pane->generator().choose_style(1);
    QApplication::processEvents();
    auto* slider = pane->panel()->findChild<controls::Slider*>();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->state().value, 26);
    // 9 is not accepted in this style and becomes 10. Both the slider's own state and the recipe
    // are checked, since the corrected value has to reach the two of them.
    slider->set_value(9);
    EXPECT_EQ(slider->state().value, 10);
    EXPECT_EQ(pane->generator().options().recipe.length, 10u);
    // The style also changes the check boxes: the lowercase one is hidden and the symbols one gets
    // another text.
    EXPECT_EQ(pane->panel()->findChild<QCheckBox*>("generator-lowercase")->isVisible(), false);
    EXPECT_EQ(pane->panel()->findChild<QCheckBox*>("generator-symbols")->text(), "Hyphens");
}

// What a screen reader finds in the generator: every control named, the style's two choices
// as radio buttons with the chosen one checked, the length as a slider with its value, and the
// exclusions field named by its row.
TEST(GeneratorPaneView, every_control_reads_to_a_screen_reader_with_its_state_and_value) {
    // Declared before the pane, so it is in place while the pane is built and is destroyed after
    // it.
    testing_support::ScreenReaderOn reader;
    i18n::set_current_locale("en");
    auto pane = make_pane();
    for (const std::size_t style : {std::size_t(0), std::size_t(1)}) {
        SCOPED_TRACE(style == 0 ? "random" : "easy to type");
        pane->generator().choose_style(style);
        // The tree is read only after the event loop has run, so it describes the style just
        // chosen.
        QApplication::processEvents();
        const auto nodes = testing_support::accessible_tree(pane.get());
        testing_support::expect_named_controls(nodes);
        for (std::size_t i = 0; i < 2; ++i) {
            const auto* segment =
                testing_support::node_named(nodes, "generator-style-segment:" + QString::number(i));
            ASSERT_NE(segment, nullptr);
            EXPECT_EQ(segment->role, QAccessible::RadioButton);
            EXPECT_TRUE(segment->state.checkable);
            // Qt keeps the checked state as a one-bit integer field, and the cast makes it a bool
            // like the other side. With style 1, segment 0 must be unchecked and segment 1
            // checked.
            EXPECT_EQ(bool(segment->state.checked), i == style);
        }
        const auto* length = testing_support::node_named(nodes, "generator-length");
        ASSERT_NE(length, nullptr);
        EXPECT_EQ(length->role, QAccessible::Slider);
        EXPECT_EQ(length->name, "Length");
        const auto* slider = pane->panel()->findChild<controls::Slider*>();
        // Only the start is compared, so text that follows the number does not matter.
        EXPECT_TRUE(length->value.startsWith(QString::number(slider->state().value)))
            << length->value.toStdString();
    }
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(pane->panel()->exclude_input());
    EXPECT_EQ(field->text(QAccessible::Name), "Exclude");
    EXPECT_EQ(field->text(QAccessible::Description), "Characters the site doesn't accept");
    // A screen reader's own change of the value reaches the generator.
    QAccessibleInterface* length =
        QAccessible::queryAccessibleInterface(pane->panel()->findChild<controls::Slider*>());
    ASSERT_NE(length->valueInterface(), nullptr);
    // The loop has left the pane in style 1, where 9 would be moved to 10; 12 is kept as it is.
    length->valueInterface()->setCurrentValue(12);
    EXPECT_EQ(pane->generator().options().recipe.length, 12u);
}

TEST(FormGeneratorPanelView, the_toggle_opens_the_panel_and_changes_regenerate) {
    command::generator::FormGenerator form(true, std::nullopt, {});
    std::string field;
    // The text is copied out of the secret's view, so the string stays valid after the callback
    // returns.
    form.set_password_text = [&](const vault::SecretString& s) { field = std::string(s.view()); };
    FormGeneratorPanel panel(form);
    panel.show();
    EXPECT_FALSE(panel.panel()->isVisible());
    EXPECT_EQ(panel.toggle()->text(), "Options");
    panel.toggle()->click();
    EXPECT_TRUE(panel.panel()->isVisible());
    EXPECT_EQ(panel.toggle()->text(), "Close options");
    panel.panel()->findChild<QCheckBox*>("generator-ambiguous")->click();
    // The string began empty, so 20 characters show that the form has delivered a generated
    // password through the callback.
    EXPECT_EQ(field.size(), 20u);
    EXPECT_TRUE(form.options().recipe.avoid_ambiguous);
}

// Stacks the shots on a grey sheet, one below the other.
void save_sheet(const std::vector<QImage>& shots, const QString& path) {
    // The height starts with the top margin, and each shot adds itself and a 12 pixel gap. Three
    // shots of 560 × 640 pixels give a sheet of 584 × 1968: 12 + 3 × 652 high, and 560 + 24 wide.
    // An empty list would leave a sheet of 24 × 12.
    int height = 12, width = 0;
    for (const auto& s : shots) {
        height += s.height() + 12;
        width = std::max(width, s.width());
    }
    QImage sheet(width + 24, height, QImage::Format_ARGB32);
    sheet.fill(QColor("#5b5f6b"));
    QPainter p(&sheet);
    // Follows the same sum as the height above; a change to the margin or gap has to be made in
    // both loops.
    int y = 12;
    for (const auto& s : shots) {
        p.drawImage(12, y, s);
        y += s.height() + 12;
    }
    // Drawing is finished before the image is read for saving.
    p.end();
    // A fatal assertion returns from this helper only. The test is marked as failed, but its
    // remaining lines still run.
    ASSERT_TRUE(sheet.save(path));
}

QImage grab_pane(QWidget& w) {
    QApplication::processEvents();
    // The wait keeps running the event loop, which gives layouts and repaints that were queued
    // late time to finish before the picture is taken.
    QTest::qWait(30);
    return w.grab().toImage();
}

TEST(GeneratorPaneView, Screenshot) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    testing_support::load_bundled_fonts();
    i18n::set_current_locale("en");
    // The panes get a pointer to this map, so it is declared outside their blocks and outlives
    // them.
    keymap::KeyMap keys;
    ASSERT_TRUE(keymap::bind_all(keys).has_value());
    std::vector<QImage> shots;
    {
        auto pane = make_pane(&keys);
        pane->resize(560, 640);
        shots.push_back(grab_pane(*pane));
        pane->generator().choose_style(1);
        shots.push_back(grab_pane(*pane));
    }
    {
        // A new pane, so the toggles start from a new generator and not from the style chosen
        // above.
        auto pane = make_pane(&keys);
        pane->resize(560, 640);
        auto& g = pane->generator();
        g.toggle_class(vault::CharacterClass::Lowercase);
        g.toggle_class(vault::CharacterClass::Uppercase);
        g.toggle_class(vault::CharacterClass::Symbols);
        g.apply_exclusions("0123456789");
        shots.push_back(grab_pane(*pane));
    }
    save_sheet(shots, QString::fromUtf8(docs) + "/generator-pane.png");

    // The form's panel under a password field.
    command::generator::FormGenerator form(true, std::nullopt, {});
    // Declared after the form, so the host and the panel it owns are destroyed before the form
    // they work on.
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, controls::look()(controls::Ink::Background));
    host.setPalette(pal);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(24, 16, 24, 16);
    auto* field = new QLineEdit(&host);
    field->setFont(controls::mono_font(14));
    QPalette fp = field->palette();
    fp.setColor(QPalette::Base, controls::look()(controls::Ink::Card));
    fp.setColor(QPalette::Text, controls::look()(controls::Ink::Foreground));
    field->setPalette(fp);
    auto* strength = new QLabel(&host);
    // Set before the options are opened and the exclusions applied, so a password made by those
    // steps reaches the field.
    form.set_password_text = [&](const vault::SecretString& s) {
        // The length is passed along, so the conversion does not look for a terminating zero.
        field->setText(QString::fromUtf8(s.data(), qsizetype(s.size())));
    };
    layout->addWidget(field);
    layout->addWidget(strength);
    auto* panel = new FormGeneratorPanel(form, &host);
    layout->addWidget(panel);
    // The stretch takes the spare height and keeps the field, label and panel together at the top.
    layout->addStretch(1);
    form.toggle_options();
    form.apply_exclusions("0123456789");
    // Read after the last change to the form, because the callback updates only the field and not
    // this label. With no strength to report, the label is made for 0.
    const auto label = strength_label(form.strength().value_or(0));
    strength->setText(label.text);
    QPalette sp = strength->palette();
    sp.setColor(QPalette::WindowText, label.color);
    strength->setPalette(sp);
    host.resize(560, 380);
    host.show();
    ASSERT_TRUE(grab_pane(host).save(QString::fromUtf8(docs) + "/generator-form-panel.png"));
}

TEST(SecurityListPaneView, Screenshot) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    testing_support::load_bundled_fonts();
    i18n::set_current_locale("en");
    keymap::KeyMap keys;
    ASSERT_TRUE(keymap::bind_all(keys).has_value());
    // Declared before the shared vault, so the folder outlives the vault whose file lies in it.
    testing_support::TempFolder dir;
    auto shared = std::make_shared<vault::db::SharedVault>();
    shared->install(testing_support::make_unlocked_vault(dir / "vault.sqlite", {1, 2, 3}));
    command::security_list::EntryMap entries;
    // Puts the item in the vault and its entry in the map under the same id, so the list and the
    // vault describe the same items.
    const auto save = [&](vault::Item item) {
        auto r =
            shared->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); });
        // On failure this leaves only the lambda: the entry is not added to the map, and the test
        // goes on with the next item.
        ASSERT_TRUE(r.has_value());
        auto e = testing_support::own_entry(item);
        entries[item.id] = e;
    };
    // GitHub and GitLab get the same password on purpose, while Mail and Forum get short common
    // ones, so the list has different kinds of rows to show.
    save(testing_support::login_item(1, "GitHub", "ana@example.com", {}, "Tr0ub4dor&3-horse-staple"));
    save(testing_support::login_item(2, "GitLab", "ana", {}, "Tr0ub4dor&3-horse-staple"));
    save(testing_support::login_item(3, "Mail", "ana@example.com", {}, "password1"));
    save(testing_support::login_item(4, "Forum", "anab", {}, "qwerty"));
    auto card = testing_support::card_item(5, "Visa", "Ana", "4111111111111111");
    std::get<vault::CreditCard>(card.content).expiry = vault::CardExpiry{12, 2026};
    save(card);
    // Midnight at the start of 21 December 2026. The card above runs to the end of that month, so
    // it is still valid but close to its expiry. The fixed time keeps the picture the same on any
    // day.
    const std::int64_t now = vault::days_from_civil(2026, 12, 21) * vault::kMillisPerDay;
    // The map is taken by value and moved on, so the caller's entries are not changed.
    const auto make = [&](command::security_list::EntryMap e) {
        command::security_list::SecurityListDeps deps;
        deps.vault = [shared] { return shared; };
        deps.now = [now] { return now; };
        auto pane = std::make_unique<SecurityListPane>(
            std::make_unique<command::security_list::SecurityList>(std::move(e), std::move(deps)), &keys);
        pane->resize(560, 860);
        pane->show();
        return pane;
    };
    std::vector<QImage> shots;
    {
        auto pane = make(entries);
        auto& list = pane->list();
        list.select_next();
        list.select_next();
        list.select_next();  // Mail's weak row
        list.set_alert_dismissed();
        list.click_ignored_header();
        list.select_previous();
        shots.push_back(grab_pane(*pane));
    }
    {
        // The empty map gives the list nothing to show, although the vault still holds five items.
        // The lower height replaces the 860 set in make.
        auto pane = make({});
        pane->resize(560, 420);
        shots.push_back(grab_pane(*pane));
    }
    save_sheet(shots, QString::fromUtf8(docs) + "/security-review.png");
}

}  // namespace
}  // namespace kestrava::command_view
