// Rules of the sign-up form.
#include "signin/sign_up_form.hpp"

#include "join/stored_recovery.hpp"
#include "kestrava/vault/strength/strength.hpp"

namespace kestrava::signin {

namespace {

// Leads a sign-up through e-mail, code and password by changing one form in place. A submit that
// passes sign_up_ready sets busy and returns the request of its step; the apply function for that
// request clears busy and then moves the step, reports the new account or shows an error.
// set_sign_up_step clears the error, so one that should stay visible is set after it. Resending a
// code runs beside this path and leaves busy alone.
FormEffects set_error(SignUpForm& form, const account::CallError& error) {
    form.error = account::describe_auth_error(error);
    return {};
}

}  // namespace

bool is_six_digit_code(std::string_view code) {
    // Counts bytes, so together with the range check only ASCII digits pass: "012345" does, "12
    // 456" does not.
    if (code.size() != 6) return false;
    for (const char c : code) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// An empty confirmation is not a mismatch yet, so nothing is flagged before the second entry is
// begun; sign_up_ready makes no such exception.
bool sign_up_mismatch(const SignUpForm& form) {
    return !form.confirmation.empty() && form.confirmation.view() != form.password.view();
}

bool sign_up_insists(const SignUpForm& form) {
    return form.password_touched || !form.confirmation.empty();
}

bool sign_up_ready(const SignUpForm& form) {
    if (form.busy) return false;
    switch (form.step) {
        case 0:
            return join::is_plausible_email(form.email);
        case 1:
            return is_six_digit_code(form.code);
        default:
            return vault::rate_password(form.password.view()).reason == vault::WeakReason::None &&
                   form.confirmation.view() == form.password.view() && form.acknowledged;
    }
}

FormEffects set_sign_up_step(SignUpForm& form, std::uint8_t step) {
    form.step = step;
    form.error.reset();
    form.code_wrong = false;
    FormEffects out;
    // Any step above 1 counts as the password step, as it does in sign_up_ready and
    // submit_sign_up_step.
    out.focus = step == 0 ? Input::Email : step == 1 ? Input::Code : Input::Password;
    return out;
}

FormEffects submit_sign_up_step(SignUpForm& form) {
    if (!sign_up_ready(form)) return {};
    form.busy = true;
    form.error.reset();
    FormEffects out;
    out.request = form.step == 0   ? Request::SendSignUpCode
                  : form.step == 1 ? Request::CheckSignUpCode
                                   : Request::CreateAccount;
    return out;
}

FormEffects sign_up_back(SignUpForm& form) {
    if (form.step == 0) return {};
    // Lets the person go back while a request is running.
    form.busy = false;
    return set_sign_up_step(form, static_cast<std::uint8_t>(form.step == 1 ? 0 : 1));
}

// Checks no readiness; code_resent turns true only once the outcome arrives without an error.
FormEffects resend_sign_up_code(SignUpForm& form) {
    form.error.reset();
    FormEffects out;
    out.request = Request::ResendSignUpCode;
    return out;
}

FormEffects show_code_error(SignUpForm& form, const account::CallError& error) {
    form.error = account::describe_auth_error(error);
    // Only a refused code is marked and emptied. After another failure the typed digits stay, so
    // the same code can be submitted again.
    form.code_wrong = error.kind == account::CallError::Code && error.code == "invalid_code";
    FormEffects out;
    if (form.code_wrong) {
        form.code.clear();
        out.empty_code = true;
    }
    return out;
}

FormEffects on_sign_up_text(SignUpForm& form, Input input, std::string_view text) {
    switch (input) {
        case Input::Email:
            form.email = std::string(text);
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
    // At step 1 the error concerns the code, whose edits come through on_sign_up_code, so text
    // from the other inputs must not remove it.
    if (form.step != 1) form.error.reset();
    return {};
}

FormEffects on_sign_up_blur(SignUpForm& form, Input input) {
    // Judged on leaving the input, so no one is corrected while still typing the first password.
    if (input == Input::Password) form.password_touched = !form.password.empty();
    return {};
}

FormEffects on_sign_up_code(SignUpForm& form, std::string_view code) {
    form.code = std::string(code);
    form.error.reset();
    form.code_wrong = false;
    return {};
}

FormEffects on_sign_up_submit(SignUpForm& form) {
    return submit_sign_up_step(form);
}

FormEffects set_acknowledged(SignUpForm& form, bool ticked) {
    form.acknowledged = ticked;
    return {};
}

FormEffects apply_code_sent(SignUpForm& form, const Outcome& outcome) {
    form.busy = false;
    if (outcome) return set_error(form, *outcome);
    // This code comes from the e-mail step, so the mark of an earlier resend no longer holds.
    form.code_resent = false;
    return set_sign_up_step(form, 1);
}

FormEffects apply_resend_outcome(SignUpForm& form, const Outcome& outcome) {
    if (outcome) return set_error(form, *outcome);
    form.code_resent = true;
    return {};
}

FormEffects apply_code_verified(SignUpForm& form, const Outcome& outcome) {
    form.busy = false;
    if (outcome) return show_code_error(form, *outcome);
    return set_sign_up_step(form, 2);
}

FormEffects apply_sign_up_outcome(SignUpForm& form, const Outcome& outcome) {
    form.busy = false;
    if (!outcome) {
        FormEffects out;
        out.report = Report::AccountCreated;
        return out;
    }
    if (outcome->kind == account::CallError::Code && outcome->code == "invalid_code") {
        // Creating the account can still refuse a code, which leads back to step 1. The step is
        // set first because it clears the error and the wrong-code mark that show_code_error then
        // sets.
        FormEffects out = set_sign_up_step(form, 1);
        const FormEffects shown = show_code_error(form, *outcome);
        // Only this flag is taken over, so the focus chosen by the step change survives.
        out.empty_code = shown.empty_code;
        return out;
    }
    return set_error(form, *outcome);
}

}  // namespace kestrava::signin
