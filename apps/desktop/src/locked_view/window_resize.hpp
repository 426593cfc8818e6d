// Resizing a window about its horizontal centre with its top edge fixed, eased (the one-step
// resize and the shake are the window helpers'), and the root listeners of the window that hosts
// the lock screen. Main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

namespace kestrava::globals {
class Globals;
}

namespace kestrava::locked_view {

// The frame at progress p (0..1) of a resize from `start` to the target size: cubic ease-out,
// the final frame exactly at p >= 1. Qt's y is the top edge, so it stays start.y().
QRect eased_frame(const QRect& start, double target_width, double target_height, double progress);
// One step's share of elapsed time: the gap since the last step, at most 32 ms.
std::chrono::nanoseconds capped_step(std::chrono::nanoseconds gap);
// How long to sleep before the next step, from the time the last one took.
std::chrono::nanoseconds next_sleep(std::chrono::nanoseconds since_last_step);

// A running eased resize. Dropping it stops the window where it was.
class ResizeAnimation : public QObject {
    Q_OBJECT
  public:
    using Clock = std::function<std::chrono::nanoseconds()>;
    ResizeAnimation(QWidget* window, std::chrono::milliseconds duration, double width, double height,
                    Clock clock = {});
    // One step; the timer calls it, tests may too. Returns false once the final frame is set.
    bool step();
    [[nodiscard]] bool finished() const { return finished_; }

  signals:
    void done();

  private:
    void arm();
    QPointer<QWidget> window_;
    double duration_;  // seconds
    double width_, height_;
    Clock clock_;
    QRect start_;
    std::chrono::nanoseconds elapsed_{0};
    std::chrono::nanoseconds last_step_{0};
    QTimer timer_;
    bool finished_ = false;
};

using ResizeSlot = std::unique_ptr<ResizeAnimation>;

// Eased over `duration` unless motion is reduced or the window has no native window yet (then
// in one step and none is returned).
ResizeSlot resize_window_eased(QWidget* window, std::chrono::milliseconds duration, double width,
                               double height);
// Eased while the window is the active one, else in one step; the result replaces the slot's
// task (stopping the old one where it was).
void resize_window_in_slot(ResizeSlot& slot, std::chrono::milliseconds duration, QWidget* window,
                           double width, double height);

// The root listeners of a window showing the lock screen: the dismiss action runs `dismiss`,
// and every mouse press inside the window counts as user activity. They live as long as
// `root`.
void install_root_listeners(globals::Globals& globals, QWidget* root, std::function<void()> dismiss);

}  // namespace kestrava::locked_view
