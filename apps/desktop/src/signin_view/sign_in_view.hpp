// The sign-in step: e-mail, account key and master password; draws its form and signs in.
#pragma once

#include <QPushButton>
#include <vector>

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
    // Reads the kept sign-up the sign-in stopped at and asks the person to choose.
    void show_kept_sign_up();

    signin::SignInForm form_;
    QLineEdit* email_;
    QLineEdit* account_key_;
    controls::SecretInput* password_;
    AuthField* key_field_;
    QLabel* error_;
    QPushButton* submit_;
    // The form's inputs and buttons, hidden while the kept sign-up is shown in their place.
    std::vector<QWidget*> form_rows_;
    QWidget* kept_panel_;
    QLabel* kept_text_;
    QLabel* kept_codes_;
};

}  // namespace kestrava::signin_view
