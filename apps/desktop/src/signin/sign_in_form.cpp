// Rules of the sign-in form.
#include "signin/sign_in_form.hpp"

#include "join/stored_recovery.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::signin {

// Turns typing, submits and outcomes of a sign-in into changes of one form and effects for the
// widgets. The SignIn request comes only from confirm_sign_in, which sets busy;
// apply_sign_in_outcome or show_kept_sign_up clears it. While a kept sign-up is set no submit
// passes, so the person has to give it up or keep it first.
bool can_submit_sign_in(const SignInForm& form) {
    return !form.busy && !form.kept_sign_up && join::is_plausible_email(form.email) &&
           !vault::trim_white_space(form.account_key.view()).empty() && !form.password.empty();
}

FormEffects confirm_sign_in(SignInForm& form) {
    if (!can_submit_sign_in(form)) return {};
    auto key =
        vault::parse_key_code(vault::kAccountKeyPrefix, vault::trim_white_space(form.account_key.view()));
    FormEffects out;
    if (!key) {
        // busy is still false here, so the key can be corrected and submitted again.
        form.account_key_invalid = true;
        out.focus = Input::AccountKey;
        return out;
    }
    form.busy = true;
    form.error.reset();
    out.request = Request::SignIn;
    out.secret = std::move(*key);
    return out;
}

FormEffects on_sign_in_text(SignInForm& form, Input input, std::string_view text) {
    switch (input) {
        case Input::Email:
            form.email = std::string(text);
            break;
        case Input::AccountKey:
            form.account_key = vault::SecretString(text);
            form.account_key_invalid = false;
            break;
        case Input::Password:
            form.password = vault::SecretString(text);
            break;
        default:
            return {};
    }
    // An edit of any of the three inputs drops the error, while the mark on the key goes only when
    // the key itself is edited.
    form.error.reset();
    return {};
}

FormEffects apply_sign_in_outcome(SignInForm& form, const std::optional<account::CallError>& outcome) {
    form.busy = false;
    FormEffects out;
    if (!outcome) {
        out.report = Report::SignedIn;
        return out;
    }
    form.error = account::describe_auth_error(*outcome);
    out.focus = Input::Password;
    out.select_all = true;
    return out;
}

FormEffects show_kept_sign_up(SignInForm& form, std::optional<join::KeptSignUp> kept) {
    form.busy = false;
    // Even an empty KeptSignUp sets the optional, and that is what blocks submits until the person
    // chooses.
    form.kept_sign_up = kept ? std::move(*kept) : join::KeptSignUp{};
    return {};
}

FormEffects give_up_kept_sign_up(SignInForm& form) {
    if (!form.kept_sign_up) return {};
    // Has to be reset before confirm_sign_in, whose readiness check refuses while it is set.
    form.kept_sign_up.reset();
    form.give_up_kept_sign_up = true;
    return confirm_sign_in(form);
}

FormEffects keep_kept_sign_up(SignInForm& form) {
    form.kept_sign_up.reset();
    FormEffects out;
    out.focus = Input::Email;
    return out;
}

FormEffects sign_in_forgot(const SignInForm& form) {
    FormEffects out;
    out.report = Report::Forgot;
    out.report_email = form.email;
    return out;
}

FormEffects sign_in_show_sign_up() {
    FormEffects out;
    out.report = Report::ShowSignUp;
    return out;
}

}  // namespace kestrava::signin
