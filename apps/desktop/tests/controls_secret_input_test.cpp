// The secret input keeps no copies it cannot wipe; the reveal toggle; the masked row.
#include "controls/masked_dots.hpp"
#include "controls/reveal.hpp"
#include "controls/secret_input.hpp"
#include "i18n/translations.hpp"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

namespace kestrava::controls {
namespace {

TEST(Reveal, LookFollowsTextAndMask) {
    EXPECT_FALSE(reveal_look(true, true, std::nullopt, 7));
    EXPECT_FALSE(reveal_look(true, false, std::string("pw"), 7));
    const auto masked = reveal_look(false, true, std::string("pw"), 7);
    ASSERT_TRUE(masked);
    EXPECT_EQ(masked->id, "pw-reveal");
    EXPECT_EQ(masked->icon, "icons/eye.svg");
    EXPECT_EQ(masked->tooltip_key, "setup.showPassword");
    const auto shown = reveal_look(false, false, std::nullopt, 7);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->icon, "icons/eye-off.svg");
    EXPECT_EQ(shown->tooltip_key, "setup.hidePassword");
    EXPECT_NE(reveal_look(false, true, std::nullopt, 7)->id, reveal_look(false, true, std::nullopt, 8)->id);
}

TEST(Reveal, ToggleOnARealInput) {
    i18n::set_current_locale("en");
    QWidget window;
    auto* a = new_masked_input(&window);
    auto* b = new_masked_input(&window);
    auto* toggle = password_field(a, std::nullopt, &window);
    auto* other = password_field(b, std::nullopt, &window);
    window.show();
    EXPECT_TRUE(a->masked());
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
    QTest::keyClick(a, Qt::Key_Backspace);
    EXPECT_FALSE(toggle->isVisible());
    QTest::keyClicks(a, "y");
    EXPECT_TRUE(a->masked());
    QTest::keyClicks(b, "z");
    EXPECT_NE(toggle->objectName(), other->objectName());
}

TEST(SecretInput, RefusesCopyCutAndUndo) {
    QWidget window;
    auto* input = new_masked_input(&window);
    window.show();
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
    QTest::keyClick(input, Qt::Key_Delete);
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(input->secret(), "beforeunter2");
    EXPECT_EQ(input->inputMethodQuery(Qt::ImSurroundingText).toString(), QString());
    EXPECT_EQ(input->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST(SecretInput, ClearingLeavesNoByteOfTheMarker) {
    QWidget window;
    auto* input = new_masked_input(&window);
    window.show();
    const std::string marker = "Q7marker-of-the-secret-input-Z9Q7marker-of";
    QTest::keyClicks(input, QString::fromStdString(marker));
    ASSERT_EQ(input->secret(), marker);
    const char* buffer = input->secret().data();
    const std::size_t capacity = input->secret().capacity();
    input->clear();
    ASSERT_EQ(input->secret().data(), buffer);  // the same buffer, kept and wiped
    for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << "byte " << i;
    EXPECT_TRUE(input->masked());
}

TEST(MaskedDots, Counts) {
    EXPECT_EQ(masked_dots(0), "");
    EXPECT_EQ(masked_dots(1), "\xE2\x80\xA2");
    EXPECT_EQ(masked_dots(5), "•••••");
    EXPECT_EQ(masked_dots(5).size(), 15u);
    const std::string many = masked_dots(37);
    ASSERT_EQ(many.size(), 111u);
    for (std::size_t i = 0; i < many.size(); i += 3) EXPECT_EQ(many.substr(i, 3), "•");
}

}  // namespace
}  // namespace kestrava::controls
