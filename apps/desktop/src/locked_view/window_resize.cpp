#include "locked_view/window_resize.hpp"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QVariantAnimation>
#include <cmath>

#include "actions/actions.hpp"
#include "globals/globals.hpp"
#include "keymap/keymap.hpp"
#include "globals/app_globals.hpp"
#include "window/window_helpers.hpp"
#include "window/presentation.hpp"

namespace kestrava::locked {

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
    set_window_frame(window_, eased_frame(start_, width_, height_, p));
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

void set_window_frame(QWidget* window, const QRect& frame) {
    if (window == nullptr || window->geometry() == frame) return;
    window->setGeometry(frame);
    window->update();
}

void animate_window_resize(QWidget* window, double width, double height) {
    QPointer<QWidget> target(window);
    QTimer::singleShot(0, qApp, [target, width, height] {
        if (target.isNull()) return;
        set_window_frame(target, eased_frame(target->geometry(), width, height, 1));
    });
}

ResizeSlot resize_window_eased(QWidget* window, std::chrono::milliseconds duration, double width,
                               double height) {
    if (window::reduced_motion() || window == nullptr || window->windowHandle() == nullptr) {
        animate_window_resize(window, width, height);
        return nullptr;
    }
    return std::make_unique<ResizeAnimation>(window, duration, width, height);
}

void resize_window_in_slot(ResizeSlot& slot, std::chrono::milliseconds duration, QWidget* window,
                           double width, double height) {
    if (window != nullptr && window->isActiveWindow()) {
        slot = resize_window_eased(window, duration, width, height);
    } else {
        animate_window_resize(window, width, height);
        slot.reset();
    }
}

void shake_window(QWidget* window) {
    if (window == nullptr || window::reduced_motion()) return;
    auto* animation = new QVariantAnimation(window);
    const int x = window->x();
    animation->setDuration(300);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QPointer<QWidget> target(window);
    QObject::connect(animation, &QVariantAnimation::valueChanged, window, [target, x](const QVariant& v) {
        if (target.isNull()) return;
        // Three swings that die down, back where it started at the end.
        const double t = v.toDouble();
        const double offset = std::sin(t * 6 * M_PI) * 12 * (1 - t);
        target->move(x + static_cast<int>(std::round(offset)), target->y());
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

namespace {

class ActivityFilter : public QObject {
  public:
    ActivityFilter(app::Globals& globals, QWidget* root) : QObject(root), globals_(globals), root_(root) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget != nullptr && root_ != nullptr && widget->window() == root_->window()) {
                startup::set_last_activity(globals_, startup::monotonic_now());
            }
        }
        return false;
    }

  private:
    app::Globals& globals_;
    QPointer<QWidget> root_;
};

}  // namespace

void install_root_listeners(app::Globals& globals, QWidget* root, std::function<void()> dismiss) {
    if (root == nullptr) return;
    // Capture phase: the application sees the press before any child widget can take it.
    qApp->installEventFilter(new ActivityFilter(globals, root));
    if (auto* bindings = globals.try_get<startup::KeyBindings>();
        bindings != nullptr && bindings->dispatcher) {
        bindings->dispatcher->listen(root, command_window::Dismiss::registration_record().type_identity(),
                                     [dismiss = std::move(dismiss)](const Action&) {
                                         if (dismiss) dismiss();
                                     });
    }
}

}  // namespace kestrava::locked
