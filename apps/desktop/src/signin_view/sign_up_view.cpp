// The sign-up step's widgets and requests.
#include "signin_view/sign_up_view.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "controls/code_field.hpp"
#include "controls/look.hpp"
#include "controls/secret_input.hpp"
#include "i18n/translations.hpp"
#include "join/create_account.hpp"
#include "signin/requests.hpp"
#include "signin/strength_meter.hpp"
#include "signin_view/auth_tasks.hpp"
#include "window/dialog/dialog_parts.hpp"

namespace kestrava::signin_view {

using signin::Input;
using signin::Request;

namespace {

// "Text" followed by a link, 0.25 rem apart.
QWidget* link_row(const QString& text, QPushButton* link, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* label = new QLabel(text, row);
    label->setFont(controls::ui_font(14, 400));
    label->setStyleSheet("color:" + controls::look()(controls::Ink::MutedForeground).name());
    link->setParent(row);
    layout->addWidget(label);
    layout->addWidget(link);
    layout->addStretch(1);
    return row;
}

}  // namespace

SignUpView::SignUpView(const AuthHooks& hooks, QWidget* parent) : StepView(hooks, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    logo_ = logo(this);
    column->addWidget(logo_);
    header_ = add_step_header(column, this);
    header_.back->setText(qt(i18n::tr("account.back")));
    heading_ = add_heading(column, this);

    email_ = line_input("email", qt(i18n::tr("signUp.emailPlaceholder")), this);
    email_field_ = new AuthField(qt(i18n::tr("account.email")), new FieldFrame(email_, false, nullptr), this);
    column->addWidget(email_field_);
    pages_[0] = email_field_;

    const auto code_box = add_page(column, this, 12);
    QWidget* code_page = code_box.widget;
    QVBoxLayout* code_column = code_box.column;
    code_ = new controls::CodeField(6, code_page);
    code_->setAccessibleName(qt(i18n::tr("account.code")));
    code_column->addWidget(code_);
    code_error_ = error_line(code_page);
    code_resent_ = hint_line(code_page);
    code_resent_->setText(qt(i18n::tr("account.codeResent")));
    auto* resend = auth_link(qt(i18n::tr("account.resendCode")), "resend", this);
    resend_row_ = link_row(qt(i18n::tr("signUp.codeMissing")), resend, code_page);
    code_column->addWidget(code_error_);
    code_column->addWidget(code_resent_);
    code_column->addWidget(resend_row_);
    pages_[1] = code_page;

    const auto passwords = add_password_pair(column, this, "setup.password", "setup.confirm");
    password_ = passwords.password;
    confirmation_ = passwords.confirmation;
    gauge_ = passwords.gauge;
    password_field_ = passwords.password_field;
    confirmation_field_ = passwords.confirmation_field;
    ack_ = new AckBox(qt(i18n::tr("account.noRecovery")), passwords.page.widget);
    passwords.page.column->addWidget(ack_);
    pages_[2] = passwords.page.widget;

    form_error_ = error_line(this);
    column->addWidget(form_error_);
    submit_ = primary_button(this);
    column->addWidget(submit_);
    auto* sign_in = auth_link(qt(i18n::tr("account.signIn")), "sign-in", this);
    sign_in_row_ = link_row(qt(i18n::tr("signUp.haveAccount")), sign_in, this);
    column->addWidget(sign_in_row_);

    // Return on the acknowledgement (or anywhere else the form has no use for it) presses the
    // step's button.
    window::make_default_button(submit_);
    window::press_default_on_return(this);
    const auto submit = [this] { run(signin::submit_sign_up_step(form_)); };
    connect(submit_, &QPushButton::clicked, this, submit);
    connect(email_, &QLineEdit::returnPressed, this, submit);
    connect(password_, &controls::SecretInput::submitted, this, submit);
    connect(confirmation_, &controls::SecretInput::submitted, this, submit);
    connect(email_, &QLineEdit::textEdited, this,
            [this](const QString& t) { run(signin::on_sign_up_text(form_, Input::Email, t.toStdString())); });
    connect(password_, &controls::SecretInput::text_edited, this,
            [this] { run(signin::on_sign_up_text(form_, Input::Password, password_->secret().view())); });
    connect(confirmation_, &controls::SecretInput::text_edited, this, [this] {
        run(signin::on_sign_up_text(form_, Input::Confirmation, confirmation_->secret().view()));
    });
    on_focus_out(password_, [this] { run(signin::on_sign_up_blur(form_, Input::Password)); });
    connect(code_, &controls::CodeField::changed, this, [this] {
        if (!applying_) run(signin::on_sign_up_code(form_, code_->state().value));
    });
    connect(code_, &controls::CodeField::completed, this, [this] {
        if (!applying_) run(signin::on_sign_up_submit(form_));
    });
    connect(ack_, &QAbstractButton::clicked, this,
            [this](bool on) { run(signin::set_acknowledged(form_, on)); });
    connect(back_button(), &QPushButton::clicked, this, [this] { run(signin::sign_up_back(form_)); });
    connect(resend, &QPushButton::clicked, this, [this] { run(signin::resend_sign_up_code(form_)); });
    connect(sign_in, &QPushButton::clicked, this,
            [this] { emit reported(int(signin::Report::ShowSignIn), {}); });
    render();
}

QPushButton* SignUpView::back_button() {
    return header_.back;
}

void SignUpView::focus_first() {
    email_->setFocus(Qt::OtherFocusReason);
}

QWidget* SignUpView::input_for(Input input) {
    switch (input) {
        case Input::Email:
            return email_;
        case Input::Code:
            return code_;
        case Input::Password:
            return password_;
        case Input::Confirmation:
            return confirmation_;
        default:
            return nullptr;
    }
}

void SignUpView::run(const signin::FormEffects& effects) {
    carry_out(effects);
    if (effects.request != Request::None) start(effects.request);
    render();
    if (effects.report != signin::Report::None) emit reported(int(effects.report), {});
}

void SignUpView::start(Request request) {
    auto accounts = hooks_.accounts;
    const std::string email = form_.email;
    const bool in_english = english();
    using Void = account::CallResult<void>;
    switch (request) {
        case Request::SendSignUpCode:
        case Request::ResendSignUpCode: {
            const bool resend = request == Request::ResendSignUpCode;
            run_step<Void>(
                this,
                [accounts, email, in_english] {
                    return signin::request_email_code(*accounts, email, in_english);
                },
                [this, resend](Void r) {
                    run(resend ? signin::apply_resend_outcome(form_, failure_of(r))
                               : signin::apply_code_sent(form_, failure_of(r)));
                });
            break;
        }
        case Request::CheckSignUpCode: {
            const std::string code = form_.code;
            run_step<Void>(
                this, [accounts, email, code] { return join::check_email_code(*accounts, email, code); },
                [this](Void r) { run(signin::apply_code_verified(form_, failure_of(r))); });
            break;
        }
        case Request::CreateAccount: {
            using Opened = account::CallResult<vault::db::OpenVault>;
            const std::string code = form_.code;
            auto password = std::make_shared<vault::SecretString>(form_.password);
            run_step<Opened>(
                this,
                [accounts, email, code, password, in_english] {
                    return join::create_account(*accounts, std::move(*password), email, code, in_english);
                },
                [this](Opened r) {
                    if (r && hooks_.reset_sync_status) hooks_.reset_sync_status(std::move(*r));
                    run(signin::apply_sign_up_outcome(form_, r ? std::nullopt : std::optional(r.error())));
                });
            break;
        }
        default:
            break;
    }
}

void SignUpView::render() {
    const auto step = form_.step > 2 ? 2 : form_.step;
    for (int i = 0; i < 3; ++i) pages_[i]->setVisible(i == step);
    logo_->setVisible(step == 0);
    sign_in_row_->setVisible(step == 0);
    header_.row->setVisible(step != 0);
    header_.counter->setText(
        qt(i18n::tr("signUp.step", {{"current", std::to_string(step + 1)}, {"total", "3"}})));

    switch (step) {
        case 0:
            heading_.title->setText(qt(i18n::tr("account.createTitle")));
            heading_.description->setText(qt(i18n::tr("signUp.emailDescription")).toHtmlEscaped());
            email_field_->set_error(form_.error.has_value());
            email_field_->set_note(form_.error, true);
            show_line(form_error_, std::nullopt);
            break;
        case 1: {
            heading_.title->setText(qt(i18n::tr("signUp.codeTitle")));
            // The typed e-mail is emphasised where it first occurs in the sentence.
            const std::string sentence = i18n::tr("signUp.codeDescription", {{"email", form_.email}});
            const auto at = form_.email.empty() ? std::string::npos : sentence.find(form_.email);
            QString html = qt(sentence).toHtmlEscaped();
            if (at != std::string::npos) {
                html = qt(sentence.substr(0, at)).toHtmlEscaped() + "<span style=\"font-weight:600\">" +
                       qt(form_.email).toHtmlEscaped() + "</span>" +
                       qt(sentence.substr(at + form_.email.size())).toHtmlEscaped();
            }
            heading_.description->setText(html);
            code_->set_invalid(form_.code_wrong);
            show_line(code_error_, form_.error);
            code_resent_->setVisible(!form_.error && form_.code_resent);
            resend_row_->setVisible(!form_.error && !form_.code_resent);
            show_line(form_error_, std::nullopt);
            break;
        }
        default: {
            heading_.title->setText(qt(i18n::tr("signUp.passwordTitle")));
            heading_.description->setText(qt(i18n::tr("signUp.passwordDescription")).toHtmlEscaped());
            const std::string min = std::to_string(account::kMinPasswordLength);
            const auto meter = signin::password_strength_meter(
                form_.password.view(), signin::sign_up_insists(form_),
                i18n::tr("signUp.passwordHint", {{"min", min}}), i18n::tr("masterPassword.staysOnDevices"));
            gauge_->set_level(meter.bar_level);
            password_field_->set_error(meter.note_is_error);
            password_field_->set_note(meter.note, meter.note_is_error);
            const bool mismatch = signin::sign_up_mismatch(form_);
            confirmation_field_->set_error(mismatch);
            confirmation_field_->set_note(mismatch ? std::optional(i18n::tr("setup.mismatch")) : std::nullopt,
                                          true);
            ack_->set_checked(form_.acknowledged);
            show_line(form_error_, form_.error);
            break;
        }
    }
    static constexpr const char* kIdle[] = {"account.sendCode", "signUp.continue", "account.create"};
    static constexpr const char* kBusy[] = {"account.sendingCode", "signUp.checkingCode", "account.creating"};
    set_primary(submit_, i18n::tr(form_.busy ? kBusy[step] : kIdle[step]), signin::sign_up_ready(form_));
}

}  // namespace kestrava::signin_view
