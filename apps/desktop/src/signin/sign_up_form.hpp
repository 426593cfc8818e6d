// The sign-up form's state and rules: e-mail, mailed code, master password with repetition
// and acknowledgement; readiness, the transitions and how each request's outcome lands.
// Qt-free; main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/call_error.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "signin/form_effects.hpp"

namespace kestrava::signin {

struct SignUpForm {
    std::optional<std::string> error;
    std::string email;
    std::string code;
    vault::SecretString password;
    vault::SecretString confirmation;
    bool acknowledged = false;
    bool password_touched = false;
    bool busy = false;
    bool code_wrong = false;
    bool code_resent = false;
    std::uint8_t step = 0;  // 0 e-mail, 1 code, 2 master password
};

using Outcome = std::optional<account::CallError>;  // none is success

// Exactly six bytes, each '0'..'9'.
[[nodiscard]] bool is_six_digit_code(std::string_view code);

[[nodiscard]] bool sign_up_ready(const SignUpForm& form);
// The repetition is not empty and differs byte for byte.
[[nodiscard]] bool sign_up_mismatch(const SignUpForm& form);
// Weaknesses show as errors once the password field was left with text or a repetition is typed.
[[nodiscard]] bool sign_up_insists(const SignUpForm& form);

FormEffects set_sign_up_step(SignUpForm& form, std::uint8_t step);
FormEffects submit_sign_up_step(SignUpForm& form);
FormEffects sign_up_back(SignUpForm& form);
FormEffects resend_sign_up_code(SignUpForm& form);
FormEffects show_code_error(SignUpForm& form, const account::CallError& error);

// Input events: a text change, the master-password field losing the focus, the code changed.
FormEffects on_sign_up_text(SignUpForm& form, Input input, std::string_view text);
FormEffects on_sign_up_blur(SignUpForm& form, Input input);
FormEffects on_sign_up_code(SignUpForm& form, std::string_view code);
// The sixth box filled, or Enter in a text input.
FormEffects on_sign_up_submit(SignUpForm& form);
FormEffects set_acknowledged(SignUpForm& form, bool ticked);

FormEffects apply_code_sent(SignUpForm& form, const Outcome& outcome);
FormEffects apply_resend_outcome(SignUpForm& form, const Outcome& outcome);
FormEffects apply_code_verified(SignUpForm& form, const Outcome& outcome);
// Success reports AccountCreated; the caller has handed the vault over first.
FormEffects apply_sign_up_outcome(SignUpForm& form, const Outcome& outcome);

}  // namespace kestrava::signin
