// Opening the onboarding window from the running application: its hooks on the application's
// globals, the window's bounds and placement, finishing (the usage event, the pending flag, the
// main window), and the session observer that brings it back at each unlock until it is done.
// Main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string_view>

#include "globals/globals.hpp"
#include "onboarding_view/onboarding_window.hpp"

namespace kestrava::onboarding_view {

// The onboarding window most recently opened; readers check that it still exists.
struct OpenOnboardingWindow {
    static constexpr std::string_view kGlobalName = "kestrava::onboarding::OnboardingWindow";
    QPointer<QWidget> window;
};

[[nodiscard]] OnboardingHooks application_onboarding_hooks(globals::Globals& globals);
// Opens the window on the welcome page with a fresh step list and returns it.
OnboardingWindow* open_onboarding_window(globals::Globals& globals);
OnboardingWindow* open_onboarding_window(globals::Globals& globals, OnboardingHooks hooks);

// Installs the session observer: whenever the session changes with the vault open, the setting
// onboardingPending on and no onboarding window open, the next turn of the main loop hides the
// main window and opens the onboarding. Once, at start-up.
void watch_session_for_onboarding(globals::Globals& globals);

}  // namespace kestrava::onboarding_view
