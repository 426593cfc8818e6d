// The sign-in window's own rules: its size on a screen, which step and recovery sub-step it
// opens on, which e-mail the recovery shows, and what each step's report makes it do.
// Qt-free.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/call_error.hpp"
#include "join/stored_recovery.hpp"
#include "signin/form_effects.hpp"
#include "signin/recovery_clock.hpp"

namespace kestrava::signin {

enum class AuthStep : std::uint8_t { SignUp = 0, SignIn = 1, Recovery = 2 };

inline constexpr int kAuthWidth = 848;
inline constexpr int kAuthHeight = 672;

struct Bounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};
// 848 x 672 cut to the screen and centred on it; at the origin without a screen.
[[nodiscard]] Bounds auth_window_bounds(const std::optional<Bounds>& screen);

// 0 without a stored recovery; 2 while its availableAt lies ahead, 3 from then on.
[[nodiscard]] std::uint8_t first_recover_step(const std::optional<join::StoredRecovery>& recovery,
                                              Instant now);

// The vault's e-mail over the stored recovery's over the given one; `from_vault` tells the
// recovery that the e-mail is the account's own (its input is then disabled).
struct ChosenEmail {
    std::string email;
    bool from_vault = false;
    friend bool operator==(const ChosenEmail&, const ChosenEmail&) = default;
};
[[nodiscard]] ChosenEmail choose_recovery_email(const std::optional<std::string>& vault_email,
                                                const std::optional<join::StoredRecovery>& recovery,
                                                const std::optional<std::string>& given);

// What the window does on a step's report.
enum class AuthAction : std::uint8_t {
    None,
    SwitchToSignUp,
    SwitchToSignIn,
    SwitchToRecovery,  // with the reported e-mail
    Finish,            // the main window takes over
    AccountCreated,    // the onboarding window takes over
};
struct AuthReaction {
    AuthAction action = AuthAction::None;
    std::optional<std::string> event;  // the usage event to record
    friend bool operator==(const AuthReaction&, const AuthReaction&) = default;
};
[[nodiscard]] AuthReaction react_to_report(Report report, bool has_local_vault);

// Translation key and illustration of a step's art pane.
struct StepArt {
    std::string_view title_key;
    std::string_view illustration;
};
[[nodiscard]] StepArt step_art(AuthStep step);

// What the window says while a kept sign-up or recovery waits to be finished after `error`,
// and when it tries again: after the wait the service asked for (a minute when it named none),
// by itself and with "Try again" held back until then; otherwise at once on "Try again".
struct FinishingNotice {
    std::string text;
    std::chrono::seconds wait{0};  // zero: nothing is tried again by itself
    friend bool operator==(const FinishingNotice&, const FinishingNotice&) = default;
};
inline constexpr std::chrono::seconds kDefaultFinishWait{60};
inline constexpr std::chrono::seconds kLongestFinishWait{3600};
[[nodiscard]] FinishingNotice finishing_notice(const account::CallError& error);

}  // namespace kestrava::signin
