// What a form's operation asks of its widgets: a request to start, an input to focus (and
// select), inputs to empty, a report to the window. The forms stay Qt-free; the widgets carry
// these out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::signin {

enum class Input : std::uint8_t { Email, AccountKey, Password, Confirmation, Code, RecoveryCode, View };

enum class Request : std::uint8_t {
    None,
    SendSignUpCode,    // the sign-up e-mail step
    ResendSignUpCode,  // "Send another code" of the sign-up
    CheckSignUpCode,
    CreateAccount,
    SignIn,
    SendRecoveryCode,  // the recovery's e-mail step
    StartRecovery,
    FinishRecovery,
    ResendRecoveryCode,  // after a start refused with "invalid_credentials"
};

// Reports of the steps to the window.
enum class Report : std::uint8_t {
    None,
    AccountCreated,
    ShowSignIn,
    SignedIn,
    ShowSignUp,
    Forgot,  // carries the typed e-mail
    RecoverFinished,
    RecoverLeft,
};

struct FormEffects {
    Request request = Request::None;
    std::optional<Input> focus;
    bool select_all = false;  // the focused input's whole text
    bool empty_code = false;
    bool empty_recovery_code = false;
    Report report = Report::None;
    std::string report_email;  // Forgot only
    // The parsed secret a sign-in or recovery request carries (account key or recovery code).
    std::optional<vault::Key16> secret;
    bool start_wait_timer = false;
};

}  // namespace kestrava::signin
