// The recovery step's widgets, requests and wait timer.
#include "signin_view/recover_view.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "account/sync_pass.hpp"
#include "controls/accessibility.hpp"
#include "controls/code_field.hpp"
#include "controls/look.hpp"
#include "controls/secret_input.hpp"
#include "i18n/translations.hpp"
#include "join/complete_recovery.hpp"
#include "join/start_recovery.hpp"
#include "signin/auth_rules.hpp"
#include "signin/requests.hpp"
#include "signin/strength_meter.hpp"
#include "signin_view/auth_tasks.hpp"

namespace kestrava::signin_view {

using controls::Ink;
using signin::ErrorPlace;
using signin::Input;
using signin::Request;

namespace {

// Leads the user through account recovery in four steps: 0 for the e-mail, 1 for the two codes, 2
// for the wait and 3 for the new password. Each signal from a widget goes with form_ to a signin
// function, which returns effects describing what should follow. run() carries these out, starts
// the wait timer or a request when asked, and redraws from form_. start() hands a request to
// run_step(), and the handler of its result comes back through run(), so typing and results take
// the same path. While waiting, tick() does the same work in a smaller form.
QLabel* styled(const QString& text, QFont font, Ink ink, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setStyleSheet("color:" + controls::look()(ink).name());
    return label;
}

// The form holds one error at a time, tagged with its place. render() asks for each place in turn,
// and those that do not match get null, which clears their line.
std::optional<std::string> error_at(const signin::RecoverForm& form, ErrorPlace place) {
    if (form.error && form.error->place == place) return form.error->text;
    return std::nullopt;
}

}  // namespace

RecoverView::RecoverView(const AuthHooks& hooks, std::string email, bool email_given,
                         std::optional<join::StoredRecovery> recovery, QWidget* parent)
    : StepView(hooks, parent) {
    // The parameter is emptied by the move; the code below has to read form_.email instead.
    form_.email = std::move(email);
    form_.email_given = email_given;
    form_.recovery = std::move(recovery);
    // StrongFocus lets the view itself take the focus by Tab or click; input_for() returns it for
    // Input::View.
    setFocusPolicy(Qt::StrongFocus);
    // It holds the focus between its steps; a screen reader names it by the whole task.
    controls::set_accessible_role(this, QAccessible::Form);
    setAccessibleName(qt(i18n::tr("recovery.title")));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    header_ = add_step_header(column, this);
    header_.back->setText(qt(i18n::tr("account.back")));
    heading_ = add_heading(column, this);

    email_ = line_input("email", qt(i18n::tr("signUp.emailPlaceholder")), this);
    email_->setText(qt(form_.email));
    auto* email_frame = new FieldFrame(email_, false, nullptr);
    email_frame->set_disabled(email_given);
    email_field_ = new AuthField(qt(i18n::tr("account.email")), email_frame, this);
    column->addWidget(email_field_);
    // The index in pages_ is the step number, not the order in the column: the wait page is built
    // last but is number 2. render() shows the page whose index is the drawn step.
    pages_[0] = email_field_;

    const auto code_page = add_page(column, this, 12);
    code_ = new controls::CodeField(6, code_page.widget);
    code_->setAccessibleName(qt(i18n::tr("account.code")));
    code_page.column->addWidget(code_);
    code_note_ = hint_line(code_page.widget);
    code_page.column->addWidget(code_note_);
    pages_[1] = code_page.widget;

    recovery_code_ = line_input("recovery-code", QString::fromUtf8("R1-XXXXXX-XXXXX-\u2026"), this);
    recovery_field_ = new AuthField(qt(i18n::tr("recovery.recoveryCode")),
                                    new FieldFrame(recovery_code_, false, nullptr), this);
    // Steps 1 and 3 share this field, so it belongs to no page and render() shows it apart. Its
    // place in the column puts it below the mailed code in step 1 and above the passwords in step
    // 3.
    column->addWidget(recovery_field_);

    const auto passwords =
        add_password_pair(column, this, "accountSettings.newPassword", "recovery.confirmPassword");
    password_ = passwords.password;
    confirmation_ = passwords.confirmation;
    gauge_ = passwords.gauge;
    password_field_ = passwords.password_field;
    confirmation_field_ = passwords.confirmation_field;
    pages_[3] = passwords.page.widget;

    const auto wait = add_page(column, this, 12);
    QWidget* wait_page = wait.widget;
    QVBoxLayout* wait_column = wait.column;
    // The wait card: palette entry 0, a 1.5 px border in the track colour, 1 rem corners.
    auto* card = new RoundedPanel(controls::look()(Ink::Card), StrengthGauge::track_color(), 16, wait_page);
    auto* card_column = new QVBoxLayout(card);
    card_column->setContentsMargins(18, 18, 18, 18);
    card_column->setSpacing(14);
    auto* top_row = new QHBoxLayout;
    auto* remaining = styled(qt(i18n::tr("recovery.remaining")).toUpper(), controls::ui_font(12, 500),
                             Ink::MutedForeground, card);
    remaining->setWordWrap(false);
    ready_text_ = styled({}, controls::ui_font(12, 400), Ink::MutedForeground, card);
    ready_text_->setWordWrap(false);
    ready_text_->setAlignment(Qt::AlignRight);
    top_row->addWidget(remaining);
    top_row->addStretch(1);
    top_row->addWidget(ready_text_);
    card_column->addLayout(top_row);
    time_left_ = styled({}, controls::mono_font(36, 600), Ink::Foreground, card);
    card_column->addWidget(time_left_);
    bar_ = new ProgressBar(card);
    bar_->setAccessibleName(qt(i18n::tr("recovery.remaining")));
    card_column->addWidget(bar_);
    wait_column->addWidget(card);
    auto* notice_row = new QHBoxLayout;
    auto* shield = new QLabel(wait_page);
    shield->setPixmap(
        controls::tinted_icon("icons/shield-check.svg", 18, kit_color("success.background"), 2));
    shield->setFixedSize(18, 18);
    notice_row->addWidget(shield, 0, Qt::AlignTop);
    notice_row->addWidget(
        styled(qt(i18n::tr("recovery.notice")), controls::ui_font(14, 400), Ink::SubtleForeground, wait_page),
        1);
    wait_column->addLayout(notice_row);
    auto* give_up = auth_link(qt(i18n::tr("recovery.giveUpRecovery")), "give-up", wait_page);
    // Replaces the 14 px font from auth_link(); the link's style sheet sets no font, so this one
    // holds.
    give_up->setFont(controls::ui_font(16, 500));
    wait_column->addWidget(give_up);
    pages_[2] = wait_page;

    form_error_ = error_line(this);
    column->addWidget(form_error_);
    submit_ = primary_button(this);
    column->addWidget(submit_);

    // The button and Return in the fields share this path. Which step is being submitted is read
    // from form_, not from the sender.
    const auto submit = [this] { run(signin::submit_recover_step(form_)); };
    connect(submit_, &QPushButton::clicked, this, submit);
    connect(email_, &QLineEdit::returnPressed, this, submit);
    connect(recovery_code_, &QLineEdit::returnPressed, this, submit);
    connect(password_, &controls::SecretInput::submitted, this, submit);
    connect(confirmation_, &controls::SecretInput::submitted, this, submit);
    // textEdited fires for the user's edits and not for setText(), so text put in by the program
    // does not come back here as typing.
    connect(email_, &QLineEdit::textEdited, this,
            [this](const QString& t) { run(signin::on_recover_text(form_, Input::Email, t.toStdString())); });
    connect(recovery_code_, &QLineEdit::textEdited, this, [this](const QString& t) {
        run(signin::on_recover_text(form_, Input::RecoveryCode, t.toStdString()));
    });
    connect(password_, &controls::SecretInput::text_edited, this,
            [this] { run(signin::on_recover_text(form_, Input::Password, password_->secret().view())); });
    connect(confirmation_, &controls::SecretInput::text_edited, this, [this] {
        run(signin::on_recover_text(form_, Input::Confirmation, confirmation_->secret().view()));
    });
    // Changes that arrive while applying_ is set are not taken for typing, which would otherwise
    // feed the form its own update.
    connect(code_, &controls::CodeField::changed, this, [this] {
        if (!applying_) run(signin::on_recover_text(form_, Input::Code, code_->state().value));
    });
    on_focus_out(password_, [this] { run(signin::on_recover_blur(form_, Input::Password)); });
    connect(header_.back, &QPushButton::clicked, this,
            [this] { run(signin::recover_step_back(form_, now())); });
    connect(give_up, &QPushButton::clicked, this,
            [this] { run(signin::give_up_recovery(form_, vault_path())); });
    wait_timer_.setInterval(1000);
    connect(&wait_timer_, &QTimer::timeout, this, [this] { tick(); });

    // Must stay last: run() ends in render(), which touches nearly all the widgets built above,
    // and the effects may start wait_timer_, which needs its interval and connection by then.
    run(signin::set_recover_step(form_, signin::first_recover_step(form_.recovery, now()), now()));
}

std::filesystem::path RecoverView::vault_path() const {
    return hooks_.accounts ? hooks_.accounts->vault_path : std::filesystem::path();
}

// With a given e-mail the input is disabled and cannot take the focus, so the view takes it. In
// later steps this does nothing.
void RecoverView::focus_first() {
    if (form_.step == 0) {
        if (form_.email_given) {
            setFocus(Qt::OtherFocusReason);
        } else {
            email_->setFocus(Qt::OtherFocusReason);
        }
    }
}

QWidget* RecoverView::input_for(Input input) {
    switch (input) {
        case Input::Email:
            return email_;
        case Input::Code:
            return code_;
        case Input::RecoveryCode:
            return recovery_code_;
        case Input::Password:
            return password_;
        case Input::Confirmation:
            return confirmation_;
        case Input::View:
            return this;
        default:
            return nullptr;
    }
}

// Runs once a second during the wait. It bypasses run(), so only what carry_out() does with the
// effects takes place, and the page is redrawn only when the tick asks for it.
void RecoverView::tick() {
    auto t = signin::tick_recovery_wait(form_, now());
    if (!t.go_on) wait_timer_.stop();
    carry_out(t.effects);
    if (t.redraw) render();
}

// The order matters. The request starts before render(), so that the redraw sees the form as it
// stands after the start. Only the secret is moved out of the effects, so the report can still be
// read at the end. It is emitted last, when listeners find the view already redrawn.
void RecoverView::run(signin::FormEffects effects) {
    carry_out(effects);
    if (effects.start_wait_timer) wait_timer_.start();
    if (effects.request != Request::None) start(effects.request, std::move(effects.secret));
    render();
    if (effects.report != signin::Report::None) emit reported(int(effects.report), {});
}

// The work lambdas capture copies of the e-mail, the language and the codes and never touch the
// view, so edits made to the form meanwhile do not reach a running request. The result lambdas do
// use the view and hand the outcome to run().
void RecoverView::start(Request request, std::optional<vault::Key16> secret) {
    auto accounts = hooks_.accounts;
    const std::string email = form_.email;
    const bool in_english = english();
    using Void = account::CallResult<void>;
    switch (request) {
        case Request::SendRecoveryCode:
        case Request::ResendRecoveryCode: {
            const bool resend = request == Request::ResendRecoveryCode;
            run_step<Void>(
                this,
                [accounts, email, in_english]() -> Void {
                    // A missing client is returned as an ordinary failure, so the form shows it by
                    // the same path as a failed call.
                    if (!accounts->service.client) return std::unexpected(account::CallError::internal());
                    return join::send_recovery_code_email(*accounts->service.client, email, in_english);
                },
                [this, resend](Void r) {
                    run(resend ? signin::apply_resend_recovery_result(form_, failure_of(r))
                               : signin::apply_recovery_email_result(form_, failure_of(r), now()));
                });
            break;
        }
        case Request::StartRecovery: {
            if (!secret) return;
            using Started = account::CallResult<join::StoredRecovery>;
            // The account already on this computer decides which e-mail may be recovered.
            const auto expected = signin::local_vault_email(accounts->vault_path, accounts->device_path);
            auto code = std::make_shared<vault::RecoveryCode>(std::move(*secret));
            run_step<Started>(
                this,
                [accounts, email, mailed = form_.code, code, expected, clock = hooks_.clock] {
                    // The start data holds a bare pointer to the code; the captured shared pointer
                    // keeps it alive for the length of the call.
                    join::RecoveryStart start{email, mailed, code.get(), expected, {}};
                    start.now = [clock] { return std::chrono::system_clock::time_point(clock.now()); };
                    return join::start_recovery(*accounts, start);
                },
                [this](Started r) { run(signin::apply_recovery_start_result(form_, r, now())); });
            break;
        }
        case Request::FinishRecovery: {
            if (!secret) return;
            using Opened = account::CallResult<vault::db::OpenVault>;
            auto code = std::make_shared<vault::RecoveryCode>(std::move(*secret));
            auto password = std::make_shared<vault::SecretString>(form_.password);
            run_step<Opened>(
                this,
                [accounts, code, password, in_english] {
                    // The first pass brings the account's items down into the new vault.
                    const auto first_sync = [](vault::db::SharedVault& vault,
                                               account::AccountState& state) -> account::CallResult<void> {
                        // Only success or failure matters here: the report of a good pass is
                        // dropped, and an error is passed on to finish_recovery().
                        auto report = account::run_sync_pass(state, vault);
                        if (!report) return std::unexpected(std::move(report.error()));
                        return {};
                    };
                    // The password is moved out, so this work can run only once; a second run
                    // would find it emptied.
                    return join::finish_recovery(*accounts, std::move(*password), *code, in_english,
                                                 first_sync);
                },
                [this](Opened r) {
                    // The vault is handed over before the form hears of the success. Moving it out
                    // of r does not turn r into an error, so the test in the next call still tells
                    // success from failure.
                    if (r && hooks_.reset_sync_status) hooks_.reset_sync_status(std::move(*r));
                    run(signin::apply_recovery_finish_result(
                        form_, r ? std::nullopt : std::optional(r.error()), vault_path(), now()));
                });
            break;
        }
        default:
            break;
    }
}

// Sets every part anew from form_, so it can be called at any time and needs no memory of the step
// drawn before. The step must lie in 0..3, as it indexes the label tables at the end.
void RecoverView::render() {
    const auto step = signin::drawn_recover_step(form_);
    for (int i = 0; i < 4; ++i) pages_[i]->setVisible(i == step);
    recovery_field_->setVisible(step == 1 || step == 3);
    header_.row->setVisible(step != 2);
    // The wait has no counter, so steps 0, 1 and 3 are shown as 1, 2 and 3 of 3.
    const int n = step == 0 ? 1 : step == 1 ? 2 : 3;
    header_.counter->setText(qt(i18n::tr("signUp.step", {{"current", std::to_string(n)}, {"total", "3"}})));
    submit_->setVisible(step != 2);
    // In step 0 a form error goes under the e-mail field instead, so it is kept from showing
    // twice.
    show_line(form_error_, step == 0 ? std::nullopt : error_at(form_, ErrorPlace::Form));

    const auto heading = [this](const char* title, const std::string& description) {
        heading_.title->setText(qt(i18n::tr(title)));
        // The description is rich text and may hold the e-mail as typed; escaped, a "<" in it
        // stays a plain character.
        heading_.description->setText(qt(description).toHtmlEscaped());
    };
    switch (step) {
        case 0: {
            heading("recovery.title", i18n::tr("recovery.emailDescription"));
            const auto error = error_at(form_, ErrorPlace::Form);
            email_field_->set_error(error.has_value());
            email_field_->set_note(error, true);
            break;
        }
        case 1: {
            heading("recovery.codesTitle", i18n::tr("recovery.codesDescription", {{"email", form_.email}}));
            const auto code_error = error_at(form_, ErrorPlace::Code);
            code_->set_invalid(code_error.has_value());
            // One line serves three cases, in this order: an error of the code, then the outcome
            // of sending it again, then nothing. A failed resend takes the error colour as well.
            if (code_error) {
                code_note_->setStyleSheet("color:" + controls::look()(Ink::Error).name());
                show_line(code_note_, code_error);
            } else if (form_.code_note) {
                const bool failed = !form_.code_note->sent_again;
                code_note_->setStyleSheet(
                    "color:" + controls::look()(failed ? Ink::Error : Ink::MutedForeground).name());
                show_line(code_note_, failed ? form_.code_note->failure : i18n::tr("account.codeResent"));
            } else {
                show_line(code_note_, std::nullopt);
            }
            const auto rc_error = error_at(form_, ErrorPlace::RecoveryCode);
            recovery_field_->set_error(rc_error.has_value());
            // Without an error the hint takes the note's place. Step 3 shows the same field
            // without the hint, so both steps have to set the note.
            recovery_field_->set_note(rc_error ? rc_error : i18n::tr("recovery.recoveryCodeHint"),
                                      rc_error.has_value());
            break;
        }
        case 2: {
            heading("recovery.waitingTitle", i18n::tr("recovery.waitDescription"));
            // The time is read once, so that the text and the bar agree. This step requires
            // form_.recovery to be set, as it is read without a test.
            const auto t = now();
            const auto& r = *form_.recovery;
            time_left_->setText(
                qt(signin::time_left_text(signin::minutes_left(r.available_at, t), english())));
            bar_->set_value(signin::wait_progress(r.started_at, r.available_at, t));
            ready_text_->setText(qt(signin::recovery_ready_text(r.available_at, hooks_.clock, english())));
            break;
        }
        default: {
            heading("recovery.newPasswordTitle", i18n::tr("recovery.newPasswordDescription"));
            const auto rc_error = error_at(form_, ErrorPlace::RecoveryCode);
            recovery_field_->set_error(rc_error.has_value());
            recovery_field_->set_note(rc_error, true);
            const std::string min = std::to_string(account::kMinPasswordLength);
            // The second argument is also true once the confirmation has text, so a password left
            // out on the way there counts as touched.
            const auto meter = signin::password_strength_meter(
                form_.password.view(), form_.password_typed || !form_.confirmation.empty(),
                i18n::tr("recovery.passwordHint", {{"min", min}}), std::nullopt);
            gauge_->set_level(meter.bar_level);
            password_field_->set_error(meter.note_is_error);
            password_field_->set_note(meter.note, meter.note_is_error);
            // An empty confirmation is no mismatch. With the password "abcd", typing "a" brings up
            // the error, and it stays until the fourth letter makes the two equal.
            const bool mismatch =
                !form_.confirmation.empty() && form_.confirmation.view() != form_.password.view();
            confirmation_field_->set_error(mismatch);
            confirmation_field_->set_note(mismatch ? std::optional(i18n::tr("setup.mismatch")) : std::nullopt,
                                          true);
            break;
        }
    }
    // Both tables are indexed by step. Entry 2 only keeps the places aligned, since the button is
    // hidden during the wait.
    static constexpr const char* kIdle[] = {"account.sendCode", "recovery.start", "", "recovery.finish"};
    static constexpr const char* kBusy[] = {"account.sendingCode", "recovery.starting", "",
                                            "recovery.finishing"};
    set_primary(submit_, i18n::tr(form_.busy ? kBusy[step] : kIdle[step]),
                signin::can_submit_recover_step(form_));
}

}  // namespace kestrava::signin_view
