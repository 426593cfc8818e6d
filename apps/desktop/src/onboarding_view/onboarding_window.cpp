// The onboarding window's drawing and its moves.
#include "onboarding_view/onboarding_window.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent>

#include "controls/accessibility.hpp"
#include "controls/look.hpp"
#include "design/qt_text.hpp"
#include "i18n/translations.hpp"
#include "onboarding_view/onboarding_bodies.hpp"
#include "shell/recorder_view.hpp"
#include "window/window_frame.hpp"

namespace kestrava::onboarding_view {

using controls::Ink;
using design::q;
using onboarding::InvitePage;
using onboarding::OnboardingStep;

namespace {

// The look is read at the moment of the call, so a style sheet built from the result keeps those
// colours until the widget is built again.
QString window_ink(Ink ink) {
    return controls::look()(ink).name();
}

// The label starts without a parent and gets one from the layout it is added to. Word wrap lets a
// longer translation grow downwards instead of widening the page.
QLabel* page_label(const QString& text, int size, int weight, Ink ink) {
    auto* l = new QLabel(text);
    l->setFont(controls::ui_font(size, weight));
    l->setStyleSheet("color:" + window_ink(ink) + "; background: transparent;");
    l->setWordWrap(true);
    return l;
}

QPushButton* page_button(const QString& id, const QString& text, bool primary) {
    auto* b = new QPushButton(text);
    // The name is also a lookup key: focus_page() finds "start" and "next" by it, so a renamed
    // button would no longer get the focus.
    b->setObjectName(id);
    b->setFont(controls::ui_font(14, 500));
    b->setCursor(Qt::PointingHandCursor);
    // The keyboard's button carries the ring; the same width of border stays clear otherwise.
    b->setStyleSheet(
        QString("QPushButton { color: %1; background: %2; border: 2px solid transparent;"
                " border-radius: 10px; padding: 6px 16px; } QPushButton:focus { border-color: %3; }")
            .arg(primary ? window_ink(Ink::Background) : window_ink(Ink::Foreground),
                 primary ? window_ink(Ink::Foreground) : "transparent", window_ink(Ink::Ring)));
    controls::press_on_return(b);
    return b;
}

// A picture of the step at 568 wide, with what the step lays over it.
class ArtArea : public MoveStrip {
  public:
    ArtArea(std::string_view picture, int height, std::optional<QByteArray> overlay, QWidget* parent)
        : MoveStrip(parent), picture_(picture), full_height_(height) {
        setObjectName("art");
        // The picture gives way first when a step's body needs the room, so the footer stays in view.
        setFixedWidth(568);
        // The layout may shrink the picture down to 120, or not at all if it is lower than that: a
        // height of 330 gives a minimum of 120, a height of 100 gives 100.
        setMinimumHeight(std::min(height, 120));
        setMaximumHeight(height);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        // Empty bytes stand for an overlay that could not be drawn; overlay_ then stays null and
        // paintEvent() draws the picture alone.
        if (overlay && !overlay->isEmpty()) overlay_.loadFromData(*overlay, "PNG");
    }
    [[nodiscard]] QSize sizeHint() const override { return {568, full_height_}; }
    // A child laid over the picture at its place in the full-height picture.
    void place(QWidget* child, QRect at) {
        // Only the wanted place is stored here; resizeEvent() turns it into a geometry, so a child
        // has to be placed before the area gets its first size. Presses pass through the child, so
        // a drag that starts on it still moves the window.
        child->setParent(this);
        child->setProperty("place", at);
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The picture is asked for at the area's present size and the screen's pixel ratio, while
        // the overlay is one finished image stretched over the same rectangle, so the two stay
        // aligned when the area is squeezed.
        p.drawPixmap(0, 0, controls::full_color_image(picture_, width(), height(), devicePixelRatioF()));
        if (!overlay_.isNull()) p.drawPixmap(rect(), overlay_);
    }

    void resizeEvent(QResizeEvent*) override {
        // Only the vertical position follows the squeeze, since the width is fixed: a child placed
        // at y 254 sits at 127 when the area has half its full height, and keeps its own size.
        const double scale = double(height()) / full_height_;
        for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QRect at = child->property("place").toRect();
            child->setGeometry(at.x(), int(at.y() * scale), at.width(), at.height());
        }
    }

  private:
    // An owned copy, because painting reads the name long after the constructor's string_view
    // argument may have gone.
    std::string picture_;
    int full_height_;
    QPixmap overlay_;
};

}  // namespace

void MoveStrip::mousePressEvent(QMouseEvent* event) {
    // The window has no native handle until it is created, and then there is nothing to move. Such
    // presses, and those of other buttons, take QWidget's usual path.
    if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr) {
        window()->windowHandle()->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}

// The hooks are moved into hooks_, so the body must read hooks_ and not the emptied parameter. The
// layout and both e-mail boxes have to exist before the first render(), which uses them without a
// check.
OnboardingWindow::OnboardingWindow(globals::Globals& globals, OnboardingHooks hooks, QWidget* parent)
    : QWidget(parent), globals_(globals), hooks_(std::move(hooks)) {
    setObjectName("onboarding");
    view_ = onboarding::new_onboarding(hooks_.conditions);
    // Fills the paired browsers before the first drawing. There is no page yet, which is why
    // refresh_paired() checks page_ before it draws.
    refresh_paired();
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    auto* strip = new MoveStrip(this);
    strip->setObjectName("title-bar");
    strip->setFixedHeight(32);
    layout_->addWidget(strip);
    // Both e-mail boxes live as long as the window and are lent to whichever page shows them, so
    // typed text survives a redraw and a move to another step.
    for (auto page : {InvitePage::AccountKey, InvitePage::RecoveryCode}) {
        auto* field = new QLineEdit(this);
        field->setObjectName(q(std::string(onboarding::invite_page_id(page))) + "-email");
        field->setPlaceholderText(q(i18n::tr("onboarding.otherPersonEmail")));
        // Named by the page's label above the box, as a screen reader should call it.
        field->setAccessibleName(q(i18n::tr(onboarding::invite_page_label(page))));
        field->setFrame(false);
        field->setFont(controls::ui_font(14));
        field->setStyleSheet("background: transparent; color:" + window_ink(Ink::Foreground));
        field->hide();
        // textEdited comes only from the user's typing, not from setText(). When the edit changes
        // what the page must show, render() rebuilds it around this same box and gives the focus
        // back, so typing goes on.
        connect(field, &QLineEdit::textEdited, this, [this, page, field] {
            if (onboarding::invite_field_edited(view_.invites[std::size_t(page)])) {
                render();
                return;
            }
            // Only the Invite button follows the text; the page stays as drawn.
            const auto id = q(std::string(onboarding::invite_page_id(page))) + "-invite";
            // Spaces alone do not count: "  " leaves the button disabled, " a" enables it. Return
            // in the box does not pass through the button, so submit_invite() has to cope with an
            // empty text itself.
            if (auto* invite = findChild<QPushButton*>(id))
                invite->setEnabled(!field->text().trimmed().isEmpty());
        });
        connect(field, &QLineEdit::returnPressed, this, [this, page] { submit_invite(page); });
        fields_[std::size_t(page)] = field;
    }
    window::count_presses_as_activity(globals_, this);
    render();
    if (hooks_.detect_browsers) {
        // Once per window, on a worker; the answer lands only while the window exists. The
        // continuation runs on the application: Qt asserts when a context dies first.
        QPointer<OnboardingWindow> self(this);
        (void)QtConcurrent::run(hooks_.detect_browsers)
            .then(qApp, [self](std::vector<onboarding::BrowserEntry> found) {
                // Running on the main thread, where the window is also destroyed, keeps the window
                // from going between this check and the call.
                if (self) self->set_browsers(std::move(found));
            });
    }
}

OnboardingWindow::~OnboardingWindow() = default;

QLineEdit* OnboardingWindow::invite_field(InvitePage page) const {
    return fields_[std::size_t(page)];
}

void OnboardingWindow::render() {
    // Taken before anything is hidden, because hiding a focused widget moves the focus away and
    // the box being typed in could no longer be told.
    QWidget* focused = QApplication::focusWidget();
    // The persistent pieces leave the old page before it goes.
    for (auto* field : fields_) {
        // A widget is deleted with its parent, so a box left inside the old page would go with it
        // and leave a dangling pointer in fields_.
        field->hide();
        field->setParent(this);
    }
    if (recorder_ != nullptr) {
        recorder_->hide();
        recorder_->setParent(this);
    }
    if (page_ != nullptr) {
        // Out of the window at once (a click on it may still be running), deleted later.
        layout_->removeWidget(page_);
        // Hidden before it loses its parent, since a widget without a parent is a window of its
        // own.
        page_->hide();
        page_->setParent(nullptr);
        page_->deleteLater();
    }
    // No scrolling: when a page needs more room than the window has, its picture gives way.
    page_ = view_.current == OnboardingStep::Welcome ? build_welcome() : build_step();
    page_->setParent(this);
    layout_->addWidget(page_, 1);
    page_->show();
    for (auto* field : fields_) {
        // A box that the new page does not show stays hidden and is passed over: going from the
        // account-key step to the recovery-code step does not put the focus back into the first
        // box.
        if (field == focused && field->isVisible()) field->setFocus();
    }
    focus_page();
}

void OnboardingWindow::focus_page() {
    // A focus that went with the old page comes to the new page's first thing to do: "Get
    // started" on the welcome page (not the link out of onboarding), the invitation's e-mail on
    // the two invitation steps, the step's own button on the others.
    const QWidget* now = window()->focusWidget();
    // isVisibleTo() also holds before the window itself is shown, as during the constructor's
    // render(), where isVisible() would be false for every child.
    if (now != nullptr && isAncestorOf(now) && now->isVisibleTo(this)) return;
    QWidget* first = nullptr;
    if (view_.current == OnboardingStep::AccountKey)
        first = fields_[std::size_t(InvitePage::AccountKey)];
    else if (view_.current == OnboardingStep::RecoveryCode)
        first = fields_[std::size_t(InvitePage::RecoveryCode)];
    else
        first = page_->findChild<QPushButton*>(view_.current == OnboardingStep::Welcome ? "start" : "next");
    if (first != nullptr) first->setFocus(Qt::OtherFocusReason);
}

// Builds the page without a parent; render() adopts it. The page has two ways on: the link ends
// the onboarding through finish(), the start button goes to the first step through next_step().
QWidget* OnboardingWindow::build_welcome() {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(40, 0, 40, 32);
    column->setSpacing(12);
    auto* go = new QPushButton(q(i18n::tr("onboarding.goToVault")));
    go->setObjectName("go-to-vault");
    go->setFont(controls::ui_font(14, 500));
    go->setCursor(Qt::PointingHandCursor);
    go->setStyleSheet("QPushButton { border: none; background: transparent; color:" +
                      window_ink(Ink::MutedForeground) + "; }");
    controls::press_on_return(go);
    connect(go, &QPushButton::clicked, this, &OnboardingWindow::finish);
    column->addWidget(go, 0, Qt::AlignRight);
    auto* picture = new QLabel;
    picture->setObjectName("welcome-art");
    // The pixel ratio is fixed at 2 here, because a QLabel keeps one finished pixmap, whereas
    // ArtArea asks for its picture again at each paint.
    picture->setPixmap(controls::full_color_image("illustrations/onboarding-welcome.svg", 440, 330, 2));
    column->addWidget(picture, 0, Qt::AlignHCenter);
    auto* title = page_label(q(i18n::tr("onboarding.welcomeTitle")), 30, 700, Ink::Foreground);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto* text = page_label(q(i18n::tr("onboarding.welcomeDescription")), 16, 400, Ink::MutedForeground);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    column->addSpacing(8);
    auto* start = page_button("start", q(i18n::tr("onboarding.start")), true);
    connect(start, &QPushButton::clicked, this, &OnboardingWindow::next_step);
    column->addWidget(start, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return content;
}

// Stacks the picture above a card that holds the title, the description, the step's body if it has
// one, a possible notice and the footer. Everything is read from view_ at this moment, so a later
// change to the record shows only after another render().
QWidget* OnboardingWindow::build_step() {
    const auto art = onboarding::step_art(view_.current);
    // No value means not tried yet, an empty array means tried and failed. Storing the failure
    // keeps each later redraw of this step from trying again.
    if (view_.current == OnboardingStep::RecoveryCode && !envelope_) {
        envelope_ = draw_envelope_art(q(i18n::tr("onboarding.recoveryEnvelope")).toUpper().toStdString())
                        .value_or(QByteArray());
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 0, 16, 24);
    column->setSpacing(16);
    auto* area =
        new ArtArea(art.picture, art.height,
                    view_.current == OnboardingStep::RecoveryCode ? envelope_ : std::nullopt, content);
    // The shortcut's picture already draws the command key, so no key is laid over it. The sign
    // takes the text colour: the pictures' panels are the theme's own.
    if (view_.current == OnboardingStep::AccountKey) {
        auto* sign = page_label(q(i18n::tr("onboarding.secretKeySign")).toUpper(), 18, 700, Ink::Foreground);
        sign->setAlignment(Qt::AlignHCenter);
        // Centred on the 568-wide picture: 172 plus half of 224 is 284, half of 568.
        area->place(sign, QRect(172, 254, 224, 26));
    }
    column->addWidget(area, 0, Qt::AlignHCenter);

    auto* card = new QWidget(content);
    card->setObjectName("card");
    card->setFixedWidth(520);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(12);
    inner->addWidget(page_label(q(i18n::tr(art.title_key)), 24, 700, Ink::Foreground));
    inner->addWidget(page_label(q(i18n::tr(art.description_key)), 16, 400, Ink::SubtleForeground));
    // Adding the body to the layout also moves it under the card; for the shortcut step that is
    // the kept recorder, which render() has to take back before the page goes.
    if (QWidget* body = build_body()) inner->addWidget(body);
    if (view_.current == OnboardingStep::TouchId && view_.touch_id_failed) {
        auto* notice = page_label(q(i18n::tr("onboarding.touchIdFailed")), 14, 400, Ink::Error);
        notice->setObjectName("touch-id-failed");
        inner->addWidget(notice);
    }
    inner->addSpacing(8);
    inner->addWidget(build_footer());
    column->addWidget(card, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return content;
}

// Returns null for a step whose card needs no more than its texts. The shortcut recorder and the
// e-mail boxes are the window's own and only borrowed by the page.
QWidget* OnboardingWindow::build_body() {
    switch (view_.current) {
        case OnboardingStep::Import:
            return works_with_block();
        case OnboardingStep::BrowserExtension:
            // The handler reads view_.browsers when a row is used, so it passes on the list as it
            // is then and not a copy from the time of drawing.
            return browser_rows(view_.browsers, view_.paired, [this](bridge::BrowserChoice chosen) {
                if (hooks_.install_extension) hooks_.install_extension(view_.browsers, chosen);
            });
        case OnboardingStep::MacAutoFill:
            return autofill_card(hooks_.autofill_command ? hooks_.autofill_command() : std::string());
        case OnboardingStep::Shortcut: {
            // Made on the first drawing of the step and reused by its redraws, so a redraw does
            // not replace the recorder in use; after_move() drops it.
            if (recorder_ == nullptr) {
                auto state = hooks_.shortcuts ? hooks_.shortcuts : [] {
                    return static_cast<shell::shortcut::Shortcuts*>(nullptr);
                };
                recorder_ = new shell::shortcut::ShortcutSettingView(globals_, state, this);
                recorder_->layout()->setContentsMargins(0, 4, 0, 0);
            }
            // render() hid the recorder explicitly, and showing the parent does not undo an
            // explicit hide.
            recorder_->show();
            return recorder_;
        }
        case OnboardingStep::AccountKey:
        case OnboardingStep::RecoveryCode: {
            const auto page = view_.current == OnboardingStep::AccountKey ? InvitePage::AccountKey
                                                                          : InvitePage::RecoveryCode;
            return invite_panel(page, view_.invites[std::size_t(page)], fields_[std::size_t(page)],
                                [this, page] { submit_invite(page); });
        }
        case OnboardingStep::Welcome:
        case OnboardingStep::TouchId:
            break;
    }
    return nullptr;
}

// The primary button's label comes from the record, so the footer is rebuilt with the page. Skip
// goes straight to next_step() and never runs the step's action.
QWidget* OnboardingWindow::build_footer() {
    auto* footer = new QWidget;
    footer->setObjectName("footer");
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(progress_row(onboarding::onboarding_progress(view_)));
    row->addStretch(1);
    auto* skip = page_button("skip", q(i18n::tr("onboarding.skip")), false);
    connect(skip, &QPushButton::clicked, this, &OnboardingWindow::next_step);
    row->addWidget(skip);
    auto* next = page_button("next", q(i18n::tr(onboarding::primary_label_key(view_))), true);
    connect(next, &QPushButton::clicked, this, &OnboardingWindow::primary_action);
    row->addWidget(next);
    return footer;
}

// The record moves first, then after_move() brings the window in line with it.
void OnboardingWindow::next_step() {
    after_move(onboarding::next_onboarding_step(view_));
}

// Expects view_.current to be the new step already. Order matters: the old step's recorder and
// timer go first, then the new step's timer and query start, and the page is drawn last.
void OnboardingWindow::after_move(onboarding::StepMove move) {
    if (move == onboarding::StepMove::Stay) return;
    // Leaving the shortcut step stops a recording: the recorder goes, registering the shortcut again.
    if (recorder_ != nullptr) {
        recorder_->hide();
        recorder_->deleteLater();
        recorder_ = nullptr;
    }
    if (move == onboarding::StepMove::Finish) {
        finish();
        return;
    }
    // Each move drops the timer, so pairing is polled only while the browser-extension step is
    // current. The first tick comes after 2 seconds; until then the page shows the last known
    // pairing.
    delete watch_;
    watch_ = nullptr;
    if (view_.current == OnboardingStep::BrowserExtension) {
        watch_ = new QTimer(this);
        watch_->setInterval(2000);
        connect(watch_, &QTimer::timeout, this, &OnboardingWindow::refresh_paired);
        watch_->start();
    }
    // Asked once on entering the step and not from render(), which can run many times on the same
    // step.
    if (view_.current == OnboardingStep::MacAutoFill && hooks_.check_autofill_enabled)
        hooks_.check_autofill_enabled();
    render();
    // Sets the box outright, because focus_page() leaves the focus alone when another visible
    // widget already has it. The indexes 0 and 1 must match the values of InvitePage.
    if (view_.current == OnboardingStep::AccountKey) fields_[0]->setFocus();
    if (view_.current == OnboardingStep::RecoveryCode) fields_[1]->setFocus();
}

void OnboardingWindow::primary_action() {
    // Without the hook the lambda answers false, the same as a failed attempt to turn quick unlock
    // on.
    const auto result = onboarding::onboarding_primary_action(
        view_, [this] { return hooks_.turn_on_quick_unlock && hooks_.turn_on_quick_unlock(); });
    switch (result) {
        case onboarding::PrimaryResult::ChooseFile: {
            // With no file chooser the button does nothing and the step stays.
            if (!hooks_.choose_file) return;
            QPointer<OnboardingWindow> self(this);
            hooks_.choose_file(this, [self](std::optional<std::filesystem::path> path) {
                // The answer may come after the window has closed, and a cancelled choice brings
                // no path; both leave the step as it is.
                if (!self || !path) return;
                if (self->hooks_.hand_file_to_import_window) self->hooks_.hand_file_to_import_window(*path);
                // Checked a second time, because the hook just called runs outside code that may
                // have destroyed the window.
                if (self) self->next_step();
            });
            return;
        }
        case onboarding::PrimaryResult::Stay:
            // The action can change the record without moving, so the page is drawn again to show
            // it, for example with the notice for touch_id_failed.
            render();
            return;
        case onboarding::PrimaryResult::Moved:
            after_move(onboarding::StepMove::Moved);
            return;
        case onboarding::PrimaryResult::Finish:
            after_move(onboarding::StepMove::Finish);
            return;
    }
}

// Runs its work once, whether reached by the welcome link or past the last step. The flag is set
// before the signal goes out, so a slot that calls finish() again returns at once.
void OnboardingWindow::finish() {
    if (finished_) return;
    finished_ = true;
    delete watch_;
    watch_ = nullptr;
    emit onboarding_finished();
    if (hooks_.finished) hooks_.finished();
}

void OnboardingWindow::refresh_paired() {
    if (!hooks_.paired_clients) return;
    auto kinds = onboarding::paired_browser_kinds(hooks_.paired_clients());
    // Without this comparison the timer would rebuild the page every 2 seconds, replacing buttons
    // the user may be pressing.
    if (kinds == view_.paired) return;
    view_.paired = std::move(kinds);
    if (page_ != nullptr && view_.current == OnboardingStep::BrowserExtension) render();
}

// The list can arrive at any step. It is kept in the record for later, and only the step that
// shows it is redrawn.
void OnboardingWindow::set_browsers(std::vector<onboarding::BrowserEntry> browsers) {
    view_.browsers = std::move(browsers);
    if (view_.current == OnboardingStep::BrowserExtension) render();
}

// Both Return in the box and the panel's button end here. The record's state for this page decides
// whether anything is sent; missing hooks count as an empty own address and no spare key.
void OnboardingWindow::submit_invite(InvitePage page) {
    auto& machine = view_.invites[std::size_t(page)];
    const auto own = hooks_.own_email ? hooks_.own_email() : std::string();
    const bool has_key = hooks_.has_spare_key && hooks_.has_spare_key(page);
    const auto submit = onboarding::submit_keeper_invite(
        machine, fields_[std::size_t(page)]->text().toStdString(), own, has_key);
    // Drawn before the invitation starts, so the new state is on screen while the outcome is
    // awaited, and also when nothing is to be sent.
    if (submit.changed) render();
    if (!submit.send_to || !hooks_.start_invitation) return;
    // The outcome finds the window through a weak handle; the invitation completes either way.
    QPointer<OnboardingWindow> self(this);
    hooks_.start_invitation(page, *submit.send_to, [self, page](onboarding::InviteOutcome outcome) {
        if (!self) return;
        // The outcome goes to the page it was started for, even if the user has moved on to
        // another step since.
        onboarding::apply_keeper_invite_result(self->view_.invites[std::size_t(page)], outcome);
        self->render();
    });
}

void OnboardingWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(controls::look()(Ink::Background));
    // Only a frameless window draws its own round corners; with a system frame the radius is 0 and
    // the fill reaches the edges.
    const double radius = (windowFlags() & Qt::FramelessWindowHint) ? 24 : 0;
    p.drawRoundedRect(QRectF(rect()), radius, radius);
}

}  // namespace kestrava::onboarding_view
