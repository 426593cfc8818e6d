#include "locked_view/lock_window.hpp"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "globals/globals.hpp"
#include "i18n/translations.hpp"
#include "session/session.hpp"
#include "shell/app_shell.hpp"
#include "shell/shell_state.hpp"
#include "window/presentation.hpp"

namespace kestrava::locked_view {

using namespace std::chrono_literals;

LockWindow::LockWindow(globals::Globals& globals, std::shared_ptr<account::AccountState> accounts,
                       ContentFactory unlocked, LockedEnvironment env)
    : globals_(globals),
      accounts_(std::move(accounts)),
      unlocked_factory_(std::move(unlocked)),
      env_(std::move(env)) {
    setObjectName("LockWindow");
    window::set_product_window_title(this);
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window's size is set by hand; the lock card's pop narrows the margins for a moment and
    // must not grow the window.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    install_root_listeners(globals_, this, [this] { shell::hide_app(globals_); });
    connect(&globals_, &globals::Globals::changed, this, [this](const QString& name) {
        if (name == QLatin1String(session::Session::kGlobalName.data(),
                                  qsizetype(session::Session::kGlobalName.size()))) {
            follow_session(false);
        }
    });
    // The unlocked face exists from the start so that it hears the window's activation and the
    // globals while the lock screen shows.
    if (unlocked_factory_) {
        content_ = unlocked_factory_(this);
        layout->addWidget(content_);
        content_->hide();
    }
    follow_session(true);
}

void LockWindow::name_face() {
    const auto* session = globals_.try_get<session::Session>();
    const bool open = session != nullptr && session->vault != nullptr;
    // The title stays the product's; a screen reader hears which face the window shows.
    window::set_product_window_title(this,
                                     QString::fromStdString(i18n::tr(open ? "vault.search" : "vault.lock")));
}

void LockWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) name_face();
}

void LockWindow::follow_session(bool first) {
    const auto* session = globals_.try_get<session::Session>();
    const bool open = session != nullptr && session->vault != nullptr;
    name_face();
    if (open && (locked_ != nullptr || first)) {
        delete locked_;
        // An unlock during the lock card's pop leaves its fade and margins behind otherwise.
        layout()->setContentsMargins(0, 0, 0, 0);
        window::set_entrance_running(this, false);
        setWindowOpacity(1);
        if (content_ == nullptr && unlocked_factory_) {
            content_ = unlocked_factory_(this);
            layout()->addWidget(content_);
        }
        if (content_ != nullptr) content_->show();
        if (first) {
            resize(800, 540);
        } else {
            resize_window_in_slot(resize_, 180ms, this, 800, 540);
        }
        growing_ = resize_ != nullptr;
        if (growing_) {
            connect(resize_.get(), &ResizeAnimation::done, this, [this] {
                growing_ = false;
                emit grown();
            });
        }
        return;
    }
    if (!open && locked_ == nullptr) {
        // A lock stops the growth where it was.
        if (std::exchange(growing_, false)) emit grown();
        if (content_ != nullptr) content_->hide();
        locked_ = new Locked(globals_, accounts_, first, env_, this);
        layout()->addWidget(locked_);
        connect(locked_, &Locked::size_changed, this, [] {});
        const QSize size = locked_->preferred_size();
        if (first) {
            resize(size);
        } else {
            resize_window_in_slot(resize_, 150ms, this, size.width(), size.height());
        }
        locked_->setFocus();
    }
}

QWidget* open_lock_window(globals::Globals& globals, LockWindow::ContentFactory unlocked) {
    auto* window = new LockWindow(globals, account::current_accounts(globals), std::move(unlocked));
    window->setAttribute(Qt::WA_DeleteOnClose);
    if (auto* main = globals.try_get<shell::MainWindow>()) main->window = window;
    // The level comes from the pinned setting as the window opens: unpinned, it floats.
    const auto* pinned = globals.try_get<shell::Pinned>();
    window::float_window(window, pinned != nullptr && pinned->value);
    window::mark_translucent_unless_reduced(globals, window);
    // A hidden start keeps the window off the screen until it is brought forward: showing it
    // even for one turn maps it, and a window manager may flash or focus it.
    const bool reveal = !globals.has<shell::StartingHidden>();
    // The native window and its taskbar entry come a turn later, and the reveal once the X
    // server answered: building the window is a long enough turn, and the answer is waited for
    // off the main thread.
    QPointer<QWidget> target(window);
    QTimer::singleShot(0, window, [&globals, target, reveal] {
        // The taskbar entry that stands for the Dock icon, from the window's first mapping.
        shell::apply_dock_presence_aside(globals, target, [target, reveal] {
            if (reveal && target) window::reveal_window_after_paint(target, 540, true);
        });
    });
    return window;
}

}  // namespace kestrava::locked_view
