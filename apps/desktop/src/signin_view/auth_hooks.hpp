// What the sign-in window hands over to the rest of the application, and its clock. Filled by
// `open_auth_window` from the application's globals; tests fill their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "account/account_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "signin/recovery_clock.hpp"

namespace kestrava::signin_view {

struct AuthHooks {
    std::shared_ptr<account::AccountState> accounts;
    // Makes a freshly opened vault the application's open vault.
    std::function<void(vault::db::OpenVault)> reset_sync_status;
    // A usage event ("signed_in", "signed_up", "account_recovered").
    std::function<void(const std::string&)> track_event;
    // The main window opens (or comes forward).
    std::function<void()> open_command_window;
    // Records onboardingPending; then the onboarding window opens.
    std::function<void()> set_onboarding_pending;
    std::function<void()> open_onboarding_window;
    signin::WallClock clock = signin::system_wall_clock();
    std::function<bool()> english;
};

}  // namespace kestrava::signin_view
