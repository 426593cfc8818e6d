#include "window/window_frame.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "window/presentation.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::window {

namespace {

constexpr double kRem = 16;
constexpr double kShakeSeconds = 0.45;
constexpr int kShakeStepMs = 16;
constexpr int kAssumedTitleBar = 32;

class ActivityFilter : public QObject {
  public:
    ActivityFilter(globals::Globals& globals, QWidget* root)
        : QObject(root), globals_(globals), root_(root) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget != nullptr && root_ != nullptr && widget->window() == root_->window()) {
                window::set_last_activity(globals_, window::monotonic_now());
            }
        }
        return false;
    }

  private:
    globals::Globals& globals_;
    QPointer<QWidget> root_;
};

}  // namespace

QRect centred_resize(const QRect& current, double width, double height) {
    const int w = static_cast<int>(std::round(width));
    const int h = static_cast<int>(std::round(height));
    const int dx = static_cast<int>(std::lround((current.width() - w) / 2.0));
    return QRect(current.x() + dx, current.y(), w, h);
}

QRect first_window_bounds(QSize wanted, std::optional<QRect> display) {
    if (!display) return QRect(QPoint(0, 0), wanted);
    const QSize size = wanted.boundedTo(display->size());
    return QRect(display->x() + (display->width() - size.width()) / 2,
                 display->y() + (display->height() - size.height()) / 2, size.width(), size.height());
}

QRect keep_on_screen(const QRect& frame, const QRect& available, int title_bar) {
    QRect out = frame;
    out.setHeight(std::max(0, std::min(frame.height(), available.height() - title_bar)));
    if (out.bottom() > available.bottom()) out.moveBottom(available.bottom());
    if (out.top() < available.top() + title_bar) out.moveTop(available.top() + title_bar);
    return out;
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
        QRect frame = centred_resize(target->geometry(), width, height);
        if (const QScreen* screen = target->screen()) {
            // The decoration the window manager drew, or a usual title bar before it has one;
            // a borderless window has none.
            const int drawn = target->geometry().top() - target->frameGeometry().top();
            const bool borderless = target->windowFlags().testFlag(Qt::FramelessWindowHint);
            frame = keep_on_screen(frame, screen->availableGeometry(),
                                   drawn > 0    ? drawn
                                   : borderless ? 0
                                                : kAssumedTitleBar);
        }
        set_window_frame(target, frame);
    });
}

double shake_offset(double t) {
    if (t <= 0 || t >= 1) return 0;
    return (1 - t) * 8 * std::sin(t * 3 * 2 * std::numbers::pi);
}

void shake_window(QWidget* window) {
    if (window == nullptr || reduced_motion()) return;
    // Each shake keeps the x it started from and always ends there.
    const int x0 = window->x();
    auto* timer = new QTimer(window);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QWidget> target(window);
    QObject::connect(timer, &QTimer::timeout, window, [target, timer, clock, x0] {
        if (target.isNull()) return;
        const double t = double(clock->nsecsElapsed()) / 1e9 / kShakeSeconds;
        if (t >= 1) {
            target->move(x0, target->y());
            timer->deleteLater();
            timer->stop();
            return;
        }
        target->move(x0 + static_cast<int>(std::round(shake_offset(t))), target->y());
    });
    timer->start(kShakeStepMs);
}

void count_presses_as_activity(globals::Globals& globals, QWidget* root) {
    if (root == nullptr) return;
    // Seen by the application first, before a child widget can take the press.
    qApp->installEventFilter(new ActivityFilter(globals, root));
}

TitleStrip::TitleStrip(QWidget* parent) : QWidget(parent), row_(new QHBoxLayout(this)) {
    setObjectName("title-strip");
    setFixedHeight(kTitleStripHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row_->setContentsMargins(int(1.25 * kRem), 0, 0, 0);
    row_->setSpacing(int(0.5 * kRem));
    row_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
}

void TitleStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

WindowLayout::WindowLayout(globals::Globals& globals, QWidget* window) : QObject(window), window_(window) {
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    strip_ = new TitleStrip(window);
    outer->addWidget(strip_);
    body_ = new QScrollArea(window);
    body_->setObjectName("task-body");
    // Its controls take the focus, and it follows them; the body itself is no stop of its own.
    body_->setFocusPolicy(Qt::NoFocus);
    body_->setFrameShape(QFrame::NoFrame);
    body_->setWidgetResizable(true);
    body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    body_->viewport()->setAutoFillBackground(false);
    // No stop of its own in the Tab order: the focus goes from control to control, and a
    // focused control scrolls into view by itself.
    body_->setFocusPolicy(Qt::NoFocus);
    // Only a window taller than its screen scrolls: a thin thumb that suits either theme.
    body_->verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical { width: 8px; background: transparent; margin: 2px 2px 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 0.45); border-radius: 3px; "
        "min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
    column_ = new QWidget(body_);
    column_->setObjectName("task-column");
    column_->setAutoFillBackground(false);
    column_layout_ = new QVBoxLayout(column_);
    column_layout_->setContentsMargins(int(2 * kRem), int(0.25 * kRem), int(2 * kRem), int(2 * kRem));
    column_layout_->setSpacing(int(1.5 * kRem));
    body_->setWidget(column_);
    outer->addWidget(body_, 1);
    column_->installEventFilter(this);
    count_presses_as_activity(globals, window);
}

bool WindowLayout::eventFilter(QObject* watched, QEvent* event) {
    // A new layout of the column, or a new width (wrapped texts change their height with it).
    const bool moved = event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize;
    if (watched == column_ && moved && !fit_queued_) {
        // After the column's own layout has run.
        fit_queued_ = true;
        QTimer::singleShot(0, this, [this] {
            fit_queued_ = false;
            fit_height();
        });
    }
    return QObject::eventFilter(watched, event);
}

void WindowLayout::fit_height() {
    // Before the window is shown the body has no width yet to measure wrapped texts against.
    if (window_.isNull() || !window_->isVisible()) return;
    // The window manager draws the title bar of these windows, so no allowance below.
    // Wrapped texts are as tall as the body's width makes them.
    const int width = body_->viewport()->width();
    const int column = column_layout_->hasHeightForWidth() && width > 0
                           ? column_layout_->heightForWidth(width)
                           : column_layout_->sizeHint().height();
    const double wanted = double(column) + kTitleStripHeight;
    if (std::abs(wanted - last_height_) <= 0.5) return;
    last_height_ = wanted;
    animate_window_resize(window_, window_->width(), wanted);
}

}  // namespace kestrava::window
