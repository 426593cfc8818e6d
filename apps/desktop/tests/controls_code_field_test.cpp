// The code field's entry rule, its boxes and the one-time-code hints, and the widget's events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

#include "controls/code_field.hpp"

namespace kestrava::controls {
namespace {

// Tests the entry rule of a digits-only code on plain CodeValue objects, then the same rule
// through a live CodeField. apply_code_entry edits the value in place and returns whether it
// changed and whether that completed it; the widget tests expect these outcomes as signals, in
// order and in number. Focus takes a separate path, in which update_code_offered compares the new
// focus with a remembered flag and calls its sink only when they differ.
TEST(CodeEntry, RuleKeepsDigitsAndReportsChanges) {
    struct Case {
        const char* name;
        std::string before;
        std::size_t length;
        // Without a range the text goes in at the end. A range is replaced by the digits of the
        // text, and an empty one only inserts.
        std::optional<CodeRange> range;
        std::string text;
        std::string after;
        // A code counts as completed only by an entry that also changed it. Pasting the same six
        // digits again reports neither.
        bool changed, completed;
    };
    // Range {5, 9} on "12" is clamped to the end, so "3" is appended. For {3, 1} the start is
    // pulled back to 1, so the 9 goes between 1 and 2 and nothing is replaced. With {1, 3} on
    // "1234" the 2 and 3 give way to the 0, leaving "104".
    const Case cases[] = {
        {"letters dropped", "", 6, std::nullopt, "a1b2", "12", true, false},
        {"seventh digit dropped", "123456", 6, std::nullopt, "7", "123456", false, false},
        {"paste replaces and completes", "12", 6, CodeRange{0, 2}, "123-456 ", "123456", true, true},
        {"digit-less paste empties", "12", 6, CodeRange{0, 2}, "abc", "", true, false},
        {"digit-less paste into empty", "", 6, CodeRange{0, 0}, "abc", "", false, false},
        {"range past the end is clamped", "12", 6, CodeRange{5, 9}, "3", "123", true, false},
        {"start after end becomes end", "1234", 6, CodeRange{3, 1}, "9", "19234", true, false},
        {"replace inside", "1234", 6, CodeRange{1, 3}, "0", "104", true, false},
        {"long paste stops at length", "", 4, CodeRange{0, 0}, "987654", "9876", true, true},
        {"zero length stays empty", "", 0, std::nullopt, "1", "", false, false},
        {"same digits again is no change", "123456", 6, CodeRange{0, 6}, "123456", "123456", false, false},
        {"a changed full paste completes again", "123456", 6, CodeRange{0, 6}, "654321", "654321", true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CodeValue code{c.before, c.length};
        const auto r = apply_code_entry(code, c.range, c.text);
        EXPECT_EQ(code.value, c.after);
        EXPECT_EQ(r.changed, c.changed);
        EXPECT_EQ(r.completed, c.completed);
    }
}

TEST(CodeEntry, ActiveBoxCaretAndBorders) {
    CodeValue three{"123", 6};
    // The active box is the next one to fill, counted from zero.
    EXPECT_EQ(code_active_box(three), 3u);
    EXPECT_EQ(code_box_content(three, 3, true, true), CodeBoxContent::Caret);
    // The caret needs both flags on. With either one off, the active box is drawn as an ordinary
    // empty box.
    EXPECT_EQ(code_box_content(three, 3, true, false), CodeBoxContent::Empty);
    EXPECT_EQ(code_box_content(three, 3, false, true), CodeBoxContent::Empty);
    EXPECT_EQ(code_box_content(three, 2, true, true), CodeBoxContent::Digit);
    CodeValue full{"123456", 6};
    // A full code has no next box, so the last one stays active and shows its digit in place of a
    // caret.
    EXPECT_EQ(code_active_box(full), 5u);
    EXPECT_EQ(code_box_content(full, 5, true, true), CodeBoxContent::Digit);
    // With no boxes the answer must be 0, not the length minus one.
    EXPECT_EQ(code_active_box(CodeValue{"", 0}), 0u);

    // invalid and focused: the active box rings, the others are red.
    EXPECT_EQ(code_box_border(3, 3, true, true), Ink::Ring);
    EXPECT_EQ(code_box_border(0, 3, true, true), Ink::Error);
    // Without focus even the active box turns red.
    EXPECT_EQ(code_box_border(3, 3, false, true), Ink::Error);
    EXPECT_EQ(code_box_border(3, 3, true, false), Ink::Ring);
    EXPECT_EQ(code_box_border(2, 3, true, false), Ink::InputBorder);
}

TEST(CodeField, WidgetEventsForTypingAndPaste) {
    QWidget window;
    auto* field = new CodeField(6, &window);
    QSignalSpy changed(field, &CodeField::changed);
    QSignalSpy completed(field, &CodeField::completed);
    // The two spies count their signals separately and cannot show which came first, so both
    // handlers write to one list.
    std::vector<std::string> order;
    QObject::connect(field, &CodeField::changed, [&] { order.push_back("change"); });
    QObject::connect(field, &CodeField::completed, [&] { order.push_back("complete"); });

    // Four key presses give two signals, because the letters change nothing.
    QTest::keyClicks(field, "a1b2");
    EXPECT_EQ(field->state().value, "12");
    EXPECT_EQ(changed.count(), 2);

    QApplication::clipboard()->setText("123-456 ");
    // The paste replaces the "12" already typed. Appended to it, the digits would have been cut to
    // "121234".
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->state().value, "123456");
    EXPECT_EQ(order, (std::vector<std::string>{"change", "change", "change", "complete"}));

    QTest::keyClicks(field, "7");
    EXPECT_EQ(field->state().value, "123456");
    EXPECT_EQ(changed.count(), 3);

    // Text without digits still counts as a paste and empties the code, unlike an empty clipboard
    // further down.
    QApplication::clipboard()->setText("no digits");
    field->paste_code();
    EXPECT_EQ(field->state().value, "");
    EXPECT_EQ(changed.count(), 4);
    field->paste_code();  // already empty: nothing
    EXPECT_EQ(changed.count(), 4);
    QApplication::clipboard()->clear();
    // A digit is put in first so that a paste that does nothing can be told from one that empties
    // the field.
    field->insert_text("5");
    field->paste_code();  // no text on the clipboard leaves the code alone
    EXPECT_EQ(field->state().value, "5");
    EXPECT_EQ(completed.count(), 1);
}

TEST(CodeField, OneHintCallPerFocusFlip) {
    std::vector<bool> calls;
    bool offered = false;
    // The first false matches the stored flag and makes no call. After that only the second,
    // fourth, sixth and seventh values differ from the one before.
    for (bool focused : {false, true, true, false, false, true, false}) {
        update_code_offered(offered, focused, [&](bool on) { calls.push_back(on); });
    }
    EXPECT_EQ(calls, (std::vector<bool>{true, false, true, false}));

    QWidget window;
    auto* field = new CodeField(6, &window);
    // Somewhere for the focus to go, so that the field really loses it.
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    std::vector<bool> widget_calls;
    field->set_content_type_sink([&](bool on) { widget_calls.push_back(on); });
    window.show();
    QApplication::setActiveWindow(&window);
    // The field gets its focus events only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Two rounds show that the remembered flag is reset on leaving, so coming back is reported
    // again.
    for (int i = 0; i < 2; ++i) {
        field->setFocus();
        QApplication::processEvents();
        other->setFocus();
        QApplication::processEvents();
    }
    EXPECT_EQ(widget_calls, (std::vector<bool>{true, false, true, false}));

    // The real sink sets and clears the digits-only and no-prediction hints.
    set_one_time_code_hints(field, true);
    EXPECT_TRUE(field->inputMethodHints().testFlag(Qt::ImhDigitsOnly));
    EXPECT_TRUE(field->inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
    set_one_time_code_hints(field, false);
    EXPECT_FALSE(field->inputMethodHints().testFlag(Qt::ImhDigitsOnly));
    EXPECT_FALSE(field->inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
}

}  // namespace
}  // namespace kestrava::controls
