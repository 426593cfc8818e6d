// The frame of the small standard windows (transfer windows, and the windows that follow them):
// the 52-point strip that drags the window, the scrolling body that the window's height follows,
// the immediate resize that keeps the top edge and the horizontal centre, the shake after a wrong
// password, and mouse presses counted as activity for the idle lock. Main thread.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QMouseEvent;
class QScrollArea;
class QVBoxLayout;

namespace kestrava::globals {
class Globals;
}

namespace kestrava::window {

// The height of the strip at the top of a standard window.
inline constexpr int kTitleStripHeight = 52;

// The frame of `current` resized to `width` × `height` (rounded to whole points): the top edge
// and the horizontal centre stay where they were.
[[nodiscard]] QRect centred_resize(const QRect& current, double width, double height);
// The first frame of a small standard window: `wanted` with each side cut to the display's,
// centred on the display; the wanted size at (0, 0) when there is no display.
[[nodiscard]] QRect first_window_bounds(QSize wanted, std::optional<QRect> display);
// `frame` kept inside the screen's free area (`available`, the panels left out) with room for
// the window manager's title bar above it: no taller than the area, moved up when its bottom
// would leave it, and never above its top. The body scrolls what no longer fits.
[[nodiscard]] QRect keep_on_screen(const QRect& frame, const QRect& available, int title_bar);
// Sets the frame when it differs from the current one and redraws; an equal frame is left alone.
void set_window_frame(QWidget* window, const QRect& frame);
// The immediate resize, on a main-thread task: `centred_resize` of the window's frame, kept on
// its screen.
void animate_window_resize(QWidget* window, double width, double height);

// The shake's offset in points at `t` (0..1 of its 0.45 s): three swings that die down
// linearly from 8 points; 0 at both ends.
[[nodiscard]] double shake_offset(double t);
// Shakes the window sideways, ending exactly where it started; nothing with Reduce Motion on.
void shake_window(QWidget* window);

// Every left press inside `root`'s window records the time as the last user activity. Lives as
// long as `root`.
void count_presses_as_activity(globals::Globals& globals, QWidget* root);

// The strip at the top of a standard window: a row 52 points high; a left press on it starts the
// window manager's move of the window.
class TitleStrip : public QWidget {
    Q_OBJECT
  public:
    explicit TitleStrip(QWidget* parent);
    // The row that holds what a window puts in its strip (left padding 1.25 rem, gap 0.5 rem).
    [[nodiscard]] QHBoxLayout* row() const { return row_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QHBoxLayout* row_;
};

// The standard window's layout on `window`: the title strip, then the body "task-body" that
// scrolls vertically and holds the content column (padding 0.25 rem top, 2 rem at the other
// sides, 1.5 rem between children). After each layout the window's height follows the column's
// (strip included); a change of 0.5 points or less resizes nothing.
class WindowLayout : public QObject {
    Q_OBJECT
  public:
    WindowLayout(globals::Globals& globals, QWidget* window);

    [[nodiscard]] TitleStrip* strip() const { return strip_; }
    [[nodiscard]] QWidget* column() const { return column_; }
    [[nodiscard]] QVBoxLayout* column_layout() const { return column_layout_; }
    // The height this layout last asked the window for (0 before the first).
    [[nodiscard]] double last_height() const { return last_height_; }
    // Measures the column now and resizes the window when its height moved by more than 0.5.
    void fit_height();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> window_;
    TitleStrip* strip_;
    QScrollArea* body_;
    QWidget* column_;
    QVBoxLayout* column_layout_;
    double last_height_ = 0;
    bool fit_queued_ = false;
};

}  // namespace kestrava::window
