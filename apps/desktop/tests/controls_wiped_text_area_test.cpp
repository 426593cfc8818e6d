// The wiping multi-line field: keys and the mouse edit it as a plain text edit, typing undoes in
// runs, pasted line breaks become new lines, a long note wraps and scrolls to the caret, and the
// window's own keys pass through it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "controls/wiped_text_area.hpp"

namespace kestrava::controls {
namespace {

// Sends key and mouse events to the multi-line field and reads back its text, caret, undo state
// and scroll bars. press sends one key with its modifiers and type a run of UTF-8 text, so edits
// take the same path as a user's, while set_text stands for the form filling the field. Each test
// makes its own area; what they share is the application's clipboard, which the paste test fills
// before using it. The last test puts the area inside a parent widget to see which keys it leaves
// alone.
void press(WipedTextArea& area, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&area, key, modifiers);
}

void type(WipedTextArea& area, const char* text) {
    QTest::keyClicks(&area, QString::fromUtf8(text));
}

TEST(WipedTextArea, KeysEditTheTextAsAPlainTextEditDoes) {
    struct Case {
        const char* name;
        const char* start;  // set as the field's text, the caret at its end
        std::function<void(WipedTextArea&)> keys;
        std::string text;
        std::size_t cursor;
    };
    // The cursor is checked after the last key. For "Up keeps the column" the caret starts behind
    // def at column 3, goes to column 3 of abc, and the typed mark leaves it at 4. For "Down and
    // End" it goes 0, 4, 7 and, after the mark, 8. Ctrl+Backspace takes the four digits and keeps
    // the space before them, so 14 becomes 10.
    const std::vector<Case> cases = {
        {"typing and Return make lines", "",
         [](auto& a) {
             type(a, "ab");
             press(a, Qt::Key_Return);
             type(a, "c");
         },
         "ab\nc", 4},
        {"Backspace takes a whole character", "caf\xC3\xA9", [](auto& a) { press(a, Qt::Key_Backspace); },
         "caf", 3},
        {"Left steps over a character, and typing goes in there", "a\xC3\xA9z",
         [](auto& a) {
             press(a, Qt::Key_Left);
             press(a, Qt::Key_Left);
             type(a, "X");
         },
         "aX\xC3\xA9z", 2},
        {"Shift+Home takes the line the caret is on", "one\ntwo",
         [](auto& a) {
             press(a, Qt::Key_Home, Qt::ShiftModifier);
             type(a, "X");
         },
         "one\nX", 5},
        {"Up keeps the column", "abc\ndef",
         [](auto& a) {
             press(a, Qt::Key_Up);
             type(a, "!");
         },
         "abc!\ndef", 4},
        {"Up on the first line goes to its start", "abc",
         [](auto& a) {
             press(a, Qt::Key_Up);
             type(a, ">");
         },
         ">abc", 1},
        {"Down and End from the start", "one\ntwo\nthree",
         [](auto& a) {
             press(a, Qt::Key_Home, Qt::ControlModifier);
             press(a, Qt::Key_Down);
             press(a, Qt::Key_End);
             type(a, "!");
         },
         "one\ntwo!\nthree", 8},
        {"Home after a final line break stays on the new line", "one\n",
         [](auto& a) {
             press(a, Qt::Key_Home);
             type(a, "x");
         },
         "one\nx", 5},
        {"Ctrl+A and Delete empty it", "some\nlines",
         [](auto& a) {
             press(a, Qt::Key_A, Qt::ControlModifier);
             press(a, Qt::Key_Delete);
         },
         "", 0},
        {"Ctrl+Backspace erases a word", "gate code 4711",
         [](auto& a) { press(a, Qt::Key_Backspace, Qt::ControlModifier); }, "gate code ", 10},
        {"Shift+Left then typing replaces the selection", "abcd",
         [](auto& a) {
             press(a, Qt::Key_Left, Qt::ShiftModifier);
             press(a, Qt::Key_Left, Qt::ShiftModifier);
             type(a, "Z");
         },
         "abZ", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WipedTextArea area;
        // The field is wide enough for these short lines, so Up, Down, Home and End meet the lines
        // made by the breaks and no wrapped ones.
        area.resize(300, 120);
        area.show();
        area.set_text(c.start);
        c.keys(area);
        EXPECT_EQ(area.text().view(), c.text);
        EXPECT_EQ(area.cursor(), c.cursor);
    }
}

TEST(WipedTextArea, UndoAndRedoStepThroughRunsOfTyping) {
    WipedTextArea area;
    area.show();
    QSignalSpy edits(&area, &WipedTextArea::text_edited);
    area.set_text("kept");
    EXPECT_EQ(edits.count(), 0) << "a text set by the form is no edit";
    // There is nothing to go back to here: undo must not return to the empty field from before
    // set_text.
    press(area, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(area.text().view(), "kept") << "a set text starts a new history";

    area.set_text("");
    type(area, "hello");
    press(area, Qt::Key_Return);
    type(area, "world");
    press(area, Qt::Key_Backspace);
    press(area, Qt::Key_Backspace);
    EXPECT_EQ(area.text().view(), "hello\nwor");
    // The first undo takes back both Backspaces together, the second the run "world", the third
    // the line break and the last the run "hello". Return therefore splits the typing into runs
    // and is a step of its own.
    const std::vector<std::string> back = {"hello\nworld", "hello\n", "hello", ""};
    for (const auto& text : back) {
        press(area, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(area.text().view(), text);
    }
    // The history began at set_text(""), so once the text is empty again no step is left, and
    // "kept" does not come back.
    EXPECT_FALSE(area.can_undo());
    // One redo brings back the whole first run, with the caret behind it at 5.
    press(area, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(area.text().view(), "hello");
    EXPECT_EQ(area.cursor(), 5u);
    // Typing after an undo drops what could be redone.
    type(area, "!");
    EXPECT_FALSE(area.can_redo());
    EXPECT_EQ(area.text().view(), "hello!");
    EXPECT_GT(edits.count(), 0);
}

TEST(WipedTextArea, PastedLineBreaksBecomeNewLinesAndCopyTakesTheSelection) {
    WipedTextArea area;
    area.show();
    // The clipboard holds CR LF, a lone CR and the line separator U+2028, and each must become one
    // new line, the CR LF pair included. The literal is split before the d because d is a hex
    // digit and would otherwise be read as part of the \xA8 escape.
    QGuiApplication::clipboard()->setText(
        QString::fromUtf8("a\r\nb\rc\xE2\x80\xA8"
                          "d"));
    type(area, ">");
    press(area, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(area.text().view(), ">a\nb\nc\nd");
    EXPECT_EQ(area.cursor(), area.text().size());

    press(area, Qt::Key_Left, Qt::ShiftModifier);
    press(area, Qt::Key_Left, Qt::ShiftModifier);
    // The two steps left select the d and the line break before it, so the break goes to the
    // clipboard along with the letter.
    press(area, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("\nd"));
    EXPECT_EQ(area.text().view(), ">a\nb\nc");
}

TEST(WipedTextArea, ALongNoteWrapsAndScrollsToTheCaret) {
    WipedTextArea area;
    area.resize(160, 68);
    area.show();
    // Each round adds five characters and no line break, which makes one paragraph of 150
    // characters with a word starting at each multiple of 5.
    for (int i = 0; i < 30; ++i) type(area, "word ");
    QScrollBar* bar = area.verticalScrollBar();
    EXPECT_EQ(area.horizontalScrollBar()->maximum(), 0) << "lines wrap rather than scroll sideways";
    ASSERT_GT(bar->maximum(), 0) << "the note is taller than the field";
    EXPECT_EQ(bar->value(), bar->maximum()) << "the caret at the end is in view";
    press(area, Qt::Key_Home, Qt::ControlModifier);
    // Moving the caret to the start must scroll the view back as well, as typing at the end had
    // scrolled it down.
    EXPECT_EQ(bar->value(), 0);
    // Down walks the wrapped lines, not the whole paragraph: the second line starts a word.
    press(area, Qt::Key_Down);
    const std::size_t second = area.cursor();
    EXPECT_GT(second, 0u);
    EXPECT_LT(second, area.text().size());
    // A remainder of 0 means that the second line begins at a word, so the wrap did not fall
    // inside one.
    EXPECT_EQ(second % 5, 0u);

    // A click on the second line, far to the left, puts the caret at that line's start.
    press(area, Qt::Key_Home, Qt::ControlModifier);
    const int line = QFontMetrics(area.font()).height();
    // The click goes to the viewport, where a scroll area takes its mouse events. Its y is one
    // line height plus a half, and 4 more, which lands within the second line.
    QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, QPoint(1, 4 + line + line / 2));
    EXPECT_EQ(area.cursor(), second);
}

// The window's keys (Ctrl+Return saves, Escape closes) go on to the widget around the field.
class KeyWitness : public QWidget {
  public:
    // Holds the keys that reached the window: Qt passes a key event on to the parent widget when
    // the child ignores it, and a key the area uses stops there.
    std::vector<int> keys;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Control) keys.push_back(event->key());  // the test's own press of Ctrl
    }
};

TEST(WipedTextArea, TheWindowsKeysPassThrough) {
    KeyWitness window;
    // The window as parent both owns the area and is next in line for the keys it ignores.
    auto* area = new WipedTextArea(&window);
    window.show();
    area->setFocus();
    type(*area, "x");
    press(*area, Qt::Key_Return, Qt::ControlModifier);
    press(*area, Qt::Key_Escape);
    // Ctrl+Return put in no line break, as a bare Return would have done. The typed x was used by
    // the area, so it is missing from the window's keys.
    EXPECT_EQ(area->text().view(), "x");
    EXPECT_EQ(window.keys, (std::vector<int>{Qt::Key_Return, Qt::Key_Escape}));
}

}  // namespace
}  // namespace kestrava::controls
