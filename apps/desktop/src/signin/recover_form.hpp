// The recovery form's state and rules: e-mail, codes, the wait and the new master password;
// readiness, submits, the wait's ticks, going back and how each outcome lands. Qt-free; main
// thread; the clock is passed in.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/call_error.hpp"
#include "join/stored_recovery.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "signin/form_effects.hpp"
#include "signin/recovery_clock.hpp"

namespace kestrava::signin {

enum class ErrorPlace : std::uint8_t { Code = 0, RecoveryCode = 1, Form = 2 };
struct PlacedError {
    ErrorPlace place;
    std::string text;
    friend bool operator==(const PlacedError&, const PlacedError&) = default;
};

// The note under the six-digit code after a new code was asked for.
struct CodeNote {
    bool sent_again = false;  // otherwise `failure` holds the text
    std::string failure;
    friend bool operator==(const CodeNote&, const CodeNote&) = default;
};

struct RecoverForm {
    std::optional<join::StoredRecovery> recovery;
    std::optional<PlacedError> error;
    std::optional<CodeNote> code_note;
    std::string email;
    std::string code;
    vault::SecretString recovery_code;
    vault::SecretString password;
    vault::SecretString confirmation;
    std::int64_t minutes_left = 0;
    bool email_given = false;
    bool password_typed = false;
    bool busy = false;
    std::uint8_t step = 0;  // 0 e-mail, 1 codes, 2 wait, 3 and above new master password
};

// The step drawn: the wait only with a stored recovery, everything above 3 as 3.
[[nodiscard]] std::uint8_t drawn_recover_step(const RecoverForm& form);

[[nodiscard]] bool can_submit_recover_step(const RecoverForm& form);
// Submits the step: a request with the parsed recovery secret where the step needs one.
FormEffects submit_recover_step(RecoverForm& form);
// The recovery secret of the typed code; otherwise the error is placed and the input focused.
[[nodiscard]] std::optional<vault::Key16> read_recovery_code(RecoverForm& form, FormEffects& effects);
FormEffects set_recover_step(RecoverForm& form, std::uint8_t step, Instant now);

struct WaitTick {
    bool go_on = false;
    bool redraw = false;
    FormEffects effects;
};
// The once-a-second check of the wait step.
[[nodiscard]] WaitTick tick_recovery_wait(RecoverForm& form, Instant now);

FormEffects apply_recovery_email_result(RecoverForm& form, const std::optional<account::CallError>& outcome,
                                        Instant now);
FormEffects apply_recovery_start_result(
    RecoverForm& form, const std::expected<join::StoredRecovery, account::CallError>& outcome, Instant now);
// Applied only while the codes step shows.
FormEffects apply_resend_recovery_result(RecoverForm& form, const std::optional<account::CallError>& outcome);
// `vault_path` names the data folder whose recovery.json a "no_recovery" answer removes.
FormEffects apply_recovery_finish_result(RecoverForm& form, const std::optional<account::CallError>& outcome,
                                         const std::filesystem::path& vault_path, Instant now);

FormEffects recover_step_back(RecoverForm& form, Instant now);
FormEffects give_up_recovery(RecoverForm& form, const std::filesystem::path& vault_path);
FormEffects on_recover_text(RecoverForm& form, Input input, std::string_view text);
FormEffects on_recover_blur(RecoverForm& form, Input input);

}  // namespace kestrava::signin
