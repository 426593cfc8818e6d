// What the three step views share: the report signal to the window, the carrying out of a
// form's effects on the inputs, and the hooks.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "signin/form_effects.hpp"
#include "signin_view/auth_hooks.hpp"
#include "signin_view/form_pieces.hpp"

namespace kestrava::controls {
class CodeField;
class SecretInput;
}  // namespace kestrava::controls

namespace kestrava::signin_view {

// The width a step gets inside the card.
inline constexpr int kStepWidth = 380 - 2 * 28;

class StepView : public QWidget {
    Q_OBJECT
  public:
    StepView(const AuthHooks& hooks, QWidget* parent);
    // The input that takes the keyboard focus first.
    virtual void focus_first() = 0;
    // As tall as the wrapped texts need at the card's width.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  signals:
    void reported(int report, const QString& email);

  protected:
    // Focus, selection and emptied inputs; the request and the report are each view's own.
    void carry_out(const signin::FormEffects& effects);
    [[nodiscard]] virtual QWidget* input_for(signin::Input input) = 0;
    void empty_code(controls::CodeField* code);
    [[nodiscard]] bool english() const { return hooks_.english ? hooks_.english() : true; }
    [[nodiscard]] signin::Instant now() const { return hooks_.clock.now(); }

    AuthHooks hooks_;
    bool applying_ = false;  // inputs changed by the view itself report nothing
};

// A line input of the forms with its placeholder and element id.
[[nodiscard]] QLineEdit* line_input(const char* id, const QString& placeholder, QWidget* parent);
[[nodiscard]] controls::SecretInput* masked_input(const char* id, QWidget* parent);
inline constexpr const char* kPasswordPlaceholder =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// The new master password with its gauge and its repetition, on a page of their own.
struct PasswordPair {
    Page page;
    controls::SecretInput* password;
    controls::SecretInput* confirmation;
    StrengthGauge* gauge;
    AuthField* password_field;
    AuthField* confirmation_field;
};
[[nodiscard]] PasswordPair add_password_pair(QVBoxLayout* column, QWidget* parent, const char* password_label,
                                             const char* confirmation_label);

// Calls `blurred` when `input` loses the focus.
void on_focus_out(QWidget* input, std::function<void()> blurred);

// The acknowledgement box: a 20 px box and its wrapping label; a click anywhere toggles it, and
// so does Space while it has the focus. A check box to screen readers, named by its label.
class AckBox : public QAbstractButton {
    Q_OBJECT
  public:
    AckBox(const QString& label, QWidget* parent = nullptr);
    void set_checked(bool checked) { setChecked(checked); }
    [[nodiscard]] bool checked() const { return isChecked(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* label_;
};

}  // namespace kestrava::signin_view
