// The recovery step: e-mail, codes, the wait with its countdown, the new master password;
// draws its form, runs its requests and its once-a-second wait timer.
#pragma once

#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "signin/recover_form.hpp"
#include "signin_view/form_pieces.hpp"
#include "signin_view/step_view.hpp"

namespace kestrava::signin_view {

class RecoverView : public StepView {
    Q_OBJECT
  public:
    // `email`: the chosen e-mail; `email_given` disables its input. `recovery`: the stored one.
    RecoverView(const AuthHooks& hooks, std::string email, bool email_given,
                std::optional<join::StoredRecovery> recovery, QWidget* parent = nullptr);
    void focus_first() override;
    [[nodiscard]] const signin::RecoverForm& form() const { return form_; }
    void render();
    // One tick of the wait timer (tests step it by hand).
    void tick();

  protected:
    QWidget* input_for(signin::Input input) override;

  private:
    void run(signin::FormEffects effects);
    void start(signin::Request request, std::optional<vault::Key16> secret);
    [[nodiscard]] std::filesystem::path vault_path() const;

    signin::RecoverForm form_;
    QTimer wait_timer_;
    QWidget* pages_[4]{};
    QLineEdit* email_;
    controls::CodeField* code_;
    QLineEdit* recovery_code_;
    controls::SecretInput* password_;
    controls::SecretInput* confirmation_;
    AuthField* email_field_;
    AuthField* recovery_field_;
    AuthField* password_field_;
    AuthField* confirmation_field_;
    StrengthGauge* gauge_;
    QLabel* code_note_;
    QLabel* form_error_;
    QLabel* ready_text_;
    QLabel* time_left_;
    ProgressBar* bar_;
    StepHeader header_;
    Heading heading_;
    QPushButton* submit_;
};

}  // namespace kestrava::signin_view
