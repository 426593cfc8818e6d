// The sign-in window: a borderless rounded panel with the step's illustration and greeting on
// the left and the step's card on the right; it hosts one step at a time and hands over to
// the main or the onboarding window. Main thread.
#pragma once

#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>

#include "signin/auth_rules.hpp"
#include "signin_view/auth_hooks.hpp"

namespace kestrava::globals {
class Globals;
}

namespace kestrava::signin_view {

class StepView;

class AuthWindow : public QWidget {
    Q_OBJECT
  public:
    AuthWindow(AuthHooks hooks, signin::AuthStep step, QWidget* parent = nullptr);

    [[nodiscard]] signin::AuthStep step() const { return step_; }
    [[nodiscard]] StepView* step_view() const { return view_; }
    // Replaces the step with a new one built from scratch; `email` reaches only the recovery.
    void switch_auth_step(signin::AuthStep step, std::optional<std::string> email = std::nullopt);
    // Finishes a sign-up or a recovery kept from an earlier run (its answer lost, the program
    // stopped): the step waits behind "Finishing…" and the window hands over as after the step
    // itself; when there is nothing to finish the step shows again. When it fails and the join
    // is still kept, the step shows under a notice of why, with "Try again" (held back, and
    // then tried by itself, while the service asked for a wait).
    void finish_kept_join();
    [[nodiscard]] bool finishing() const { return finishing_ != nullptr && !finishing_->isHidden(); }

  signals:
    // The main window is to take over.
    void auth_finished();
    // A new account exists; the onboarding window is to take over.
    void account_created();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void build_auth_view(signin::AuthStep step, std::optional<std::string> email);
    void on_report(int report, const QString& email);
    void show_waiting(const signin::FinishingNotice& notice);

    AuthHooks hooks_;
    signin::AuthStep step_ = signin::AuthStep::SignUp;
    StepView* view_ = nullptr;
    QWidget* art_ = nullptr;
    QWidget* card_ = nullptr;
    QWidget* finishing_ = nullptr;
    QWidget* waiting_ = nullptr;  // the notice over the step while a kept join waits
    QTimer* retry_ = nullptr;
};

// Whether the window still carries a system title bar (no frameless flag).
[[nodiscard]] bool window_has_title_bar(const QWidget* window);

// The hooks of the running application: its account state, session, windows and language.
[[nodiscard]] AuthHooks application_auth_hooks(globals::Globals& globals);
// Opens a sign-in window on `step`, sized and centred on the primary screen, and returns it.
AuthWindow* open_auth_window(signin::AuthStep step, globals::Globals& globals);
AuthWindow* open_auth_window(signin::AuthStep step, AuthHooks hooks);

}  // namespace kestrava::signin_view
