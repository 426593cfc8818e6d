// The check box: a click reports the opposite of the drawn value, the two looks keep one size,
// a disabled box hears nothing and shows no pointing hand, and the focus ring only on a box that
// can take the focus.
#include "controls/checkbox.hpp"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace kestrava::controls {
namespace {

TEST(Checkbox, ClicksReportTheNewValue) {
    for (const bool checked : {false, true}) {
        std::optional<bool> heard;
        std::unique_ptr<Checkbox> box(checkbox("ack", "I understand", checked, false, [&](bool v) { heard = v; }));
        box->show();
        QTest::mouseClick(box.get(), Qt::LeftButton, {}, QPoint(box->width() - 4, box->height() / 2));
        ASSERT_TRUE(heard.has_value()) << "a click on the label counts too";
        EXPECT_EQ(*heard, !checked);
    }
    std::unique_ptr<Checkbox> on(checkbox("a", "Same label", true, false, {}));
    std::unique_ptr<Checkbox> off(checkbox("b", "Same label", false, false, {}));
    EXPECT_EQ(on->sizeHint(), off->sizeHint());
}

TEST(Checkbox, ADisabledBoxHearsNothing) {
    bool heard = false;
    std::unique_ptr<Checkbox> box(checkbox("ack", "I understand", false, true, [&](bool) { heard = true; }));
    box->show();
    QTest::mouseClick(box.get(), Qt::LeftButton, {}, QPoint(10, box->height() / 2));
    EXPECT_FALSE(heard);
    EXPECT_NE(box->cursor().shape(), Qt::PointingHandCursor);
    box->setEnabled(true);
    EXPECT_EQ(box->cursor().shape(), Qt::PointingHandCursor);
}

TEST(Checkbox, TheRingShowsOnlyOnAFocusableFocusedBox) {
    const auto looks = [](bool focusable) {
        std::unique_ptr<Checkbox> box(checkbox("ack", "I understand", false, false, {}));
        box->set_focusable(focusable);
        box->resize(box->sizeHint());
        box->show();
        QApplication::setActiveWindow(box.get());
        const QImage before = box->grab().toImage();
        box->setFocus();
        QApplication::processEvents();
        return std::pair{before, box->grab().toImage()};
    };
    const auto [plain_before, plain_after] = looks(false);
    EXPECT_EQ(plain_before, plain_after);
    const auto [ring_before, ring_after] = looks(true);
    EXPECT_NE(ring_before, ring_after);
}

}  // namespace
}  // namespace kestrava::controls
