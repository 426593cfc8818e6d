// The standard window's frame: the resize that keeps the top edge and the centre, the shake and
// its Reduce Motion switch, the strip and the body, and the height that follows the content.
#include "window/window_frame.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "globals/globals.hpp"
#include "qt_waits.hpp"

namespace kestrava::window {
namespace {

TEST(WindowFrame, ResizeKeepsTopEdgeAndCentre) {
    const QRect start(100, 200, 480, 420);
    const struct {
        double width, height;
        QRect expected;
    } cases[] = {
        {480, 520, QRect(100, 200, 480, 520)},  // 100 taller: grows downwards only
        {520, 420, QRect(80, 200, 520, 420)},   // 40 wider: 20 to each side
        {440, 300, QRect(120, 200, 440, 300)},  // smaller the same way
        {480.4, 419.6, start},                  // rounded to whole points
    };
    for (const auto& c : cases) EXPECT_EQ(centred_resize(start, c.width, c.height), c.expected);
}

TEST(WindowFrame, FirstBoundsAreCutToTheDisplayAndCentred) {
    EXPECT_EQ(first_window_bounds({480, 420}, QRect(0, 0, 400, 300)), QRect(0, 0, 400, 300));
    EXPECT_EQ(first_window_bounds({480, 420}, QRect(0, 0, 1920, 1080)), QRect(720, 330, 480, 420));
    EXPECT_EQ(first_window_bounds({480, 420}, QRect(1920, 0, 1280, 400)), QRect(2320, 0, 480, 400));
    EXPECT_EQ(first_window_bounds({480, 420}, std::nullopt), QRect(0, 0, 480, 420));
}

// A frame kept on a 1366 × 768 screen whose panel takes the top 32 points, with a 30-point
// title bar above the window.
TEST(WindowFrame, TheFrameStaysOnTheScreen) {
    const QRect available(0, 32, 1366, 736);
    const struct {
        const char* name;
        QRect frame, expected;
    } cases[] = {
        {"fits: left alone", QRect(443, 200, 480, 420), QRect(443, 200, 480, 420)},
        {"too tall: cut to the free height", QRect(443, 62, 480, 765), QRect(443, 62, 480, 706)},
        {"bottom off the screen: moved up", QRect(443, 500, 480, 420), QRect(443, 348, 480, 420)},
        {"title bar above the top: moved down", QRect(443, 40, 480, 420), QRect(443, 62, 480, 420)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keep_on_screen(c.frame, available, 30), c.expected);
    }
}

class MoveCounter : public QWidget {
  public:
    int moves = 0, resizes = 0;

  protected:
    void moveEvent(QMoveEvent*) override { ++moves; }
    void resizeEvent(QResizeEvent*) override { ++resizes; }
};

TEST(WindowFrame, ResizeToTheCurrentSizeLeavesTheWindowAlone) {
    MoveCounter w;
    w.setGeometry(50, 60, 480, 420);
    w.show();
    QApplication::processEvents();
    const QRect before = w.geometry();
    w.moves = w.resizes = 0;
    animate_window_resize(&w, before.width(), before.height());
    QApplication::processEvents();
    EXPECT_EQ(w.geometry(), before);
    EXPECT_EQ(w.moves + w.resizes, 0);
    animate_window_resize(&w, before.width(), before.height() + 100);
    QApplication::processEvents();
    EXPECT_EQ(w.geometry(), QRect(before.x(), before.y(), before.width(), before.height() + 100));
}

TEST(WindowFrame, ShakeSwingsThreeTimesAndDiesDown) {
    EXPECT_EQ(shake_offset(0), 0);
    EXPECT_EQ(shake_offset(1), 0);
    EXPECT_EQ(shake_offset(1.5), 0);
    int sign_changes = 0;
    double last = 0, peak = 0;
    for (int i = 1; i < 450; ++i) {
        const double o = shake_offset(i / 450.0);
        if (std::abs(o) > 1e-9 && last != 0 && (o > 0) != (last > 0)) ++sign_changes;
        if (std::abs(o) > 1e-9) last = o;
        peak = std::max(peak, std::abs(o));
    }
    EXPECT_EQ(sign_changes, 5);  // three full swings cross zero five times inside
    EXPECT_LE(peak, 8.0);
    EXPECT_GT(peak, 6.0);
    EXPECT_GT(std::abs(shake_offset(1.0 / 12)), std::abs(shake_offset(1.0 / 12 + 2.0 / 3)));
}

TEST(WindowFrame, ShakeEndsWhereItStartedAndReduceMotionMovesNothing) {
    MoveCounter w;
    w.setGeometry(300, 200, 400, 300);
    w.show();
    QApplication::processEvents();
    const int x0 = w.x();

    // With reduced motion nothing is left to move the window later: no timer runs.
    const auto timer_running = [&w] {
        const auto timers = w.findChildren<QTimer*>();
        return std::any_of(timers.begin(), timers.end(), [](QTimer* t) { return t->isActive(); });
    };
    qputenv("QT_REDUCED_MOTION", "1");
    w.moves = 0;
    shake_window(&w);
    QApplication::processEvents();
    EXPECT_FALSE(timer_running());
    EXPECT_EQ(w.moves, 0);
    EXPECT_EQ(w.x(), x0);
    qunsetenv("QT_REDUCED_MOTION");

    shake_window(&w);
    EXPECT_TRUE(
        testing_support::wait_with_events([&] { return w.x() != x0; }, std::chrono::milliseconds(1000)))
        << "the window swings";
    // The shake's timer stops itself at the end.
    EXPECT_TRUE(testing_support::wait_with_events([&] { return !timer_running(); }, std::chrono::seconds(2),
                                                  {"the shake to end"}));
    EXPECT_EQ(w.x(), x0);
}

TEST(WindowFrame, LayoutHasTheStripAndFollowsTheContentsHeight) {
    globals::Globals globals;
    QWidget w;
    w.setGeometry(100, 100, 480, 420);
    auto* layout = new WindowLayout(globals, &w);
    EXPECT_EQ(layout->strip()->height(), kTitleStripHeight);
    EXPECT_NE(w.findChild<QScrollArea*>("task-body"), nullptr);
    auto* block = new QWidget(layout->column());
    block->setFixedHeight(200);
    layout->column_layout()->addWidget(block);
    w.show();
    // The platform window has settled at the measured height.
    ASSERT_TRUE(testing_support::wait_with_events(
        [&] { return layout->last_height() > 0 && w.height() == int(layout->last_height()); },
        std::chrono::milliseconds(2000), {"the window at its measured height"}));
    const QRect first = w.geometry();
    const double first_height = layout->last_height();

    // 30 more points of content: 30 more points of window at the same width (where the frame
    // goes is `centred_resize`'s, tested above).
    block->setFixedHeight(230);
    ASSERT_TRUE(testing_support::wait_with_events([&] { return w.height() == first.height() + 30; },
                                                  std::chrono::milliseconds(2000)));
    EXPECT_EQ(w.width(), first.width());
    EXPECT_EQ(layout->last_height(), first_height + 30);

    // The same height again asks for nothing.
    w.resize(w.width(), w.height() + 7);
    layout->fit_height();
    QApplication::processEvents();
    EXPECT_EQ(w.height(), first.height() + 37);
}

// Content taller than the screen: the window stops at the screen's free height (title bar
// included) and the body scrolls the rest.
TEST(WindowFrame, ATallContentLeavesTheWindowOnTheScreen) {
    globals::Globals globals;
    QWidget w;
    w.setGeometry(100, 100, 480, 420);
    auto* layout = new WindowLayout(globals, &w);
    auto* block = new QWidget(layout->column());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    block->setFixedHeight(available.height() + 300);
    layout->column_layout()->addWidget(block);
    w.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return layout->last_height() > 0 && w.height() != 420; }, 2000));
    // The decoration the platform reports, or the usual title bar it leaves room for.
    const int drawn = w.geometry().top() - w.frameGeometry().top();
    const int title_bar = drawn > 0 ? drawn : 32;
    EXPECT_LE(w.height(), available.height() - title_bar);
    EXPECT_GE(w.geometry().top() - title_bar, available.top());
    EXPECT_LE(w.geometry().bottom(), available.bottom());
    auto* body = w.findChild<QScrollArea*>("task-body");
    ASSERT_NE(body, nullptr);
    EXPECT_GT(body->verticalScrollBar()->maximum(), 0) << "the rest scrolls";
}

TEST(WindowFrame, WrappedTextIsMeasuredAtTheShownWidth) {
    globals::Globals globals;
    QWidget w;
    w.setGeometry(100, 100, 480, 420);
    auto* layout = new WindowLayout(globals, &w);
    auto* text = new QLabel(QString("word ").repeated(120), layout->column());
    text->setWordWrap(true);
    layout->column_layout()->addWidget(text);
    EXPECT_EQ(layout->last_height(), 0) << "nothing is measured before the window shows";
    w.show();
    ASSERT_TRUE(testing_support::wait_with_events(
        [&] { return layout->last_height() > 0 && w.height() == int(layout->last_height()); },
        std::chrono::milliseconds(2000), {"the window at its measured height"}));
    // At the window's width the text takes a few dozen lines, not the hundreds of a narrow body.
    const int column_width = layout->column()->width();
    const int expected = text->heightForWidth(column_width - 64) + 4 + 32 + kTitleStripHeight;
    EXPECT_NEAR(layout->last_height(), expected, 2);
    EXPECT_EQ(w.height(), int(layout->last_height()));
    EXPECT_LT(w.height(), 600);
}

}  // namespace
}  // namespace kestrava::window
