// Fonts loaded ahead of a window's first paint: after the window before it is painted, in order,
// and never once that window is gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <memory>

#include "controls/font_warmup.hpp"
#include "controls/look.hpp"

namespace kestrava::controls {
namespace {

TEST(FontWarmup, DrawsEachFontAfterTheFirstPaintInOrderAndStopsWithTheWindow) {
    std::vector<int> warmed;
    auto window = std::make_unique<QWidget>();
    window->resize(200, 100);
    warm_fonts_after_paint(window.get(), {ui_font(12), ui_font(13, 500), ui_font(20)},
                           [&](const QFont& font) { warmed.push_back(font.pixelSize()); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(warmed.empty()) << "nothing before the window is painted";
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QTRY_COMPARE(warmed.size(), 3u);
    EXPECT_EQ(warmed, (std::vector<int>{12, 13, 20}));

    // The window closed after the first font: the others are never drawn.
    std::vector<int> cut;
    auto second = std::make_unique<QWidget>();
    second->resize(200, 100);
    warm_fonts_after_paint(second.get(), {ui_font(12), ui_font(14), ui_font(16)}, [&](const QFont& font) {
        cut.push_back(font.pixelSize());
        second.reset();
    });
    second->show();
    QTRY_VERIFY(second == nullptr);
    for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(cut, std::vector<int>{12});
}

}  // namespace
}  // namespace kestrava::controls
