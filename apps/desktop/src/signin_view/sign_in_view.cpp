// The sign-in step's widgets and its request.
#include "signin_view/sign_in_view.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "controls/look.hpp"
#include "controls/secret_input.hpp"
#include "controls/wiped_text.hpp"
#include "i18n/translations.hpp"
#include "join/sign_in.hpp"
#include "signin_view/auth_tasks.hpp"

namespace kestrava::signin_view {

using signin::Input;

SignInView::SignInView(const AuthHooks& hooks, QWidget* parent) : StepView(hooks, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(logo(this));
    const auto heading = add_heading(column, this);
    heading.title->setText(qt(i18n::tr("account.signInTitle")));
    heading.description->setText(qt(i18n::tr("signIn.description")).toHtmlEscaped());

    email_ = line_input("email", qt(i18n::tr("signUp.emailPlaceholder")), this);
    auto* email_field =
        new AuthField(qt(i18n::tr("account.email")), new FieldFrame(email_, false, nullptr), this);
    column->addWidget(email_field);
    account_key_ = line_input("secret-key", QString::fromUtf8("C1-XXXXXX-XXXXX-\u2026"), this);
    controls::wipe_replaced_texts(*account_key_);
    key_field_ =
        new AuthField(qt(i18n::tr("account.secretKey")), new FieldFrame(account_key_, false, nullptr), this);
    column->addWidget(key_field_);
    password_ = masked_input("password", this);
    auto* password_field =
        new AuthField(qt(i18n::tr("setup.password")), new FieldFrame(password_, true, nullptr), this);
    auto* forgot = auth_link(qt(i18n::tr("signIn.forgot")), "forgot", this);
    auto* forgot_row = new QWidget(this);
    auto* forgot_layout = new QHBoxLayout(forgot_row);
    forgot_layout->setContentsMargins(0, 0, 0, 0);
    forgot_layout->addStretch(1);
    forgot->setParent(forgot_row);
    forgot_layout->addWidget(forgot);
    password_field->add_below(forgot_row);
    column->addWidget(password_field);
    error_ = error_line(this);
    column->addWidget(error_);

    submit_ = primary_button(this);
    column->addWidget(submit_);
    auto* row = new QWidget(this);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(4);
    auto* no_account = new QLabel(qt(i18n::tr("signIn.noAccount")), row);
    no_account->setFont(controls::ui_font(14, 400));
    no_account->setStyleSheet("color:" + controls::look()(controls::Ink::MutedForeground).name());
    auto* create = auth_link(qt(i18n::tr("account.create")), "sign-up", row);
    row_layout->addWidget(no_account);
    row_layout->addWidget(create);
    row_layout->addStretch(1);
    column->addWidget(row);
    form_rows_ = {email_field, key_field_, password_field, error_, submit_, row};

    kept_panel_ = new QWidget(this);
    kept_panel_->setObjectName("keptSignUp");
    auto* kept_column = new QVBoxLayout(kept_panel_);
    kept_column->setContentsMargins(0, 0, 0, 0);
    kept_column->setSpacing(12);
    kept_text_ = hint_line(kept_panel_);
    kept_text_->setObjectName("keptSignUpText");
    kept_text_->setTextFormat(Qt::PlainText);
    kept_text_->show();
    kept_column->addWidget(kept_text_);
    kept_codes_ = new QLabel(kept_panel_);
    kept_codes_->setObjectName("keptSignUpCodes");
    kept_codes_->setTextFormat(Qt::PlainText);
    kept_codes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    kept_codes_->setFont(controls::mono_font(13, 500));
    kept_codes_->setStyleSheet("color:" + controls::look()(controls::Ink::Foreground).name());
    kept_column->addWidget(kept_codes_);
    auto* give_up = primary_button(kept_panel_);
    give_up->setObjectName("giveUpKeptSignUp");
    give_up->setText(qt(i18n::tr("signIn.giveUpKeptSignUp")));
    kept_column->addWidget(give_up);
    auto* keep = auth_link(qt(i18n::tr("signIn.keepKeptSignUp")), "keepKeptSignUp", kept_panel_);
    kept_column->addWidget(keep, 0, Qt::AlignLeft);
    kept_panel_->hide();
    column->addWidget(kept_panel_);
    connect(give_up, &QPushButton::clicked, this, [this] { run(signin::give_up_kept_sign_up(form_)); });
    connect(keep, &QPushButton::clicked, this, [this] { run(signin::keep_kept_sign_up(form_)); });

    const auto confirm = [this] { run(signin::confirm_sign_in(form_)); };
    connect(submit_, &QPushButton::clicked, this, confirm);
    connect(email_, &QLineEdit::returnPressed, this, confirm);
    connect(account_key_, &QLineEdit::returnPressed, this, confirm);
    connect(password_, &controls::SecretInput::submitted, this, confirm);
    connect(email_, &QLineEdit::textEdited, this,
            [this](const QString& t) { run(signin::on_sign_in_text(form_, Input::Email, t.toStdString())); });
    connect(account_key_, &QLineEdit::textEdited, this, [this](const QString& t) {
        run(signin::on_sign_in_text(form_, Input::AccountKey, controls::utf8_secret(t).view()));
    });
    connect(password_, &controls::SecretInput::text_edited, this,
            [this] { run(signin::on_sign_in_text(form_, Input::Password, password_->secret().view())); });
    connect(forgot, &QPushButton::clicked, this, [this] { run(signin::sign_in_forgot(form_)); });
    connect(create, &QPushButton::clicked, this, [this] { run(signin::sign_in_show_sign_up()); });
    render();
}

// The typed account key is a secret kept in a plain field: its buffers are wiped as it goes.
SignInView::~SignInView() {
    controls::wipe_line_edit(*account_key_);
}

void SignInView::focus_first() {
    email_->setFocus(Qt::OtherFocusReason);
}

QWidget* SignInView::input_for(Input input) {
    switch (input) {
        case Input::Email:
            return email_;
        case Input::AccountKey:
            return account_key_;
        case Input::Password:
            return password_;
        default:
            return nullptr;
    }
}

void SignInView::run(signin::FormEffects effects) {
    carry_out(effects);
    if (effects.request == signin::Request::SignIn && effects.secret) {
        using Opened = account::CallResult<vault::db::OpenVault>;
        auto accounts = hooks_.accounts;
        auto key = std::make_shared<vault::AccountKey>(std::move(*effects.secret));
        auto password = std::make_shared<vault::SecretString>(form_.password);
        run_step<Opened>(
            this,
            [accounts, email = form_.email, key, password, give_up = form_.give_up_kept_sign_up] {
                return join::sign_in(*accounts, email, std::move(*password), *key, give_up);
            },
            [this](Opened r) {
                if (!r && r.error() == account::CallError::of_code(std::string(join::kKeptSignUpCode))) {
                    show_kept_sign_up();
                    return;
                }
                if (r && hooks_.reset_sync_status) hooks_.reset_sync_status(std::move(*r));
                run(signin::apply_sign_in_outcome(form_, r ? std::nullopt : std::optional(r.error())));
            });
    }
    render();
    if (effects.report != signin::Report::None) {
        emit reported(int(effects.report), qt(effects.report_email));
    }
}

void SignInView::show_kept_sign_up() {
    using Kept = account::CallResult<std::optional<join::KeptSignUp>>;
    run_step<Kept>(
        this, [accounts = hooks_.accounts]() -> Kept { return join::kept_sign_up(*accounts); },
        [this](Kept kept) {
            run(signin::show_kept_sign_up(form_, kept ? std::move(*kept) : std::nullopt));
            if (auto* give_up = kept_panel_->findChild<QPushButton*>("giveUpKeptSignUp"))
                give_up->setFocus(Qt::OtherFocusReason);
        });
}

void SignInView::render() {
    const bool asking = form_.kept_sign_up.has_value();
    for (QWidget* w : form_rows_) w->setVisible(!asking);
    if (asking) {
        error_->hide();
        const auto& kept = *form_.kept_sign_up;
        kept_text_->setText(qt(i18n::tr("signIn.keptSignUp", {{"email", kept.email}})));
        QString codes;
        if (!kept.account_key.empty()) {
            codes = qt(i18n::tr("account.secretKey")) + "\n" + qt(kept.account_key.view()) + "\n\n" +
                    qt(i18n::tr("accountSettings.recoveryCode")) + "\n" + qt(kept.recovery_code.view());
        } else {
            codes = qt(i18n::tr("signIn.keptSignUpSealed"));
        }
        kept_codes_->setText(codes);
    } else {
        kept_codes_->clear();
    }
    kept_panel_->setVisible(asking);

    key_field_->set_error(form_.account_key_invalid);
    key_field_->set_note(
        form_.account_key_invalid ? i18n::tr("errors.invalidSecretKey") : i18n::tr("account.secretKeyHint"),
        form_.account_key_invalid);
    if (!asking) show_line(error_, form_.error);
    set_primary(submit_, i18n::tr(form_.busy ? "account.signingIn" : "account.signIn"),
                signin::can_submit_sign_in(form_));
}

}  // namespace kestrava::signin_view
