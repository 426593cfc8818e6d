// Rules of the recovery form.
#include "signin/recover_form.hpp"

#include "i18n/translations.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/strength/strength.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "signin/sign_up_form.hpp"

namespace kestrava::signin {

namespace {

// Drives the recovery through steps 0 to 3 by changing one form in place and returning the effects
// for the widgets to carry out. A submit that passes the readiness check sets busy and returns a
// request; the apply function for that request clears busy, then changes the step or places an
// error. Step changes go through set_recover_step, which drops the current error, so an error
// meant to stay is placed after it. The stored recovery sets the end of step 2, and ticks move the
// form on to step 3 when that time has come.
bool blank(const vault::SecretString& text) {
    return vault::trim_white_space(text.view()).empty();
}

bool is_code(const account::CallError& error, std::string_view code) {
    return error.kind == account::CallError::Code && error.code == code;
}

}  // namespace

std::uint8_t drawn_recover_step(const RecoverForm& form) {
    // Without a stored recovery there is no end time to count down to, so step 0 is drawn while
    // form.step itself stays 2.
    if (form.step == 2 && !form.recovery) return 0;
    return form.step > 3 ? 3 : form.step;
}

bool can_submit_recover_step(const RecoverForm& form) {
    if (form.busy) return false;
    switch (form.step) {
        case 0:
            return join::is_plausible_email(form.email);
        case 1:
            return is_six_digit_code(form.code) && !blank(form.recovery_code);
        case 2:
            // The wait ends by the clock, through set_recover_step or a tick, and not by a submit.
            return false;
        default:
            // The recovery code is needed a second time here, because a successful start emptied
            // it.
            return !blank(form.recovery_code) &&
                   vault::rate_password(form.password.view()).reason == vault::WeakReason::None &&
                   form.confirmation.view() == form.password.view();
    }
}

std::optional<vault::Key16> read_recovery_code(RecoverForm& form, FormEffects& effects) {
    // Readiness only asks for text that is not blank, so a ready form can still fail here; white
    // space around the code does no harm.
    auto parsed = vault::parse_recovery_code(vault::trim_white_space(form.recovery_code.view()));
    if (parsed) return std::move(*parsed);
    form.error = PlacedError{ErrorPlace::RecoveryCode, i18n::tr("errors.invalidRecoveryCode")};
    effects.focus = Input::RecoveryCode;
    return std::nullopt;
}

FormEffects submit_recover_step(RecoverForm& form) {
    FormEffects out;
    if (!can_submit_recover_step(form)) return out;
    if (form.step == 0) {
        form.busy = true;
        form.error.reset();
        out.request = Request::SendRecoveryCode;
        return out;
    }
    // Parsed before busy is set: on a failure the form stays usable, and the returned effects
    // carry the focus but no request.
    auto secret = read_recovery_code(form, out);
    if (!secret) return out;
    form.busy = true;
    form.error.reset();
    // Step 0 has returned above and step 2 cannot be submitted, so what is left is step 1 or the
    // password step.
    out.request = form.step == 1 ? Request::StartRecovery : Request::FinishRecovery;
    out.secret = std::move(*secret);
    return out;
}

FormEffects set_recover_step(RecoverForm& form, std::uint8_t step, Instant now) {
    form.step = step;
    form.error.reset();
    FormEffects out;
    switch (step) {
        case 0:
            out.focus = form.email_given ? Input::View : Input::Email;
            break;
        case 1:
            form.code_note.reset();
            out.focus = Input::Code;
            break;
        case 2: {
            // Set even without a stored recovery; the first tick then finds none and answers with
            // go_on false.
            out.start_wait_timer = true;
            if (form.recovery) {
                const std::int64_t left = millis_until(form.recovery->available_at, now);
                if (left <= 0) {
                    // The wait is already over, so the form goes on to step 3 at once and the
                    // effects of that step, with its focus, are the ones returned.
                    FormEffects next = set_recover_step(form, 3, now);
                    next.start_wait_timer = true;
                    return next;
                }
                // Kept so that the first tick asks for a redraw only if the count has changed
                // since the step was entered.
                form.minutes_left = minutes_left(form.recovery->available_at, now);
            }
            break;
        }
        default:
            out.focus = Input::RecoveryCode;
            break;
    }
    return out;
}

// go_on stays false unless time is left, which is how the ticking ends. A redraw is asked for only
// when the whole minute changes: 60 001 ms left count as 2 minutes and 60 000 ms as 1, so the tick
// that crosses this point redraws and the next ones do not until the wait ends.
WaitTick tick_recovery_wait(RecoverForm& form, Instant now) {
    WaitTick tick;
    if (!form.recovery || form.step != 2) return tick;
    if (millis_until(form.recovery->available_at, now) < 1) {
        tick.effects = set_recover_step(form, 3, now);
        tick.effects.start_wait_timer = false;
        tick.redraw = true;
        return tick;
    }
    const std::int64_t minutes = minutes_left(form.recovery->available_at, now);
    tick.redraw = minutes != form.minutes_left;
    form.minutes_left = minutes;
    tick.go_on = true;
    return tick;
}

FormEffects apply_recovery_email_result(RecoverForm& form, const std::optional<account::CallError>& outcome,
                                        Instant now) {
    form.busy = false;
    if (outcome) {
        form.error = PlacedError{ErrorPlace::Form, account::describe_auth_error(*outcome)};
        return {};
    }
    form.code.clear();
    FormEffects out = set_recover_step(form, 1, now);
    // The form's copy is cleared above and the widget's text through this flag; it is set after
    // the step change, which returns fresh effects.
    out.empty_code = true;
    return out;
}

FormEffects apply_recovery_start_result(
    RecoverForm& form, const std::expected<join::StoredRecovery, account::CallError>& outcome, Instant now) {
    form.busy = false;
    if (outcome) {
        // Must be stored before the step changes, since step 2 reads available_at from it to
        // choose between waiting and going straight to step 3.
        form.recovery = *outcome;
        form.code.clear();
        form.recovery_code.clear();
        FormEffects out = set_recover_step(form, 2, now);
        out.empty_code = true;
        out.empty_recovery_code = true;
        return out;
    }
    FormEffects out;
    const auto& error = outcome.error();
    if (is_code(error, "invalid_code")) {
        form.code.clear();
        out.empty_code = true;
        out.focus = Input::Code;
        form.error = PlacedError{ErrorPlace::Code, account::describe_auth_error(error)};
    } else if (is_code(error, "invalid_credentials")) {
        // The recovery code was refused, yet the six-digit code is dropped too, because a new one
        // is requested below. The typed recovery code stays and is selected, ready to be corrected
        // or replaced.
        form.code.clear();
        out.empty_code = true;
        out.focus = Input::RecoveryCode;
        out.select_all = true;
        form.error = PlacedError{ErrorPlace::RecoveryCode, i18n::tr("recovery.refused")};
        form.code_note.reset();
        out.request = Request::ResendRecoveryCode;
    } else {
        // Both typed codes are kept, so the same submit can simply be repeated.
        form.error = PlacedError{ErrorPlace::Form, account::describe_auth_error(error)};
    }
    return out;
}

// Leaves busy alone: the resend does not set it, and another submit may be running when its answer
// arrives.
FormEffects apply_resend_recovery_result(RecoverForm& form,
                                         const std::optional<account::CallError>& outcome) {
    if (form.step != 1) return {};
    form.code_note = outcome ? CodeNote{false, account::describe_auth_error(*outcome)} : CodeNote{true, {}};
    return {};
}

FormEffects apply_recovery_finish_result(RecoverForm& form, const std::optional<account::CallError>& outcome,
                                         const std::filesystem::path& vault_path, Instant now) {
    form.busy = false;
    FormEffects out;
    if (!outcome) {
        out.report = Report::RecoverFinished;
        return out;
    }
    if (is_code(*outcome, "no_recovery")) {
        join::forget_recovery(vault_path);
        // Goes together with the stored copy, or the form would still hold a recovery that the
        // service has refused as unknown.
        form.recovery.reset();
        out = set_recover_step(form, 0, now);
        // Placed after the step change, which would have cleared it.
        form.error = PlacedError{ErrorPlace::Form, account::describe_auth_error(*outcome)};
    } else if (is_code(*outcome, "invalid_credentials")) {
        out.focus = Input::RecoveryCode;
        out.select_all = true;
        form.error = PlacedError{ErrorPlace::RecoveryCode, i18n::tr("recovery.refused")};
    } else {
        form.error = PlacedError{ErrorPlace::Form, account::describe_auth_error(*outcome)};
    }
    return out;
}

// Clears busy first, so going back also works during a request. Step 1 returns to the e-mail and a
// drawn wait ignores the call; everything else leaves the form. Step 2 without a stored recovery
// is drawn as 0 and so leaves too. The stored recovery is kept, unlike in give_up_recovery.
FormEffects recover_step_back(RecoverForm& form, Instant now) {
    form.busy = false;
    if (form.step == 1) return set_recover_step(form, 0, now);
    if (drawn_recover_step(form) == 2) return {};
    FormEffects out;
    out.report = Report::RecoverLeft;
    return out;
}

FormEffects give_up_recovery(RecoverForm& form, const std::filesystem::path& vault_path) {
    join::forget_recovery(vault_path);
    form.recovery.reset();
    FormEffects out;
    out.report = Report::RecoverLeft;
    return out;
}

FormEffects on_recover_text(RecoverForm& form, Input input, std::string_view text) {
    switch (input) {
        case Input::Email:
            form.email = std::string(text);
            break;
        case Input::Code:
            form.code = std::string(text);
            break;
        case Input::RecoveryCode:
            form.recovery_code = vault::SecretString(text);
            break;
        case Input::Password:
            form.password = vault::SecretString(text);
            break;
        case Input::Confirmation:
            form.confirmation = vault::SecretString(text);
            break;
        default:
            return {};
    }
    // An error of the whole form goes with an edit of any input handled above, one at the recovery
    // code only with an edit of that code. An error at the six-digit code outlasts typing, until a
    // submit or a step change clears or replaces it.
    if (form.error && (form.error->place == ErrorPlace::Form ||
                       (input == Input::RecoveryCode && form.error->place == ErrorPlace::RecoveryCode))) {
        form.error.reset();
    }
    return {};
}

FormEffects on_recover_blur(RecoverForm& form, Input input) {
    // Judged when the input loses the focus, so leaving it empty turns the flag off again.
    if (input == Input::Password) form.password_typed = !form.password.empty();
    return {};
}

}  // namespace kestrava::signin
