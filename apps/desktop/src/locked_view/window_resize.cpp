#include "locked_view/window_resize.hpp"

#include <QApplication>
#include <QEvent>
#include <cmath>

#include "actions/actions.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "keymap/keymap.hpp"
#include "window/presentation.hpp"
#include "window/window_frame.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::locked_view {

using namespace std::chrono_literals;

namespace {

constexpr auto kStep = 16ms;
constexpr auto kMaxStep = 32ms;

std::chrono::nanoseconds steady_now() {
    return std::chrono::steady_clock::now().time_since_epoch();
}

}  // namespace

QRect eased_frame(const QRect& start, double target_width, double target_height, double progress) {
    const double w0 = start.width();
    const double h0 = start.height();
    if (progress >= 1) {
        const double dx = (w0 - std::round(target_width)) / 2;
        const int h = static_cast<int>(std::round(target_height));
        return QRect(static_cast<int>(start.x() + dx), start.y(), static_cast<int>(w0 - 2 * dx), h);
    }
    const double f = 1 - std::pow(1 - progress, 3);
    const double w = w0 + (target_width - w0) * f;
    const double dx = std::round((w0 - w) / 2);
    const int h = static_cast<int>(std::round(h0 + (target_height - h0) * f));
    return QRect(static_cast<int>(start.x() + dx), start.y(), static_cast<int>(w0 - 2 * dx), h);
}

std::chrono::nanoseconds capped_step(std::chrono::nanoseconds gap) {
    return gap > kMaxStep || gap < 0ns ? std::chrono::nanoseconds(kMaxStep) : gap;
}

std::chrono::nanoseconds next_sleep(std::chrono::nanoseconds since_last_step) {
    if (since_last_step < 15ms) return kStep - since_last_step;
    return 1ms;
}

ResizeAnimation::ResizeAnimation(QWidget* window, std::chrono::milliseconds duration, double width,
                                 double height, Clock clock)
    : window_(window),
      duration_(std::chrono::duration<double>(duration).count()),
      width_(width),
      height_(height),
      clock_(clock ? std::move(clock) : Clock(steady_now)) {
    start_ = window != nullptr ? window->geometry() : QRect();
    last_step_ = clock_();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        const auto now = clock_();
        elapsed_ += capped_step(now - last_step_);
        last_step_ = now;
        if (step()) arm();
    });
    // The first frame goes out at once, as the task's first run does.
    QTimer::singleShot(0, this, [this] {
        if (step()) arm();
    });
}

bool ResizeAnimation::step() {
    if (finished_ || window_.isNull()) {
        finished_ = true;
        return false;
    }
    const double p = (std::chrono::duration<double>(elapsed_).count() + 0.016) / duration_;
    window::set_window_frame(window_, eased_frame(start_, width_, height_, p));
    if (p >= 1) {
        finished_ = true;
        emit done();
        return false;
    }
    return true;
}

void ResizeAnimation::arm() {
    const auto since = clock_() - last_step_;
    timer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(next_sleep(since)));
}

ResizeSlot resize_window_eased(QWidget* window, std::chrono::milliseconds duration, double width,
                               double height) {
    if (window::reduced_motion() || window == nullptr || window->windowHandle() == nullptr) {
        window::animate_window_resize(window, width, height);
        return nullptr;
    }
    return std::make_unique<ResizeAnimation>(window, duration, width, height);
}

void resize_window_in_slot(ResizeSlot& slot, std::chrono::milliseconds duration, QWidget* window,
                           double width, double height) {
    if (window != nullptr && window->isActiveWindow()) {
        slot = resize_window_eased(window, duration, width, height);
    } else {
        window::animate_window_resize(window, width, height);
        slot.reset();
    }
}

void install_root_listeners(globals::Globals& globals, QWidget* root, std::function<void()> dismiss) {
    if (root == nullptr) return;
    window::count_presses_as_activity(globals, root);
    if (auto* bindings = globals.try_get<startup::KeyBindings>();
        bindings != nullptr && bindings->dispatcher) {
        bindings->dispatcher->listen(root, command_window::Dismiss::registration_record().type_identity(),
                                     [dismiss = std::move(dismiss)](const Action&) {
                                         if (dismiss) dismiss();
                                     });
    }
}

}  // namespace kestrava::locked_view
