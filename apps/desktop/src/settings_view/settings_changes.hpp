// The running application's side of the settings controls: what `set_settings_switch`, the
// Security page's choices and the AutoFill page's actions change beyond settings.json, on the
// globals of this process. Main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/account_state.hpp"
#include "globals/globals.hpp"
#include "settings/settings_switch.hpp"
#include "shell/open_at_login.hpp"

namespace kestrava::settings_view {

struct SettingsChangesSetup {
    // The home and config folders of the autostart entry; none reads the environment at each
    // change.
    std::optional<shell::LoginEnv> login_env;
    // The moment a quick-unlock enrolment records as the last master-password confirmation.
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
};

// Every change wired to this process: the `LockPolicy` and `ClearClipboard` globals, the open
// vault of the `Session` (the session told afterwards), the `Bridge` global when there is one,
// the autostart entry, the usage and error-report switches, quick unlock and the period of
// `state`, whose settings.json is written.
[[nodiscard]] settings::SettingsChanges settings_changes(globals::Globals& globals,
                                                         std::shared_ptr<account::AccountState> state,
                                                         SettingsChangesSetup setup = {});

// The breach-check flag of the open vault's security record, read under the vault's mutex;
// false while no vault is open.
[[nodiscard]] bool breach_check_on(const globals::Globals& globals);

}  // namespace kestrava::settings_view
