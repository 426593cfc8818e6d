// The sign-in window's size, first steps, e-mail choice and reactions.
#include "signin/auth_rules.hpp"

#include <algorithm>

#include "i18n/translations.hpp"

namespace kestrava::signin {

// Holds the sign-in window's decisions as functions without state: each answer follows from the
// arguments, apart from translated texts. They cover where the window goes, which step and e-mail
// recovery starts with, what a step's report leads to and how long to wait before finishing is
// tried again.
Bounds auth_window_bounds(const std::optional<Bounds>& screen) {
    if (!screen) return Bounds{0, 0, kAuthWidth, kAuthHeight};
    const int w = std::min(kAuthWidth, screen->width);
    const int h = std::min(kAuthHeight, screen->height);
    // On a 1920 x 1080 screen at the origin, x is 960 - 424 = 536 and y is 540 - 336 = 204. Adding
    // the screen's own x and y keeps the window on that screen when it is not at the origin.
    return Bounds{screen->x + screen->width / 2 - w / 2, screen->y + screen->height / 2 - h / 2, w, h};
}

std::uint8_t first_recover_step(const std::optional<join::StoredRecovery>& recovery, Instant now) {
    if (!recovery) return 0;
    // A recovery that becomes available exactly at `now` already counts as available and gives 3.
    return recovery->available_at > now ? 2 : 3;
}

ChosenEmail choose_recovery_email(const std::optional<std::string>& vault_email,
                                  const std::optional<join::StoredRecovery>& recovery,
                                  const std::optional<std::string>& given) {
    if (vault_email) return {*vault_email, true};
    if (recovery) return {recovery->email, false};
    if (given) return {*given, false};
    return {};
}

AuthReaction react_to_report(Report report, bool has_local_vault) {
    switch (report) {
        case Report::SignedIn:
            return {AuthAction::Finish, "signed_in"};
        case Report::ShowSignUp:
            return {AuthAction::SwitchToSignUp, std::nullopt};
        case Report::Forgot:
            return {AuthAction::SwitchToRecovery, std::nullopt};
        case Report::AccountCreated:
            return {AuthAction::AccountCreated, "signed_up"};
        case Report::ShowSignIn:
            return {AuthAction::SwitchToSignIn, std::nullopt};
        case Report::RecoverFinished:
            return {AuthAction::Finish, "account_recovered"};
        case Report::RecoverLeft:
            // Leaving recovery records no event, unlike finishing it.
            return {has_local_vault ? AuthAction::Finish : AuthAction::SwitchToSignIn, std::nullopt};
        case Report::None:
            break;
    }
    return {};
}

StepArt step_art(AuthStep step) {
    switch (step) {
        case AuthStep::SignUp:
            return {"signUp.greeting", "illustrations/waving.svg"};
        case AuthStep::SignIn:
            return {"signIn.welcome", "illustrations/welcome.svg"};
        case AuthStep::Recovery:
            break;
    }
    return {"recovery.lostAndFound", "illustrations/lost-and-found.svg"};
}

FinishingNotice finishing_notice(const account::CallError& error) {
    // Either sign is enough: a named wait or the rate_limited code. Errors of another kind ignore
    // `retry_after`.
    const bool asked_to_wait =
        error.kind == account::CallError::Code && (error.retry_after || error.code == "rate_limited");
    if (asked_to_wait) {
        // No named wait gives 60 seconds, 0 becomes 1 and 7200 becomes 3600. The lower bound
        // matters because a wait of zero means that nothing is retried by itself.
        const auto wait = std::clamp(error.retry_after.value_or(kDefaultFinishWait), std::chrono::seconds(1),
                                     kLongestFinishWait);
        return {i18n::tr("account.finishingWait"), wait};
    }
    if (error.kind == account::CallError::Offline) return {i18n::tr("account.finishingOffline"), {}};
    return {i18n::tr("account.finishingLater"), {}};
}

}  // namespace kestrava::signin
