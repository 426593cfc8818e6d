// The sign-up step: e-mail, mailed code, master password; draws its form and runs its requests.
#pragma once

#include <QPushButton>

#include "signin/sign_up_form.hpp"
#include "signin_view/form_pieces.hpp"
#include "signin_view/step_view.hpp"

namespace kestrava::signin_view {

class SignUpView : public StepView {
    Q_OBJECT
  public:
    SignUpView(const AuthHooks& hooks, QWidget* parent = nullptr);
    void focus_first() override;
    [[nodiscard]] const signin::SignUpForm& form() const { return form_; }
    void render();

  protected:
    QWidget* input_for(signin::Input input) override;

  private:
    void run(const signin::FormEffects& effects);
    void start(signin::Request request);
    QPushButton* back_button();

    signin::SignUpForm form_;
    QWidget* pages_[3]{};
    QLineEdit* email_;
    controls::CodeField* code_;
    controls::SecretInput* password_;
    controls::SecretInput* confirmation_;
    AuthField* email_field_;
    AuthField* password_field_;
    AuthField* confirmation_field_;
    StrengthGauge* gauge_;
    AckBox* ack_;
    StepHeader header_;
    Heading heading_;
    QLabel* code_error_;
    QLabel* code_resent_;
    QWidget* resend_row_;
    QLabel* form_error_;
    QWidget* sign_in_row_;
    QWidget* logo_;
    QPushButton* submit_;
};

}  // namespace kestrava::signin_view
