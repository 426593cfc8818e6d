// The sign-in form's state and rules: e-mail, account key and master password; readiness, the
// account-key check before anything is sent, and how the outcome lands. Qt-free; main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/call_error.hpp"
#include "join/sign_in.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "signin/form_effects.hpp"

namespace kestrava::signin {

struct SignInForm {
    std::optional<std::string> error;
    std::string email;
    vault::SecretString account_key;
    vault::SecretString password;
    bool busy = false;
    bool account_key_invalid = false;
    // A sign-up kept on this computer that this sign-in would give up: while set the form asks
    // the person to write its codes down and choose; `give_up_kept_sign_up` once they gave it up.
    std::optional<join::KeptSignUp> kept_sign_up;
    bool give_up_kept_sign_up = false;
};

[[nodiscard]] bool can_submit_sign_in(const SignInForm& form);
// Parses the key first: a key that does not parse marks the field and sends nothing.
FormEffects confirm_sign_in(SignInForm& form);
FormEffects on_sign_in_text(SignInForm& form, Input input, std::string_view text);
// Success (none) reports SignedIn; the caller has handed the vault over first.
FormEffects apply_sign_in_outcome(SignInForm& form, const std::optional<account::CallError>& outcome);
// The sign-in stopped at a kept sign-up of another e-mail: `kept` is shown (its e-mail only
// when it does not open) until the person chooses.
FormEffects show_kept_sign_up(SignInForm& form, std::optional<join::KeptSignUp> kept);
// Gives the kept sign-up up and sends the sign-in again.
FormEffects give_up_kept_sign_up(SignInForm& form);
// Keeps it: back to the form, nothing sent.
FormEffects keep_kept_sign_up(SignInForm& form);
FormEffects sign_in_forgot(const SignInForm& form);
FormEffects sign_in_show_sign_up();

}  // namespace kestrava::signin
