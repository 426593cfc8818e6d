// The step views' shared carrying-out of effects, their inputs and the acknowledgement box.
#include "signin_view/step_view.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>

#include "controls/code_field.hpp"
#include "controls/look.hpp"
#include "controls/secret_input.hpp"
#include "i18n/translations.hpp"

namespace kestrava::signin_view {

StepView::StepView(const AuthHooks& hooks, QWidget* parent) : QWidget(parent), hooks_(hooks) {}

QSize StepView::sizeHint() const {
    if (layout() == nullptr || !layout()->hasHeightForWidth()) return QWidget::sizeHint();
    return {kStepWidth, layout()->totalHeightForWidth(kStepWidth)};
}

void StepView::empty_code(controls::CodeField* code) {
    applying_ = true;
    code->insert_text("", controls::CodeRange{0, code->state().value.size()});
    applying_ = false;
}

void StepView::carry_out(const signin::FormEffects& effects) {
    if (effects.empty_code) {
        if (auto* code = qobject_cast<controls::CodeField*>(input_for(signin::Input::Code))) empty_code(code);
    }
    if (effects.empty_recovery_code) {
        if (auto* line = qobject_cast<QLineEdit*>(input_for(signin::Input::RecoveryCode))) {
            applying_ = true;
            line->clear();
            applying_ = false;
        }
    }
    if (effects.focus) {
        if (QWidget* target = input_for(*effects.focus)) {
            target->setFocus(Qt::OtherFocusReason);
            if (effects.select_all) {
                if (auto* line = qobject_cast<QLineEdit*>(target)) line->selectAll();
                if (auto* secret = qobject_cast<controls::SecretInput*>(target)) secret->select_all();
            }
        }
    }
}

QLineEdit* line_input(const char* id, const QString& placeholder, QWidget* parent) {
    auto* line = new QLineEdit(parent);
    line->setObjectName(id);
    line->setPlaceholderText(placeholder);
    return line;
}

controls::SecretInput* masked_input(const char* id, QWidget* parent) {
    auto* input = controls::new_masked_input(parent);
    input->setObjectName(id);
    input->set_placeholder(QString::fromUtf8(kPasswordPlaceholder));
    return input;
}

PasswordPair add_password_pair(QVBoxLayout* column, QWidget* parent, const char* password_label,
                               const char* confirmation_label) {
    PasswordPair pair{add_page(column, parent, 14), nullptr, nullptr, new StrengthGauge, nullptr, nullptr};
    pair.password = masked_input("password", pair.page.widget);
    pair.confirmation = masked_input("confirmation", pair.page.widget);
    pair.password_field = new AuthField(qt(i18n::tr(password_label)),
                                        new FieldFrame(pair.password, true, pair.gauge), pair.page.widget);
    pair.confirmation_field = new AuthField(
        qt(i18n::tr(confirmation_label)), new FieldFrame(pair.confirmation, true, nullptr), pair.page.widget);
    pair.page.column->addWidget(pair.password_field);
    pair.page.column->addWidget(pair.confirmation_field);
    return pair;
}

namespace {

class FocusOutFilter : public QObject {
  public:
    FocusOutFilter(QObject* parent, std::function<void()> blurred)
        : QObject(parent), blurred_(std::move(blurred)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) blurred_();
        return false;
    }

  private:
    std::function<void()> blurred_;
};

}  // namespace

void on_focus_out(QWidget* input, std::function<void()> blurred) {
    input->installEventFilter(new FocusOutFilter(input, std::move(blurred)));
}

AckBox::AckBox(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setObjectName("acknowledge");
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    // As tall as its wrapped label, as a plain widget with this layout would be.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    setText(label);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(30, 0, 0, 0);
    label_ = new QLabel(label, this);
    label_->setWordWrap(true);
    label_->setFont(controls::ui_font(14, 400));
    label_->setStyleSheet("color:" + controls::look()(controls::Ink::Foreground).name());
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label_);
}

void AckBox::paintEvent(QPaintEvent*) {
    using controls::Ink;
    const auto& look = controls::look();
    const bool on = isChecked();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0.75, 0.75, 18.5, 18.5);
    // While focused, the box's edge is the focus ring.
    const QPen edge =
        hasFocus() ? QPen(look(Ink::Ring), 2) : QPen(on ? look(Ink::Key) : look(Ink::Border), 1.5);
    p.setPen(edge);
    p.setBrush(on ? look(Ink::Key) : look(Ink::Background));
    p.drawRoundedRect(box, 6, 6);
    if (on)
        p.drawPixmap(
            3, 3,
            controls::tinted_icon("icons/check.svg", 14, look(Ink::KeyForeground), devicePixelRatioF()));
}

}  // namespace kestrava::signin_view
