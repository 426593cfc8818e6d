/*
 * Asks for the master password and reports one outcome to the caller. The typed password moves
 * from the field into a SecretString, is checked by a job handed to run_, and the result comes
 * back on the main thread, where finish_owner_check either yields an outcome, which is given
 * before the window closes, or leaves the window up for another try. The widgets are set from
 * state_ and the field by redraw(), which has to follow a change of either. Whichever way the
 * window goes, answered_ lets just the first answer through. OwnerPromptWindows keeps one current
 * window and withdraws the old one before it shows the next.
 */
#include "command_view/owner_prompt_window.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/look.hpp"
#include "controls/secret_input.hpp"
#include "i18n/translations.hpp"
#include "window/dialog/dialog_parts.hpp"
#include "window/window_frame.hpp"

namespace kestrava::command_view {
namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// "sign in to example.com with a passkey" reads as a sentence under the title.
QString sentence(const std::string& reason) {
    QString text = qs(reason);
    // The test guards text[0], which needs at least one character.
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text + ".";
}

}  // namespace

OwnerPromptWindow::OwnerPromptWindow(std::string reason, OwnerPasswordChecker check, OwnerJobRunner run,
                                     std::function<void(bridge::OwnerOutcome)> answer, QWidget* parent)
    : QWidget(parent, Qt::Window),
      state_(bridge::open_owner_prompt(std::move(reason))),
      check_(std::move(check)),
      run_(std::move(run)),
      answer_(std::move(answer)) {
    setObjectName("owner-prompt");
    // close() thus also deletes the window, so whoever may outlive it holds a QPointer: the job in
    // confirm() and OwnerPromptWindows::window_.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(qs(i18n::tr("extension.passkey.confirmAtComputer")));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, controls::look()(controls::Ink::Background));
    setPalette(palette);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(
        window::window_heading(qs(i18n::tr("extension.passkey.confirmAtComputer")),
                               sentence(state_.reason) + " " + qs(i18n::tr("ownerCheck.description")), this));
    password_ = new controls::SecretInput(this);
    password_->setObjectName("owner-password");
    password_->set_placeholder(qs(i18n::tr("export.masterPassword")));
    connect(password_, &controls::SecretInput::submitted, this, [this](bool) { confirm(); });
    // The confirm button is enabled only while the field holds something, so each edit has to pass
    // through redraw().
    connect(password_, &controls::SecretInput::changed, this, [this] { redraw(); });
    layout->addWidget(password_);
    error_ = new QLabel(this);
    error_->setObjectName("owner-error");
    QPalette error_palette = error_->palette();
    error_palette.setColor(QPalette::WindowText, controls::look()(controls::Ink::Error));
    error_->setPalette(error_palette);
    layout->addWidget(error_);
    auto* cancel =
        window::dialog_button("owner-cancel", qs(i18n::tr("ownerCheck.refuse")), 0, std::nullopt, this);
    confirm_ =
        window::dialog_button("owner-confirm", qs(i18n::tr("ownerCheck.allow")), 1, std::nullopt, this);
    connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });
    layout->addStretch(1);
    layout->addWidget(window::dialog_footer(cancel, confirm_, this));
    resize(420, 260);
    // Brings the widgets in line with the starting state: the empty error label is hidden and the
    // confirm button is off until something is typed.
    redraw();
}

void OwnerPromptWindow::confirm() {
    if (!start_owner_check(state_, password_->empty())) return;
    redraw();
    // A std::function has to be copyable, so the secret sits behind a shared_ptr: copies of the
    // job share the one secret. It must be read before the field is cleared on the next line.
    auto password = std::make_shared<vault::SecretString>(password_->secret().view());
    password_->clear();
    QPointer<OwnerPromptWindow> self(this);
    // The outer call runs here, on the main thread, where application state may be read; only the
    // job it returns runs elsewhere. With no checker, or no job from it, the result is Failed.
    OwnerPasswordCheckJob check = check_ ? check_() : nullptr;
    run_([self, check, password]() -> std::function<void()> {
        const auto result = check ? check(std::move(*password)) : bridge::OwnerPasswordCheck::Failed;
        password->clear();
        // The window may have been closed while the check ran, so the pointer is tested here, on
        // the main thread, before state_ is touched; the work above does not use the window.
        return [self, result] {
            if (!self) return;
            if (auto outcome = finish_owner_check(self->state_, result, i18n::tr("errors.wrongPassword"))) {
                // The order matters: closeEvent gives Cancelled, and if close() came first that
                // would be the answer that counts.
                self->give(*outcome);
                self->close();
                return;
            }
            // The redraw comes before setFocus because the field was disabled during the check,
            // and a disabled widget cannot take the focus.
            self->redraw();
            if (self->state_.shake) window::shake_window(self);
            self->password_->setFocus();
        };
    });
}

void OwnerPromptWindow::give(bridge::OwnerOutcome outcome) {
    if (answered_) return;
    answered_ = true;
    if (answer_) answer_(outcome);
}

// Marking the prompt as answered first makes the Cancelled from closeEvent fall away, so answer_
// is not called.
void OwnerPromptWindow::withdraw() {
    answered_ = true;
    close();
}

// Escape, the cancel button and the window's own close control all end here as Cancelled. After a
// finished check this give() does nothing, as the outcome has already been given.
void OwnerPromptWindow::closeEvent(QCloseEvent* event) {
    give(bridge::OwnerOutcome::Cancelled);
    event->accept();
}

void OwnerPromptWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OwnerPromptWindow::redraw() {
    error_->setText(state_.error ? qs(*state_.error) : QString());
    error_->setVisible(state_.error.has_value());
    confirm_->setText(qs(i18n::tr(state_.checking ? "common.confirming" : "ownerCheck.allow")));
    confirm_->setEnabled(!state_.checking && !password_->empty());
    password_->setEnabled(!state_.checking);
}

void OwnerPromptWindows::show(const std::string& reason, std::function<void(bridge::OwnerOutcome)> answer) {
    // The earlier prompt's callback is not called; its window closes silently and deletes itself.
    if (window_) window_->withdraw();
    window_ = new OwnerPromptWindow(reason, check_, run_, std::move(answer));
    window_->show();
    window_->raise();
    window_->activateWindow();
    window_->setFocus();
}

void OwnerPromptWindows::withdraw() {
    if (window_) window_->withdraw();
}

}  // namespace kestrava::command_view
