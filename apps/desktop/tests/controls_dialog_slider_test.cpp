// The dialog field's borders and padding, slider keys and geometry, segmented looks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>

#include "controls/dialog_field.hpp"
#include "controls/reveal.hpp"
#include "controls/secret_input.hpp"
#include "controls/segmented.hpp"
#include "controls/slider.hpp"

namespace kestrava::controls {
namespace {

// Checks the dialog field, the slider and the segmented control, both as plain functions that
// return inks and geometry and as live widgets under simulated input. slider_key changes the state
// it is given and says whether it handled the key, and the Slider widget must follow the same rule
// and signal only real changes. The dialog inputs and the segmented control report through
// callbacks, which the tests count or record.
TEST(DialogField, BordersPaddingAndNotes) {
    EXPECT_EQ(dialog_field_border(false, false), Ink::InputBorder);
    EXPECT_EQ(dialog_field_border(false, true), Ink::KeyMark);
    EXPECT_EQ(dialog_field_border(true, true), Ink::Error);
    EXPECT_EQ(dialog_note_ink({"bad", true}), Ink::Error);
    EXPECT_EQ(dialog_note_ink({"hint", false}), Ink::MutedForeground);

    auto* input = new_masked_input();
    DialogField field(
        DialogFieldState{input, "Password", DialogNote{"Too short", true}, nullptr, nullptr, false, true});
    field.show();
    // The cast is unchecked, so it relies on the box being laid out by a QHBoxLayout.
    auto* layout = static_cast<QHBoxLayout*>(field.box()->layout());
    EXPECT_EQ(layout->contentsMargins(), QMargins(12, 0, 12, 0));
    EXPECT_FALSE(field.reveal_toggle()->isVisible());
    QTest::keyClicks(input, "pw");
    // Typing makes the reveal toggle appear, and the right padding shrinks from 12 to 4 to make
    // room for it.
    EXPECT_EQ(layout->contentsMargins(), QMargins(12, 0, 4, 0));
    EXPECT_TRUE(field.reveal_toggle()->isVisible());
    EXPECT_EQ(field.box()->height(), 44);
    // A press on the box focuses the input.
    QApplication::setActiveWindow(&field);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    // This point lies in the 12 pixel left padding, so the press hits the box itself and not the
    // input.
    QTest::mouseClick(field.box(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(input->hasFocus());
}

TEST(DialogField, EnterConfirmsAndTypingClearsTheError) {
    struct Case {
        const char* name;
        QWidget* input;
    };
    const Case cases[] = {{"secret input", new_masked_input()}, {"plain input", new QLineEdit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The inputs have no parent, so each round takes over its own and deletes it at the end.
        std::unique_ptr<QWidget> owned(c.input);
        int confirms = 0, edits = 0;
        connect_dialog_input(
            c.input, [&] { ++confirms; }, [&] { ++edits; });
        c.input->show();
        QTest::keyClicks(c.input, "ab");
        EXPECT_EQ(edits, 2);
        // Both the main Return key and the separate Enter key confirm, and a held Ctrl does not
        // stop them.
        QTest::keyClick(c.input, Qt::Key_Return);
        QTest::keyClick(c.input, Qt::Key_Enter, Qt::ControlModifier);
        EXPECT_EQ(confirms, 2);
        // Only the masked input can be revealed. For the plain line edit the cast gives null and
        // the check is skipped.
        if (auto* secret = qobject_cast<SecretInput*>(c.input)) {
            secret->set_masked(false);  // revealing is no text change
            EXPECT_EQ(edits, 2);
        }
    }
}

TEST(Slider, KeySteps) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double step;
        SliderKey key;
        bool modifiers;
        bool handled;
        double after;
    };
    // A step that is zero, negative or NaN is replaced by a hundredth of the range: (128 - 4) /
    // 100 is 1.24, so 20 moves to 21.24 or 18.76. A key with a modifier is reported as not handled
    // and leaves the value alone.
    const Case cases[] = {
        {"right by step", 1, SliderKey::Right, false, true, 21},
        {"left by step", 1, SliderKey::Left, false, true, 19},
        {"zero step: hundredth", 0, SliderKey::Right, false, true, 21.24},
        {"negative step: hundredth", -1, SliderKey::Left, false, true, 18.76},
        {"NaN step: hundredth", nan, SliderKey::Right, false, true, 21.24},
        {"modifier left alone", 1, SliderKey::Right, true, false, 20},
        {"home clamps", 1, SliderKey::Home, false, true, 4},
        {"end clamps", 1, SliderKey::End, false, true, 128},
        {"other key", 1, SliderKey::Other, false, false, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SliderState s{20, 4, 128, c.step};
        EXPECT_EQ(slider_key(s, c.key, c.modifiers), c.handled);
        // 1.24 has no exact binary form, so the values are compared with a tolerance.
        EXPECT_NEAR(s.value, c.after, 1e-9);
    }
    SliderState s{20, 4, 128, 1};
    Slider slider("length", s);
    QSignalSpy moved(&slider, &Slider::value_changed);
    QTest::keyClick(&slider, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(slider.state().value, 20);
    QTest::keyClick(&slider, Qt::Key_End);
    EXPECT_EQ(slider.state().value, 128);
    // The Shift press changed nothing and sent no signal, so only End is counted.
    EXPECT_EQ(moved.count(), 1);
}

TEST(Slider, FillReachesTheThumbCentre) {
    // The thumb's centre travels from 12 to 188 on a track of 200, half a thumb short of each end.
    // The fill stops at that centre, and at full value the ring starts 17 pixels before it, at
    // 171.
    const auto at0 = slider_geometry(200, 0);
    EXPECT_EQ(at0.fill_right - at0.fill_left, 12);
    EXPECT_EQ(at0.thumb_left, 0);
    const auto at1 = slider_geometry(200, 1);
    EXPECT_EQ(200 - at1.fill_right, 12);
    EXPECT_EQ(at1.ring_left, at1.fill_right - 17);
}

TEST(Segmented, FocusRingOnlyOnTheFocusedOption) {
    // The arguments are selected, then focused. Selection gives the background and the heavier
    // label, and focus gives only the ring.
    EXPECT_EQ(segment_look(true, false).border, Ink::Transparent);
    EXPECT_EQ(segment_look(true, false).background, Ink::Border);
    EXPECT_EQ(segment_look(true, false).weight, 500);
    EXPECT_EQ(segment_look(false, true).border, Ink::Ring);
    EXPECT_FALSE(segment_look(false, true).background);
    EXPECT_EQ(segment_look(false, false).label, Ink::MutedForeground);

    Segmented silent("style", {"Random", "Easy to type"}, 0, nullptr);
    silent.option(1)->click();  // no callback: nothing happens
    EXPECT_EQ(silent.selected(), 0u);
    std::vector<std::size_t> chosen;
    Segmented seg("style", {"Random", "Easy to type"}, 0, [&](std::size_t i) { chosen.push_back(i); });
    seg.option(1)->click();
    EXPECT_EQ(chosen, std::vector<std::size_t>{1});
    // The name joins the control's id and the option's index, counted from zero.
    EXPECT_EQ(seg.option(1)->objectName(), "style-segment:1");
}

}  // namespace
}  // namespace kestrava::controls
