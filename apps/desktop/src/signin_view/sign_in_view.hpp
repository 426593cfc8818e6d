// The sign-in step: e-mail, account key and master password; draws its form and signs in.
#pragma once

#include <QPushButton>

#include "signin/sign_in_form.hpp"
#include "signin_view/form_pieces.hpp"
#include "signin_view/step_view.hpp"

namespace kestrava::signin_view {

class SignInView : public StepView {
    Q_OBJECT
  public:
    SignInView(const AuthHooks& hooks, QWidget* parent = nullptr);
    ~SignInView() override;
    void focus_first() override;
    [[nodiscard]] const signin::SignInForm& form() const { return form_; }
    void render();

  protected:
    QWidget* input_for(signin::Input input) override;

  private:
    void run(signin::FormEffects effects);

    signin::SignInForm form_;
    QLineEdit* email_;
    QLineEdit* account_key_;
    controls::SecretInput* password_;
    AuthField* key_field_;
    QLabel* error_;
    QPushButton* submit_;
};

}  // namespace kestrava::signin_view
