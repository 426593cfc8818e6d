// The secret input keeps no copies it cannot wipe; the reveal toggle; the masked row.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QTest>
#include <cstring>
#include <utility>
#include <vector>

#include "controls/masked_dots.hpp"
#include "controls/reveal.hpp"
#include "controls/secret_input.hpp"
#include "i18n/translations.hpp"

namespace kestrava::controls {
namespace {

// Drives the masked input with Qt key and mouse events, along with the reveal toggle that follows
// it and the dots that stand in for hidden text. reveal_look decides from plain arguments whether
// there is a toggle and which icon and tooltip it has; password_field ties that to a live input,
// so typing, clicking and emptying the field change the toggle. The input's own tests read the
// outcome through secret, cursor and selection, and those about copying first put known text on
// the clipboard, so that a copy which got through would show.
TEST(Reveal, LookFollowsTextAndMask) {
    // A true first argument, for an empty field, gives no look at all, whether masked or not and
    // with or without a name.
    EXPECT_FALSE(reveal_look(true, true, std::nullopt, 7));
    EXPECT_FALSE(reveal_look(true, false, std::string("pw"), 7));
    const auto masked = reveal_look(false, true, std::string("pw"), 7);
    ASSERT_TRUE(masked);
    // A given name makes the id, "pw" becoming "pw-reveal", and the number 7 plays no part in it.
    EXPECT_EQ(masked->id, "pw-reveal");
    EXPECT_EQ(masked->icon, "icons/eye.svg");
    EXPECT_EQ(masked->tooltip_key, "setup.showPassword");
    const auto shown = reveal_look(false, false, std::nullopt, 7);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->icon, "icons/eye-off.svg");
    EXPECT_EQ(shown->tooltip_key, "setup.hidePassword");
    // Without a name the number has to keep two toggles' ids apart.
    EXPECT_NE(reveal_look(false, true, std::nullopt, 7)->id, reveal_look(false, true, std::nullopt, 8)->id);
}

TEST(Reveal, ToggleOnARealInput) {
    // The tooltips are compared as English text, so the locale is fixed before the fields are
    // made.
    i18n::set_current_locale("en");
    QWidget window;
    auto* a = new_masked_input(&window);
    auto* b = new_masked_input(&window);
    auto* toggle = password_field(a, std::nullopt, &window);
    auto* other = password_field(b, std::nullopt, &window);
    window.show();
    EXPECT_TRUE(a->masked());
    // A child of a hidden window is not visible either, so the window must be shown before this
    // says anything about the toggle.
    EXPECT_FALSE(toggle->isVisible());
    QTest::keyClicks(a, "x");
    ASSERT_TRUE(toggle->current());
    EXPECT_TRUE(toggle->isVisible());
    EXPECT_EQ(toggle->current()->icon, "icons/eye.svg");
    EXPECT_EQ(toggle->toolTip(), "Show password");
    toggle->click();
    EXPECT_FALSE(a->masked());
    EXPECT_EQ(toggle->current()->icon, "icons/eye-off.svg");
    EXPECT_EQ(toggle->toolTip(), "Hide password");
    // Removing the last character hides the toggle, and the text typed next is masked again,
    // though the field had been revealed.
    QTest::keyClick(a, Qt::Key_Backspace);
    EXPECT_FALSE(toggle->isVisible());
    QTest::keyClicks(a, "y");
    EXPECT_TRUE(a->masked());
    QTest::keyClicks(b, "z");
    // Both fields were made without a name, so their ids must differ by something else.
    EXPECT_NE(toggle->objectName(), other->objectName());
}

TEST(SecretInput, RefusesCopyCutAndUndo) {
    QWidget window;
    auto* input = new_masked_input(&window);
    window.show();
    // The field is put in clear first, so the refusals below do not depend on the mask.
    input->set_masked(false);
    QApplication::clipboard()->setText("before");
    QTest::keyClicks(input, "hunter2");
    QTest::keyClick(input, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(input, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_EQ(input->secret(), "hunter2");
    QTest::keyClick(input, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(input->secret(), "hunter2");
    // Editing in the middle and pasting still work.
    QTest::keyClick(input, Qt::Key_Home);
    // Home and Delete drop the h and leave the caret at 0, where the paste puts "before" ahead of
    // "unter2".
    QTest::keyClick(input, Qt::Key_Delete);
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(input->secret(), "beforeunter2");
    // An input method may ask for the text around the caret; it gets an empty string instead of
    // the secret.
    EXPECT_EQ(input->inputMethodQuery(Qt::ImSurroundingText).toString(), QString());
    EXPECT_EQ(input->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST(SecretInput, SelectsLikeAFieldAndTypingReplacesTheSelection) {
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods = Qt::NoModifier;
    };
    struct Case {
        const char* name;
        const char* start;
        std::vector<Key> keys;
        const char* typed;  // typed after the keys
        const char* want;
    };
    const auto shift = Qt::ShiftModifier;
    // The caret starts at the end of the set text. In "abcdef" two Lefts bring it to 4, Shift+Home
    // selects 0 to 4, and Z replaces that to give "Zef". A plain Left or Right drops a selection
    // at its start or end. In the last case é takes two bytes, and the second Shift+Left must take
    // both, or half a character would stay behind.
    const Case cases[] = {
        {"Ctrl+A, then typing replaces all", "hunter2", {{Qt::Key_A, Qt::ControlModifier}}, "x", "x"},
        {"Ctrl+A, then Backspace empties",
         "hunter2",
         {{Qt::Key_A, Qt::ControlModifier}, {Qt::Key_Backspace}},
         "",
         ""},
        {"Shift+Home from the middle",
         "abcdef",
         {{Qt::Key_Left}, {Qt::Key_Left}, {Qt::Key_Home, shift}},
         "Z",
         "Zef"},
        {"Shift+End, then Delete",
         "abcdef",
         {{Qt::Key_Home}, {Qt::Key_Right}, {Qt::Key_End, shift}, {Qt::Key_Delete}},
         "",
         "a"},
        {"Shift+Left twice", "abcdef", {{Qt::Key_Left, shift}, {Qt::Key_Left, shift}}, "X", "abcdX"},
        {"Left leaves a selection at its start",
         "abcdef",
         {{Qt::Key_A, Qt::ControlModifier}, {Qt::Key_Left}},
         "X",
         "Xabcdef"},
        {"Right leaves it at its end",
         "abcdef",
         {{Qt::Key_Home}, {Qt::Key_End, shift}, {Qt::Key_Right}},
         "X",
         "abcdefX"},
        {"whole characters only", "aéb", {{Qt::Key_Left, shift}, {Qt::Key_Left, shift}}, "c", "ac"},
    };
    for (const bool masked : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (masked ? ", masked" : ", in clear"));
            QWidget window;
            auto* input = new_masked_input(&window);
            window.show();
            input->set_secret(c.start);
            input->set_masked(masked);
            QApplication::clipboard()->setText("before");
            for (const auto& k : c.keys) QTest::keyClick(input, k.key, k.mods);
            // The copy is tried between the keys and the typing, while a selection made by the
            // keys is still there to be taken.
            QTest::keyClick(input, Qt::Key_C, Qt::ControlModifier);
            QTest::keyClicks(input, QString::fromUtf8(c.typed));
            EXPECT_EQ(input->secret(), c.want);
            EXPECT_EQ(QApplication::clipboard()->text(), "before") << "a selection is never copied";
        }
    }
}

TEST(SecretInput, TheMouseSelectsByDragAndDoubleClick) {
    QWidget window;
    auto* input = new_masked_input(&window);
    // The fixed width makes x 299 the field's last column, which the drag uses as its far end.
    input->setFixedWidth(300);
    window.show();
    input->set_secret("hunter2");
    const int y = input->height() / 2;
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(0, y));
    EXPECT_EQ(input->cursor(), 0u) << "a click puts the caret where it lands";
    QTest::mousePress(input, Qt::LeftButton, {}, QPoint(0, y));
    // Built by hand to say that the left button is held during the move: a move event has no
    // button of its own, hence NoButton, and the held buttons go in the next argument.
    QMouseEvent drag(QEvent::MouseMove, QPointF(299, y), input->mapToGlobal(QPointF(299, y)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(input, &drag);
    QTest::mouseRelease(input, Qt::LeftButton, {}, QPoint(299, y));
    EXPECT_TRUE(input->all_selected()) << "dragged over the whole text";
    QTest::keyClicks(input, "a");
    EXPECT_EQ(input->secret(), "a");

    input->set_secret("hunter2");
    QTest::mouseDClick(input, Qt::LeftButton, {}, QPoint(2, y));
    EXPECT_TRUE(input->all_selected());
    // The double click leaves the anchor at 0, and Shift+click moves the other end to 0 as well,
    // so the selection ends up empty.
    QTest::mouseClick(input, Qt::LeftButton, Qt::ShiftModifier, QPoint(0, y));
    EXPECT_EQ(input->selection(), (std::pair<std::size_t, std::size_t>{0, 0})) << "Shift+click moves the end";
}

TEST(SecretInput, ClearingLeavesNoByteOfTheMarker) {
    QWidget window;
    auto* input = new_masked_input(&window);
    window.show();
    const std::string marker = "Q7marker-of-the-secret-input-Z9Q7marker-of";
    QTest::keyClicks(input, QString::fromStdString(marker));
    ASSERT_EQ(input->secret(), marker);
    // Address and capacity are noted before the wipe, because the loop below reads the buffer
    // directly.
    const char* buffer = input->secret().data();
    const std::size_t capacity = input->secret().capacity();
    input->clear();
    // This has to be an ASSERT: had clear given up the buffer, the loop would read memory the
    // input no longer owns. The loop runs to the capacity rather than the size, so bytes past the
    // end of the text are checked too.
    ASSERT_EQ(input->secret().data(), buffer);  // the same buffer, kept and wiped
    for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << "byte " << i;
    EXPECT_TRUE(input->masked());
}

TEST(MaskedDots, Counts) {
    EXPECT_EQ(masked_dots(0), "");
    EXPECT_EQ(masked_dots(1), "\xE2\x80\xA2");
    EXPECT_EQ(masked_dots(5), "•••••");
    // A bullet is three bytes in UTF-8, so 5 dots make 15 bytes and 37 make 111.
    EXPECT_EQ(masked_dots(5).size(), 15u);
    const std::string many = masked_dots(37);
    ASSERT_EQ(many.size(), 111u);
    for (std::size_t i = 0; i < many.size(); i += 3) EXPECT_EQ(many.substr(i, 3), "•");
}

}  // namespace
}  // namespace kestrava::controls
