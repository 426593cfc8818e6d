// The sign-in window and its opening.
#include "signin_view/auth_window.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "account/sync_pass.hpp"
#include "command_view/command_window.hpp"
#include "controls/font_warmup.hpp"
#include "controls/look.hpp"
#include "i18n/translations.hpp"
#include "join/pending_join.hpp"
#include "join/stored_recovery.hpp"
#include "locked_view/lock_window.hpp"
#include "onboarding/onboarding.hpp"
#include "onboarding_view/onboarding_open.hpp"
#include "session/session.hpp"
#include "settings/prefs.hpp"
#include "shell/app_shell.hpp"
#include "signin/requests.hpp"
#include "signin_view/auth_tasks.hpp"
#include "signin_view/form_pieces.hpp"
#include "signin_view/recover_view.hpp"
#include "signin_view/sign_in_view.hpp"
#include "signin_view/sign_up_view.hpp"
#include "space_invites/space_invites.hpp"
#include "syncing/syncing.hpp"
#include "usage/track_event.hpp"
#include "window/presentation.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::signin_view {

using controls::Ink;
using signin::AuthStep;

namespace {

// Where the greeting sits over each illustration: top, left, width, height, size, line height.
struct TitlePlace {
    // The initialisers below rely on this order, top before left, while `setGeometry` in ArtBox
    // takes left first.
    int top, left, width, height, size;
};
TitlePlace title_place(AuthStep step) {
    switch (step) {
        case AuthStep::SignIn:
            return {352, 168, 124, 24, 12};
        case AuthStep::SignUp:
            return {34, 222, 146, 48, 16};
        case AuthStep::Recovery:
            // Recovery leaves the switch for the return below, which also gives the function a
            // value for a step outside the enumeration.
            break;
    }
    return {300, 84, 212, 48, 18};
}

// The illustration box, 380 x 420, with the step's greeting laid over it.
class ArtBox : public QWidget {
  public:
    ArtBox(AuthStep step, QWidget* parent) : QWidget(parent), step_(step) {
        setFixedSize(380, 420);
        const auto art = signin::step_art(step);
        const auto place = title_place(step);
        auto* title = new QLabel(qt(i18n::tr(art.title_key)), this);
        title->setObjectName("greeting");
        title->setFont(controls::ui_font(place.size, 700));
        // The illustrations' panel has the card's own colour, so the greeting takes the colour
        // the card's text has; in the card's colour it would not show.
        title->setStyleSheet("color:" + controls::look()(Ink::Foreground).name());
        title->setAlignment(Qt::AlignCenter);
        title->setGeometry(place.left, place.top, place.width, place.height);
        // A press on the greeting passes to the widgets beneath and, as they leave it unhandled,
        // up to `AuthWindow::mousePressEvent`, so the window can be dragged by its text too.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The image is requested at each paint for the current device pixel ratio, so a move to a
        // screen with another scale is followed without any stored pixmap to refresh.
        p.drawPixmap(rect(), controls::full_color_image(signin::step_art(step_).illustration, width(),
                                                        height(), devicePixelRatioF()));
    }

  private:
    AuthStep step_;
};

// The art pane takes the width the card leaves and keeps the illustration centred, clipped
// when the window is smaller than it.
class ArtPane : public QWidget {
  public:
    explicit ArtPane(QWidget* parent) : QWidget(parent) {
        setObjectName("art");
        // The size hint is ignored, so it is the stretch factor 1 in the window's row that gives
        // the pane its width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }
    void set_box(QWidget* box) {
        // A plain pointer, not an owner. `build_auth_view` sets the new box in the same turn in
        // which it schedules the old one for deletion, so `place` does not meet a destroyed box.
        box_ = box;
        place();
    }

  protected:
    void resizeEvent(QResizeEvent*) override { place(); }

  private:
    void place() {
        // A pane 500 wide puts the 380 wide box at x = 60; one 300 wide puts it at -40, which cuts
        // 40 from each side.
        if (box_ != nullptr) box_->move((width() - box_->width()) / 2, (height() - box_->height()) / 2);
    }
    QWidget* box_ = nullptr;
};

void register_standalone_window(globals::Globals& globals, QWidget* window) {
    auto& standalone = shell::standalone_state_or_default(globals);
    // The list holds guarded pointers that turn null when their window is destroyed. Dropping
    // those here keeps it from growing with each opening; the list does not own the windows.
    std::erase_if(standalone.windows, [](const QPointer<QWidget>& w) { return w.isNull(); });
    standalone.windows.push_back(window);
}

}  // namespace

bool window_has_title_bar(const QWidget* window) {
    return !(window->windowFlags() & Qt::FramelessWindowHint);
}

// Builds the parts that last as long as the window, the art pane and the card, then has
// `build_auth_view` fill them. Later switches replace only the contents.
AuthWindow::AuthWindow(AuthHooks hooks, AuthStep step, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
    setObjectName("AuthWindow");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    // The window may be smaller than its content (a small screen): the content is clipped.
    row->setSizeConstraint(QLayout::SetNoConstraint);
    art_ = new ArtPane(this);
    row->addWidget(art_, 1);
    card_ = new RoundedPanel(controls::look()(Ink::Card), std::nullopt, 16, this);
    card_->setObjectName("card");
    card_->setFixedWidth(380);
    auto* card_layout = new QVBoxLayout(card_);
    card_layout->setContentsMargins(28, 40, 28, 40);
    // The step sits in the middle of the card's height, between two stretches.
    card_layout->addStretch(1);
    // Index 1 of this layout is the place right after the upper stretch. The step, the finishing
    // label and the waiting notice are all inserted by that number, so another item added in front
    // of them would shift them out of the middle.
    card_layout->addStretch(1);
    row->addWidget(card_);
    // These 32 and the right margin of 16 leave 48 between the card and the window's edge.
    row->addSpacing(48 - 16);
    build_auth_view(step, std::nullopt);
}

void AuthWindow::build_auth_view(AuthStep step, std::optional<std::string> email) {
    step_ = step;
    // The old step goes with everything it holds; an outcome still on its way finds it gone.
    if (view_ != nullptr) {
        // Cut first, so that nothing the old step still emits before its deletion can reach
        // `on_report` and switch the window again.
        view_->disconnect(this);
        view_->hide();
        // The deletion has to wait for the event loop: a switch usually runs inside the old step's
        // own `reported` signal, and deleting it at once would return into a destroyed object.
        view_->deleteLater();
    }
    // `deleteLater` leaves the list of children unchanged during the loop; a direct delete would
    // remove entries from the list being walked.
    for (QObject* child : art_->children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) {
            w->hide();
            w->deleteLater();
        }
    }
    auto* box = new ArtBox(step, art_);
    static_cast<ArtPane*>(art_)->set_box(box);
    // A child added to a parent that is already visible stays hidden until shown, which is the
    // case at each switch.
    box->show();
    switch (step) {
        case AuthStep::SignUp:
            view_ = new SignUpView(hooks_, card_);
            break;
        case AuthStep::SignIn:
            view_ = new SignInView(hooks_, card_);
            break;
        case AuthStep::Recovery: {
            const auto& accounts = hooks_.accounts;
            // A kept recovery is looked for in the folder of the vault file. Without an account
            // state both this and the vault's e-mail stay empty, and the choice below has only
            // `email` to go by.
            auto stored = accounts ? join::load_recovery(accounts->vault_path.parent_path()) : std::nullopt;
            const auto vault_email =
                accounts ? signin::local_vault_email(accounts->vault_path, accounts->device_path)
                         : std::nullopt;
            // Must come before `stored` is moved into the view, because the choice reads it.
            const auto chosen = signin::choose_recovery_email(vault_email, stored, email);
            view_ = new RecoverView(hooks_, chosen.email, chosen.from_vault, std::move(stored), card_);
            break;
        }
    }
    static_cast<QVBoxLayout*>(card_->layout())->insertWidget(1, view_);
    connect(view_, &StepView::reported, this, &AuthWindow::on_report);
    view_->show();
    view_->focus_first();
}

void AuthWindow::switch_auth_step(AuthStep step, std::optional<std::string> email) {
    build_auth_view(step, std::move(email));
    update();
}

void AuthWindow::finish_kept_join() {
    // The visible label doubles as the "run under way" flag, so a click on "Try again" or a timer
    // firing during a run starts no second one.
    if (!hooks_.accounts || finishing()) return;
    if (finishing_ == nullptr) {
        // Made on the first run and kept: later runs only show and hide it, whichever step the
        // card then holds.
        auto* label = new QLabel(qt(i18n::tr("account.finishing")), card_);
        label->setObjectName("finishing");
        label->setAlignment(Qt::AlignCenter);
        static_cast<QVBoxLayout*>(card_->layout())->insertWidget(1, label);
        finishing_ = label;
    }
    // A timer left from an earlier notice would otherwise start one more run after this one.
    if (retry_ != nullptr) retry_->stop();
    if (waiting_ != nullptr) waiting_->hide();
    view_->hide();
    finishing_->show();
    using Outcome = account::CallResult<std::optional<join::FinishedJoin>>;
    // The window is the context, so the outcome handler may use `this` freely: it is not called
    // once the window is gone. The work itself touches no widget and holds its own share of the
    // account state, which therefore outlives a window closed meanwhile.
    run_step<Outcome>(
        this,
        [accounts = hooks_.accounts] {
            // A recovery's first pass brings the account's items down, as after the step itself.
            const auto first_sync = [](vault::db::SharedVault& vault,
                                       account::AccountState& state) -> account::CallResult<void> {
                // The pass blocks, which is fine on the pool's thread. Only its failure is passed
                // on; the report of a good pass is dropped.
                auto report = account::run_sync_pass(state, vault);
                if (!report) return std::unexpected(std::move(report.error()));
                return {};
            };
            return join::finish_pending_join(*accounts, first_sync);
        },
        [this](Outcome r) {
            finishing_->hide();
            // Three ends are possible: an error, success holding nothing because there was no join
            // to finish, and success with a finished join. The first two bring the step back; only
            // the error is logged.
            if (!r || !*r) {
                if (!r)
                    std::fprintf(stderr, "kestrava: could not finish joining the account: %s\n",
                                 r.error().diagnostic().c_str());
                view_->show();
                // The folder is asked again after the failure, since a retry makes sense only
                // while the join is still kept there.
                if (!r && join::pending_join_kept(hooks_.accounts->vault_path.parent_path()))
                    show_waiting(signin::finishing_notice(r.error()));
                return;
            }
            const bool sign_up = (*r)->kind == join::PendingJoin::Kind::SignUp;
            // The vault is handed over before either signal, because the handlers connected in
            // `open_auth_window` open the next window at once.
            if (hooks_.reset_sync_status) hooks_.reset_sync_status(std::move((*r)->vault));
            if (hooks_.track_event) hooks_.track_event(sign_up ? "signed_up" : "account_recovered");
            if (sign_up) {
                emit account_created();
            } else {
                emit auth_finished();
            }
        });
}

void AuthWindow::show_waiting(const signin::FinishingNotice& notice) {
    // The notice, its link and the timer are built together on the first failure and reused, so
    // `waiting_` being set also means that `retry_` is.
    if (waiting_ == nullptr) {
        waiting_ = new QWidget(card_);
        waiting_->setObjectName("waiting");
        auto* column = new QVBoxLayout(waiting_);
        column->setContentsMargins(0, 0, 0, 16);
        column->setSpacing(8);
        auto* text = hint_line(waiting_);
        text->setObjectName("waitingText");
        text->show();
        column->addWidget(text);
        auto* again = auth_link(qt(i18n::tr("account.finishTryAgain")), "tryAgain", waiting_);
        connect(again, &QPushButton::clicked, this, &AuthWindow::finish_kept_join);
        column->addWidget(again, 0, Qt::AlignLeft);
        static_cast<QVBoxLayout*>(card_->layout())->insertWidget(1, waiting_);
        retry_ = new QTimer(this);
        // Each notice leads to one automatic attempt at most; a further one needs another failure
        // that again asks for a wait.
        retry_->setSingleShot(true);
        connect(retry_, &QTimer::timeout, this, &AuthWindow::finish_kept_join);
    }
    // Text and link are found by the object names given above; a name changed in one place only
    // would make the lookup return null.
    waiting_->findChild<QLabel*>("waitingText")->setText(qt(notice.text));
    // While the service asked for a wait nothing is sent before it ends; then it is tried by itself.
    waiting_->findChild<QPushButton*>("tryAgain")->setEnabled(notice.wait.count() == 0);
    // A wait of 30 s disables the link and starts the timer with 30000 ms; a wait of zero enables
    // the link and leaves the next attempt to the person.
    if (notice.wait.count() > 0)
        retry_->start(std::chrono::duration_cast<std::chrono::milliseconds>(notice.wait));
    waiting_->show();
}

// The report crosses the signal as a plain int and is turned back into the enumeration here.
// `react_to_report` makes the decision and this method only carries it out, so a new action needs
// a case below.
void AuthWindow::on_report(int report, const QString& email) {
    const bool has_vault =
        hooks_.accounts && window::has_local_vault(hooks_.accounts->vault_path, hooks_.accounts->device_path);
    const auto reaction = signin::react_to_report(signin::Report(report), has_vault);
    // Sent before the action, since finishing or creating an account can end in this window being
    // closed.
    if (reaction.event && hooks_.track_event) hooks_.track_event(*reaction.event);
    switch (reaction.action) {
        case signin::AuthAction::SwitchToSignUp:
            switch_auth_step(AuthStep::SignUp);
            break;
        case signin::AuthAction::SwitchToSignIn:
            switch_auth_step(AuthStep::SignIn);
            break;
        case signin::AuthAction::SwitchToRecovery:
            switch_auth_step(AuthStep::Recovery, email.toStdString());
            break;
        case signin::AuthAction::Finish:
            emit auth_finished();
            break;
        case signin::AuthAction::AccountCreated:
            emit account_created();
            break;
        case signin::AuthAction::None:
            break;
    }
}

void AuthWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(controls::look()(Ink::Background));
    // Under a system title bar the fill covers the whole rectangle; a borderless window gets
    // corners of radius 32.
    const double radius = window_has_title_bar(this) ? 0 : 32;
    p.drawRoundedRect(QRectF(rect()), radius, radius);
}

void AuthWindow::mousePressEvent(QMouseEvent* event) {
    // The illustration and the top strip move the borderless window.
    const bool on_art = art_->geometry().contains(event->position().toPoint());
    // The strip is the top 48 pixels across the full width, above the card as well. Presses that a
    // child widget accepts, such as those on a button, do not arrive here.
    const bool on_strip = event->position().y() < 48;
    // The native handle is null until the window has been created on the platform.
    // `startSystemMove` gives the drag to the window system, so the press needs no further
    // handling.
    if (event->button() == Qt::LeftButton && (on_art || on_strip) && windowHandle() != nullptr) {
        windowHandle()->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}

AuthHooks application_auth_hooks(globals::Globals& globals) {
    AuthHooks hooks;
    // Taken once: the hooks keep sharing this account state for as long as they exist. Several of
    // the functions below hold `globals` by reference instead, so it must outlive every copy of
    // the hooks.
    hooks.accounts = account::current_accounts(globals);
    hooks.reset_sync_status = [&globals](vault::db::OpenVault vault) {
        // The old state is cleared before the new vault is adopted; in the other order the reset
        // could undo what the adoption has just set up.
        syncing::reset_sync_status(globals);
        // The previous account's invitations go with its sync state; a fetch still under way
        // for it is dropped when it answers.
        space_invites::reset_space_invites(globals);
        session::adopt_account_items(globals, std::move(vault));
    };
    hooks.track_event = [](const std::string& name) { usage::track_named_event(name); };
    hooks.open_command_window = [&globals] {
        (void)locked_view::open_lock_window(globals, [&globals](QWidget* parent) -> QWidget* {
            return new command_view::CommandWindow(globals, parent);
        });
    };
    hooks.set_onboarding_pending = [accounts = hooks.accounts] {
        onboarding::set_onboarding_pending(accounts->settings_path, true);
    };
    hooks.open_onboarding_window = [&globals] { (void)onboarding_view::open_onboarding_window(globals); };
    hooks.english = [] { return i18n::ui_in_english(); };
    return hooks;
}

AuthWindow* open_auth_window(AuthStep step, AuthHooks hooks) {
    std::optional<signin::Bounds> screen;
    // With no primary screen `screen` stays empty, and `auth_window_bounds` has to choose bounds
    // without one.
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        const QRect g = primary->geometry();
        screen = signin::Bounds{g.x(), g.y(), g.width(), g.height()};
    }
    const auto bounds = signin::auth_window_bounds(screen);
    // The window gets a copy of the hooks and both handlers below capture their own, so a handler
    // does not depend on the window's members while the window is closing.
    auto* window = new AuthWindow(hooks, step);
    // The window has no parent and frees itself on closing. The returned pointer does not own it;
    // whoever keeps it needs a guarded pointer, as `register_standalone_window` does.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setGeometry(bounds.x, bounds.y, bounds.width, bounds.height);
    window::set_product_window_title(window, QString::fromStdString(i18n::tr("account.signIn")));
    // A handler may close the window; a second close finds it gone.
    QPointer<AuthWindow> guard(window);
    QObject::connect(window, &AuthWindow::auth_finished, window, [hooks, guard] {
        if (hooks.open_command_window) hooks.open_command_window();
        if (!guard) return;
        // Freeing the window's surface waits for an answer from the X server: the command
        // window's first frames come before that wait, not after it.
        guard->setAttribute(Qt::WA_DeleteOnClose, false);
        // With the attribute cleared this only hides the window, so the deletion has to be
        // scheduled by hand below.
        guard->close();
        // Two zero timers, one started inside the other, put the deletion off by two turns of the
        // event loop, leaving room for the events the command window has queued. If the window
        // goes earlier, the guard cancels the rest.
        QTimer::singleShot(0, guard, [guard] {
            QTimer::singleShot(0, guard, [guard] {
                if (guard) guard->deleteLater();
            });
        });
    });
    QObject::connect(window, &AuthWindow::account_created, window, [hooks, guard] {
        // The pending mark is written before the onboarding window opens, so it is already in
        // place if the program stops in between.
        if (hooks.set_onboarding_pending) hooks.set_onboarding_pending();
        if (hooks.open_onboarding_window) hooks.open_onboarding_window();
        // Here delete-on-close is still set, so closing also frees the window without the detour
        // taken above.
        if (guard) guard->close();
    });
    window::present_borderless_window(window, false);
    // The command window's fonts while the person signs in: at its first paint they were the
    // longest part of the main thread's turn, while a first pull loads every core.
    controls::warm_fonts_after_paint(window, command_view::unlocked_window_fonts());
    return window;
}

AuthWindow* open_auth_window(AuthStep step, globals::Globals& globals) {
    auto* window = open_auth_window(step, application_auth_hooks(globals));
    // Only this overload registers the window with the application; one opened with hooks alone is
    // left to its caller.
    register_standalone_window(globals, window);
    return window;
}

}  // namespace kestrava::signin_view
